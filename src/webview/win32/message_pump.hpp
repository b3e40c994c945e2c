// Running the UI thread's messages while waiting for something that arrives through them.
#pragma once

#include <chrono>
#include <functional>

namespace vantrel::webview::win32 {

// Dispatches this thread's messages until `done` holds or the limit passes; returns `done()`.
// A quit request met on the way is put back for the outer loop.
bool pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace vantrel::webview::win32
