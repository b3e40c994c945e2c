#include "windows/page_recovery.hpp"

#include "config/shell_config.hpp"
#include "windows/deep_links.hpp"
#include "windows/page_origin.hpp"
#include "windows/pending_link.hpp"

#include <memory>
#include <utility>

namespace vantrel {

namespace {

bool main_recovering = false;

// Loads the page again unless it keeps dying; then the window goes to the stopped page.
void page_process_gone(webview::Application& app, webview::Window& window, webview::WindowEvent& event,
                       PageFailureRecord& failures) {
    if (failures.reload_after_failure(PageFailureRecord::Clock::now())) return;  // the window reloads
    event.reload_vetoed = true;
    (void)window.navigate(stopped_page_address(app.app_origin()));
}

}  // namespace

bool PageFailureRecord::reload_after_failure(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= PAGE_FAILURE_PERIOD) recent_.pop_front();
    recent_.push_back(now);
    if (recent_.size() < PAGE_FAILURES_BEFORE_GIVING_UP) return true;
    recent_.clear();
    return false;
}

std::string stopped_page_address(std::string_view app_origin) {
    std::string loading_page(app_origin);
    if (!LOADING_PAGE_ADDRESS.starts_with('/')) loading_page += '/';
    loading_page += LOADING_PAGE_ADDRESS;
    return loading_page_with_marker(loading_page, LoadingMarker::stopped);
}

bool main_page_recovering() {
    return main_recovering;
}

webview::WindowEventHandler main_window_page_handler(webview::Application& app) {
    auto failures = std::make_shared<PageFailureRecord>();
    return [&app, failures](webview::Window& window, webview::WindowEvent& event) {
        switch (event.kind) {
            case webview::WindowEventKind::page_process_gone:
                page_process_gone(app, window, event, *failures);
                main_recovering = true;
                break;
            case webview::WindowEventKind::page_loaded: {
                if (!std::exchange(main_recovering, false)) break;
                // A link handed over while the page was gone waited for it, as during a restart.
                auto url = window.current_url();
                if (!url || !is_local_server_page(*url)) break;
                if (auto link = pending_link::take(); link && !link->kind.empty())
                    (void)window.run_script(link_script(*link));
                break;
            }
            default:
                break;
        }
    };
}

webview::WindowEventHandler page_window_page_handler(webview::Application& app) {
    auto failures = std::make_shared<PageFailureRecord>();
    return [&app, failures](webview::Window& window, webview::WindowEvent& event) {
        if (event.kind == webview::WindowEventKind::page_process_gone)
            page_process_gone(app, window, event, *failures);
    };
}

}  // namespace vantrel
