#include "app/run_events.hpp"

#include "windows/navigation.hpp"

namespace vantrel {

void on_main_window_event(webview::Window& main_window, webview::WindowEvent& event) {
    switch (event.kind) {
        case webview::WindowEventKind::close_requested:
            // The window, its page and its state stay alive; the tray brings it back.
            event.close_vetoed = true;
            main_window.hide();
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

void attach_main_window_event_handler(webview::Window& main_window, webview::WindowEventHandler page_handler) {
    if (!page_handler) {
        main_window.set_event_handler(on_main_window_event);
        return;
    }
    main_window.set_event_handler([page_handler = std::move(page_handler)](webview::Window& window,
                                                                          webview::WindowEvent& event) {
        on_main_window_event(window, event);
        page_handler(window, event);
    });
}

}  // namespace vantrel
