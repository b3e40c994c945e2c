#include "windows/pending_link.hpp"

#include <mutex>
#include <utility>

namespace vantrel::pending_link {
namespace {

std::mutex slot_lock;
std::optional<DeepLink> slot;

}  // namespace

void replace(DeepLink link) {
    std::lock_guard lock(slot_lock);
    slot = std::move(link);
}

std::optional<DeepLink> take() {
    std::lock_guard lock(slot_lock);
    return std::exchange(slot, std::nullopt);
}

}  // namespace vantrel::pending_link
