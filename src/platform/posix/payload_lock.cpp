// The payload-update lock: an advisory lock on one file in the user's runtime folder when that is
// usable, else in the folder .vantrel of the user's home.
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
constexpr const char* HOME_LOCK_FOLDER = ".vantrel";

// The runtime folder is used only when it is a folder of this user's own that nobody else can
// change. One that is gone (a terminal multiplexer that outlived the login) or another user's
// (after su) says nothing about an update in progress: it is passed over for the folder in the
// home, as if the variable were not set.
bool usable_runtime_folder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

std::optional<std::filesystem::path> runtime_folder_named() {
    auto runtime = environment_variable("XDG_RUNTIME_DIR");
    if (!runtime || !runtime->starts_with('/')) return std::nullopt;
    return std::filesystem::path(*runtime);
}

OwnedFile open_runtime_folder() {
    auto runtime = runtime_folder_named();
    if (!runtime) return OwnedFile();
    OwnedFile opened(::open(runtime->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!opened || ::fstat(opened.get(), &info) != 0 || !usable_runtime_folder(info)) return OwnedFile();
    return opened;
}

std::optional<std::filesystem::path> home_lock_folder() {
    if (auto home = user_home_folder()) return *home / HOME_LOCK_FOLDER;
    return std::nullopt;
}

// The folder in the home must be a real folder (not a link) of this user that nobody else can
// change; otherwise someone could have prepared it to hold the lock for ever. One of ours that
// others may write to is closed again.
std::expected<OwnedFile, LockError> open_home_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(LockError::unavailable);
    OwnedFile opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
        const bool not_a_folder = errno == ELOOP || errno == ENOTDIR;
        return std::unexpected(not_a_folder ? LockError::untrusted_folder : LockError::unavailable);
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return std::unexpected(LockError::unavailable);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(LockError::untrusted_folder);
    if ((info.st_mode & 077) != 0 && ::fchmod(opened.get(), 0700) != 0)
        return std::unexpected(LockError::untrusted_folder);
    return opened;
}

std::expected<OwnedFile, LockError> open_lock_folder() {
    if (OwnedFile runtime = open_runtime_folder()) return runtime;
    auto folder = home_lock_folder();
    if (!folder) return std::unexpected(LockError::unavailable);
    return open_home_folder(*folder);
}

}  // namespace

std::optional<std::filesystem::path> payload_lock_folder() {
    if (auto runtime = runtime_folder_named()) {
        struct stat info {};
        if (::stat(runtime->c_str(), &info) == 0 && usable_runtime_folder(info)) return runtime;
    }
    return home_lock_folder();
}

std::expected<PayloadUpdateLock, LockError> try_lock_payload_update() {
    auto folder = open_lock_folder();
    if (!folder) return std::unexpected(folder.error());
    OwnedFile file(::openat(folder->get(), LOCK_FILE_NAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return std::unexpected(LockError::unavailable);
    for (;;) {
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return PayloadUpdateLock(std::move(file));
        if (errno == EINTR) continue;
        return std::unexpected(errno == EWOULDBLOCK ? LockError::busy : LockError::unavailable);
    }
}

}  // namespace vantrel::platform
