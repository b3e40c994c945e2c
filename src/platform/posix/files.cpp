// Owned descriptors and the files that child processes inherit.
#include "platform/platform.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::platform {

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before taking over the other's, and the other is
        // left at -1 so its destructor closes nothing; the self check keeps a self-move from
        // closing the kept descriptor.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OwnedFile::~OwnedFile() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::expected<OwnedFile, std::error_code> open_with(const std::filesystem::path& file, int flags) {
    // Every descriptor opened here is close-on-exec; 0644, less the umask, applies only when
    // O_CREAT makes the file.
    int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return OwnedFile(fd);
}

}  // namespace

std::expected<OwnedFile, std::error_code> open_for_append(const std::filesystem::path& file) {
    // With O_APPEND every write lands at the current end of the file.
    return open_with(file, O_WRONLY | O_CREAT | O_APPEND);
}

std::expected<OwnedFile, std::error_code> open_truncated(const std::filesystem::path& file) {
    return open_with(file, O_WRONLY | O_CREAT | O_TRUNC);
}

}  // namespace vantrel::platform
