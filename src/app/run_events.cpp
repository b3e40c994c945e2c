#include "app/run_events.hpp"

#include "windows/navigation.hpp"
#include "windows/tray.hpp"

namespace vantrel {

void on_main_window_event(webview::Application& app, webview::Window& main_window,
                          webview::WindowEvent& event) {
    switch (event.kind) {
        case webview::WindowEventKind::close_requested:
            // The window, its page and its state stay alive: the tray brings it back, or, on a
            // desktop without one, the shell ends as the tray's "quit" ends it.
            event.close_vetoed = true;
            close_main_window(app, main_window);
            break;
        case webview::WindowEventKind::focus_gained:
            ensure_usable_size(main_window);
            break;
        case webview::WindowEventKind::page_process_gone:
        case webview::WindowEventKind::page_loaded:
        case webview::WindowEventKind::other:
            break;
    }
}

void attach_main_window_event_handler(webview::Application& app, webview::Window& main_window,
                                      webview::WindowEventHandler page_handler) {
    main_window.set_event_handler([&app, page_handler = std::move(page_handler)](webview::Window& window,
                                                                                webview::WindowEvent& event) {
        on_main_window_event(app, window, event);
        if (page_handler) page_handler(window, event);
    });
}

}  // namespace vantrel
