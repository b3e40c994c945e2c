// The window outlives its page's web process: when the process dies (killed, crashed, over its
// memory limit) the window's handler hears of it and, unless it sends the window elsewhere, the
// view loads what it showed again. The engine starts a new web process for it, whose copy of the
// shell's extension learns the shell's pages as it starts (initialisation script, page-command
// bridge); the settings and the view's signal handlers belong to the UI process and carry over
// unchanged.
#include "webview/gtk/gtk_application.hpp"

namespace vantrel::webview::gtk {

void GtkShellWindow::watch_page_process() {
    g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // The shell ends a view's process only when it destroys the view, and then never gets here.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    window->load_committed_ = false;
    WindowEvent event;
    window->dispatch(WindowEventKind::page_process_gone, event);
    if (event.reload_vetoed) return;
    // The address the view showed, or was loading, when its process died.
    if (webkit_web_view_get_uri(view)) webkit_web_view_reload(view);
}

}  // namespace vantrel::webview::gtk
