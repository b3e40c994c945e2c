// Data sealed for the current user with Windows data protection: no description, no extra
// entropy, and never a dialog.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"

#include <windows.h>

// Needs the types of windows.h.
#include <dpapi.h>

#include <climits>
#include <new>

namespace vantrel::platform {

namespace {

// The system's output buffer, freed with LocalFree on every path.
struct SystemBlob {
    DATA_BLOB blob{};
    ~SystemBlob() {
        if (blob.pbData != nullptr) ::LocalFree(blob.pbData);
    }
};

std::expected<std::vector<std::byte>, std::error_code> run(std::span<const std::byte> input, bool sealing) {
    if (input.size() > UINT_MAX)
        return std::unexpected(std::error_code(ERROR_NOT_ENOUGH_MEMORY, std::system_category()));
    // The functions take a non-const pointer but only read from it. Empty input still needs a
    // pointer: a null one is refused as invalid.
    static BYTE no_bytes = 0;
    DATA_BLOB in{};
    in.cbData = static_cast<DWORD>(input.size());
    in.pbData = input.empty() ? &no_bytes : reinterpret_cast<BYTE*>(const_cast<std::byte*>(input.data()));
    SystemBlob out;
    BOOL done = sealing ? ::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                             CRYPTPROTECT_UI_FORBIDDEN, &out.blob)
                        : ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                               CRYPTPROTECT_UI_FORBIDDEN, &out.blob);
    if (!done) return std::unexpected(last_windows_error());
    const auto* first = reinterpret_cast<const std::byte*>(out.blob.pbData);
    return std::vector<std::byte>(first, first + out.blob.cbData);
}

}  // namespace

// Results, not exceptions: an output too large to copy is the system's out-of-memory error.
std::expected<std::vector<std::byte>, std::error_code> seal_for_user(std::span<const std::byte> plain) {
    try {
        return run(plain, true);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::error_code(ERROR_NOT_ENOUGH_MEMORY, std::system_category()));
    }
}

std::expected<std::vector<std::byte>, std::error_code> open_for_user(std::span<const std::byte> sealed) {
    try {
        return run(sealed, false);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::error_code(ERROR_NOT_ENOUGH_MEMORY, std::system_category()));
    }
}

}  // namespace vantrel::platform
