// Owned handles and the files that child processes inherit.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"

#include <windows.h>

namespace vantrel::platform {

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
        if (is_valid_native_handle(fd_)) ::CloseHandle(fd_);
        fd_ = std::exchange(other.fd_, INVALID_NATIVE_HANDLE);
    }
    return *this;
}

OwnedFile::~OwnedFile() {
    if (is_valid_native_handle(fd_)) ::CloseHandle(fd_);
}

namespace {

// Others may read, write and delete the file meanwhile: the server, a later launch and the
// user all open the logs at once. The handle is not inheritable; a child gets its own copy.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::expected<OwnedFile, std::error_code> open_with(const std::filesystem::path& file, DWORD access,
                                                    DWORD disposition) {
    OwnedFile handle(
        ::CreateFileW(file.c_str(), access, SHARE_ALL, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(last_windows_error());
    return handle;
}

}  // namespace

std::expected<OwnedFile, std::error_code> open_for_append(const std::filesystem::path& file) {
    // Append-only access: every write of every holder lands at the end.
    return open_with(file, FILE_APPEND_DATA, OPEN_ALWAYS);
}

std::expected<OwnedFile, std::error_code> open_truncated(const std::filesystem::path& file) {
    return open_with(file, GENERIC_WRITE, CREATE_ALWAYS);
}

}  // namespace vantrel::platform
