// The payload-update lock: the named mutex Local\VantrelPayloadSwap, shared by every process of
// the sign-in session, taken without waiting.
//
// Each call opens its own handle. Ownership belongs to a thread, so a second thread of the same
// process meets the mutex held; a holder that ended without releasing it leaves it abandoned,
// and the next taker owns it all the same.
#include "platform/platform.hpp"

#include <windows.h>

namespace vantrel::platform {

namespace {

constexpr const wchar_t* MUTEX_NAME = L"Local\\VantrelPayloadSwap";

}  // namespace

PayloadUpdateLock& PayloadUpdateLock::operator=(PayloadUpdateLock&& other) noexcept {
    if (this != &other) {
        if (file_) ::ReleaseMutex(file_.get());
        file_ = std::move(other.file_);
    }
    return *this;
}

PayloadUpdateLock::~PayloadUpdateLock() {
    if (file_) ::ReleaseMutex(file_.get());
}

std::optional<std::filesystem::path> payload_lock_folder() {
    return std::nullopt;  // a named object, in no folder
}

std::expected<PayloadUpdateLock, LockError> try_lock_payload_update() {
    OwnedFile mutex(::CreateMutexW(nullptr, FALSE, MUTEX_NAME));
    if (!mutex) return std::unexpected(LockError::unavailable);
    switch (::WaitForSingleObject(mutex.get(), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            return PayloadUpdateLock(std::move(mutex));
        case WAIT_TIMEOUT:
            return std::unexpected(LockError::busy);
        default:
            return std::unexpected(LockError::unavailable);
    }
}

}  // namespace vantrel::platform
