// runtime.lock as the server, a crash or anyone else may leave it: the process id it names must
// be exactly what the file rules say (white space around, one optional "+", decimal digits, at
// most 4294967295), whatever the bytes are.
#include "fuzz/fuzz_check.hpp"
#include "fuzz/reference_text.hpp"
#include "supervision/server_control.hpp"

namespace {

std::optional<vantrel::platform::ProcessId> reference_pid(std::string_view bytes) {
    auto text = vantrel::fuzz::decode_utf8(bytes);
    if (!text) return std::nullopt;
    std::u32string_view number = vantrel::fuzz::trim_white_space(*text);
    if (!number.empty() && number.front() == U'+') number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char32_t c : number) {
        if (c < U'0' || c > U'9') return std::nullopt;
        value = value * 10 + (c - U'0');
        if (value > 4294967295u) return std::nullopt;
    }
    return static_cast<vantrel::platform::ProcessId>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = vantrel::fuzz::as_text(data, size);
    FUZZ_CHECK(vantrel::parse_server_pid(text) == reference_pid(text));
    return 0;
}
