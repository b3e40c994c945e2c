#include "supervision/startup_error.hpp"

#include <mutex>

namespace vantrel::last_startup_error {
namespace {

std::mutex slot_lock;
std::string slot;

}  // namespace

std::string get() {
    std::lock_guard lock(slot_lock);
    return slot;
}

void set(std::string message) {
    std::lock_guard lock(slot_lock);
    slot = std::move(message);
}

}  // namespace vantrel::last_startup_error
