#include "webview/gtk/request_stand_in.hpp"

namespace vantrel::webview::gtk {

GObjectPtr<WebKitWebView> new_request_stand_in(WebKitWebView* opener) {
    return GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, nullptr))));
}

void release_request_stand_in(GObjectPtr<WebKitWebView> stand_in, gpointer handler_data) {
    if (!stand_in) return;
    g_signal_handlers_disconnect_by_data(stand_in.get(), handler_data);
    webkit_web_view_stop_loading(stand_in.get());
    g_idle_add(
        [](gpointer view) -> gboolean {
            webkit_web_view_try_close(WEBKIT_WEB_VIEW(view));
            g_object_unref(view);
            return G_SOURCE_REMOVE;
        },
        stand_in.release());
}

}  // namespace vantrel::webview::gtk
