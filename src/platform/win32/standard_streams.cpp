// The process's own standard streams as raw bytes, through their handles: the C runtime's text
// mode would turn line feeds into CR LF and end reading at a Ctrl-Z.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <new>

namespace vantrel::platform {

namespace {

std::error_code write_everything(DWORD which, const void* data, std::size_t size) {
    HANDLE stream = ::GetStdHandle(which);
    // A GUI program started without redirection has no standard streams to write to.
    if (!is_valid_native_handle(stream)) return {ERROR_INVALID_HANDLE, std::system_category()};
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = size > INT_MAX ? INT_MAX : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(stream, at, chunk, &written, nullptr)) return last_windows_error();
        if (written == 0) return {ERROR_WRITE_FAULT, std::system_category()};
        at += written;
        size -= written;
    }
    return {};
}

}  // namespace

std::error_code read_standard_input(std::vector<std::byte>& bytes) {
    HANDLE stream = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!is_valid_native_handle(stream)) return {ERROR_INVALID_HANDLE, std::system_category()};
    // Small first: secrets are short.
    constexpr std::size_t FIRST_CHUNK = 4096;
    std::size_t filled = bytes.size();
    try {
        for (;;) {
            if (filled == bytes.size()) bytes.resize(std::max(FIRST_CHUNK, bytes.size() * 2));
            std::size_t room = bytes.size() - filled;
            DWORD got = 0;
            if (!::ReadFile(stream, bytes.data() + filled,
                            room > INT_MAX ? INT_MAX : static_cast<DWORD>(room), &got, nullptr)) {
                DWORD error = ::GetLastError();
                // The writer closed its end of the pipe: that is the end of the input.
                if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
                bytes.resize(filled);
                return {static_cast<int>(error), std::system_category()};
            }
            if (got == 0) break;
            filled += got;
        }
    } catch (const std::bad_alloc&) {
        bytes.resize(filled);
        return {ERROR_NOT_ENOUGH_MEMORY, std::system_category()};
    }
    bytes.resize(filled);
    return {};
}

std::error_code write_standard_output(std::span<const std::byte> bytes) {
    return write_everything(STD_OUTPUT_HANDLE, bytes.data(), bytes.size());
}

std::error_code write_standard_error(std::string_view text) {
    return write_everything(STD_ERROR_HANDLE, text.data(), text.size());
}

}  // namespace vantrel::platform
