// Sealed blobs as they come back from the server or from disk: any bytes either open to what was
// sealed or fail with the format's errors, a blob this user sealed opens to exactly its text, and
// a blob with any byte changed or cut short never opens. The key lives under $XDG_CONFIG_HOME,
// which the runner sets to a folder of the run's own.
#include "fuzz/fuzz_check.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t HEADER_SIZE = 4;  // "VTS" and the format version
constexpr std::size_t OVERHEAD = HEADER_SIZE + 24 + 16;  // nonce and tag

std::span<const std::byte> as_bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const std::byte*>(data), size};
}

bool format_error(const std::error_code& error) {
    return error.value() == EBADMSG || error.value() == EPROTONOSUPPORT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::platform;
    // Never the user's own key.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    FUZZ_CHECK(config != nullptr && config[0] == '/');

    const auto input = as_bytes(data, size);
    if (auto opened = open_for_user(input)) {
        FUZZ_CHECK(size >= OVERHEAD && std::memcmp(data, "VTS\x01", HEADER_SIZE) == 0);
        FUZZ_CHECK(opened->size() == size - OVERHEAD);
    } else {
        // Without a key yet (nothing sealed so far) opening cannot even start.
        FUZZ_CHECK(format_error(opened.error()) || opened.error().value() == ENOKEY);
        if (size < OVERHEAD || std::memcmp(data, "VTS", 3) != 0) FUZZ_CHECK(opened.error().value() == EBADMSG);
    }

    auto sealed = seal_for_user(input);
    FUZZ_CHECK(sealed.has_value() && sealed->size() == size + OVERHEAD);
    auto opened = open_for_user(*sealed);
    FUZZ_CHECK(opened && opened->size() == size &&
               (size == 0 || std::memcmp(opened->data(), data, size) == 0));

    // One byte changed, where the input's first bytes say, or the blob cut short.
    const std::size_t at = size >= 2 ? (data[0] | data[1] << 8) % sealed->size() : 0;
    std::vector<std::byte> changed = *sealed;
    changed[at] ^= std::byte{static_cast<unsigned char>(size >= 3 && data[2] != 0 ? data[2] : 1)};
    auto forged = open_for_user(changed);
    FUZZ_CHECK(!forged && format_error(forged.error()));
    std::vector<std::byte> cut(sealed->begin(), sealed->end() - 1);
    auto short_blob = open_for_user(cut);
    FUZZ_CHECK(!short_blob && format_error(short_blob.error()));
    return 0;
}
