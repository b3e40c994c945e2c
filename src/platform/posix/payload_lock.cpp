// The payload-update lock: an advisory lock on one file in the user's runtime folder.
//
// flock belongs to the open file description, so each call opens its own and a second thread
// of the same process meets the lock held. The kernel drops it when the holder dies.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace vantrel::platform {

namespace {

constexpr const char* LOCK_FILE_NAME = "VantrelPayloadSwap.lock";

// $XDG_RUNTIME_DIR when it names a folder; otherwise our own folder in /tmp, which must be a real
// folder (not a link), ours, and closed to everybody else.
OwnedFile open_lock_folder() {
    if (auto runtime = environment_variable("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
        OwnedFile folder(::open(runtime->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder) return folder;
    }
    const uid_t user = ::geteuid();
    const std::string fallback = "/tmp/vantrel-" + std::to_string(user);
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return OwnedFile();
    OwnedFile folder(::open(fallback.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return OwnedFile();
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user ||
        (info.st_mode & 077) != 0)
        return OwnedFile();
    return folder;
}

}  // namespace

std::expected<PayloadUpdateLock, LockError> try_lock_payload_update() {
    OwnedFile folder = open_lock_folder();
    if (!folder) return std::unexpected(LockError::unavailable);
    OwnedFile file(::openat(folder.get(), LOCK_FILE_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return std::unexpected(LockError::unavailable);
    for (;;) {
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return PayloadUpdateLock(std::move(file));
        if (errno == EINTR) continue;
        return std::unexpected(errno == EWOULDBLOCK ? LockError::busy : LockError::unavailable);
    }
}

}  // namespace vantrel::platform
