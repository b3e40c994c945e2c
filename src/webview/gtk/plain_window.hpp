// The engine's default course for a page's own new-window request where the shell has no say
// (page windows): a plain window with the requested address and nothing of the shell's in it, no
// handlers, no initialisation script, no page commands. It follows its document's title and
// closes when the user or its page closes it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vantrel::webview::gtk {

class GtkShellApplication;

class PlainWindow {
public:
    // The request loads in a view related to the opener's: the new page keeps its opener, and the
    // request its method and body.
    PlainWindow(GtkShellApplication& app, WebKitWebView* opener);
    ~PlainWindow();
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;

    // The view to hand to the request.
    WebKitWebView* request_view() const { return web_view_; }

private:
    static void on_ready_to_show(WebKitWebView*, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_close(WebKitWebView*, gpointer self);
    static void on_title_changed(GObject*, GParamSpec*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    GtkShellApplication& app_;
    GtkWindow* window_ = nullptr;  // owned by GTK until it is destroyed
    WebKitWebView* web_view_ = nullptr;
};

}  // namespace vantrel::webview::gtk
