// The windows outlive the engine's processes. A page's render process that exits or stops
// answering: the window's handler hears of it and, unless it sends the window elsewhere, the
// window loads the address it showed again. The browser process that exits takes every web view
// with it: each window closes its dead controller, a new environment is made with the same
// options and profile, and each window makes its web view again (settings, handlers,
// initialisation scripts, bridge) and loads the address it showed. The frames, the tray and
// the single instance stay as they are throughout.
#include "webview/win32/win32_application.hpp"

#include "platform/win32/wide_text.hpp"
#include "webview/win32/webview2_loader.hpp"
#include "webview/win32/web_view_requests.hpp"

namespace vantrel::webview::win32 {

void Win32Window::dispatch(WindowEventKind kind, WindowEvent& event) {
    event.kind = kind;
    if (event_handler_) event_handler_(*this, event);
}

HRESULT Win32Window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            app_.recover_engine(environment_.get());
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // After the event, so that the handler's navigation never runs inside the engine's
            // callback. Found again by its label: the window may be gone by then.
            app_.post([&app = app_, label = label_] {
                if (auto* window = static_cast<Win32Window*>(app.find_window(label))) window->page_process_gone();
            });
            break;
        default:
            // A frame's renderer, the GPU or a helper process: the engine starts those again itself.
            break;
    }
    return S_OK;
}

void Win32Window::page_process_gone() {
    WindowEvent event;
    dispatch(WindowEventKind::page_process_gone, event);
    if (event.reload_vetoed || address_.empty()) return;
    // Navigated to, not reloaded: a reload would wait on a renderer that no longer answers. Without
    // a web view (the engine is being replaced) the next one loads it.
    (void)navigate(address_);
}

void Win32Window::engine_lost() {
    // A page's request still waiting for this window opens nothing.
    answer_.reset();
    // The engine refuses every call on a web view of the dead process; the controller is let go.
    close_engine();
    navigation_started_ = false;
    first_document_loaded_ = false;
    scripts_being_added_ = 0;
    address_pending_ = !address_.empty();
}

void Win32Application::recover_engine(ICoreWebView2Environment* environment) {
    // Every web view of the environment reports its end, and the environment once more: one
    // recovery, and none for an environment already replaced or let go at the end.
    if (!environment || environment != environment_.get() || replacing_engine_) return;
    replacing_engine_ = true;
    post([this] { replace_engine(); });
}

std::expected<void, std::string> Win32Application::make_environment() {
    auto environment = loader_->create_environment(*environment_request_);
    if (!environment) return std::unexpected(environment.error());
    environment_ = std::move(*environment);
    // The browser process's end is also told here, where no web view is left to report it.
    if (auto watched = environment_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5)) {
        auto handler = make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
            IID_ICoreWebView2BrowserProcessExitedEventHandler,
            [this, dead = environment_.get()](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                recover_engine(dead);
                return S_OK;
            });
        EventRegistrationToken token{};
        if (SUCCEEDED(watched->add_BrowserProcessExited(handler.get(), &token)))
            stop_watching_browser_ = [watched, token] { watched->remove_BrowserProcessExited(token); };
    }
    return {};
}

void Win32Application::replace_engine() {
    if (stop_watching_browser_) std::exchange(stop_watching_browser_, nullptr)();
    std::vector<std::string> labels;
    for (auto& [label, window] : windows_) {
        labels.push_back(label);
        window->engine_lost();
    }
    environment_.reset();
    // Each window's page is gone: its handler decides where it goes next (the address it showed,
    // unless the page keeps failing).
    for (const auto& label : labels)
        if (auto* window = static_cast<Win32Window*>(find_window(label))) window->page_process_gone();

    auto made = make_environment();
    replacing_engine_ = false;
    if (!made) {
        fail(made.error());
        return;
    }
    for (const auto& label : labels) {
        auto* window = static_cast<Win32Window*>(find_window(label));
        if (!window) continue;
        if (auto started = window->start_engine(environment_.get()); !started) {
            fail(started.error().message);
            return;
        }
    }
}

}  // namespace vantrel::webview::win32
