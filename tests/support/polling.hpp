// Waiting for something that another process or thread brings about, with a generous limit
// instead of a fixed sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vantrel::test {

// Polls until `condition` holds or the limit passes; returns whether it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace vantrel::test
