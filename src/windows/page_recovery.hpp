// A window outlives its page's engine process: when the process dies the window loads its page
// again, unless the page keeps dying, in which case the window stops on the loading page's error
// state until the user restarts or the server changes.
#pragma once

#include "webview/webview.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace vantrel {

// A page that dies this often within this period is not loaded again.
inline constexpr std::size_t PAGE_FAILURES_BEFORE_GIVING_UP = 3;
inline constexpr std::chrono::seconds PAGE_FAILURE_PERIOD{60};

// The failures of one window's page.
class PageFailureRecord {
public:
    using Clock = std::chrono::steady_clock;

    // Records a failure at `now`. True: load the page again. False: it failed too often in the
    // period; the record starts afresh, so that after the user's restart the page gets its tries
    // again.
    bool reload_after_failure(Clock::time_point now);

private:
    std::deque<Clock::time_point> recent_;
};

// The loading page in the stopped state (LoadingMarker::stopped), at the shell's own origin.
std::string stopped_page_address(std::string_view app_origin);

// Whether the main window's page is being loaded again after its process died: a link handed
// over meanwhile waits for the page. UI thread.
bool main_page_recovering();

// What a window does about its page process. Each handler keeps its own record of failures.
// The main window's also marks the recovery for links and hands a waiting link to the recovered
// server page. UI thread.
webview::WindowEventHandler main_window_page_handler(webview::Application& app);
webview::WindowEventHandler page_window_page_handler(webview::Application& app);

}  // namespace vantrel
