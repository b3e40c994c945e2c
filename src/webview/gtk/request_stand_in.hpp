// A view handed to a page's new-window request only to learn what the request asks for: its
// window features and when it is ready. The engine gives a view made for a request the opener's
// whole configuration, its initialisation script and its page-command bridge included, so a
// window that must have neither loads the address in a view of its own instead.
#pragma once

#include "webview/gtk/gobject_ptr.hpp"

#include <webkit2/webkit2.h>

namespace vantrel::webview::gtk {

GObjectPtr<WebKitWebView> new_request_stand_in(WebKitWebView* opener);

// Disconnects the handlers connected with `handler_data` and lets go of the stand-in once the
// engine's signal that may still use it up the stack has returned.
void release_request_stand_in(GObjectPtr<WebKitWebView> stand_in, gpointer handler_data);

}  // namespace vantrel::webview::gtk
