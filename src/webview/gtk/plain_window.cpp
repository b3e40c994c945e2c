#include "webview/gtk/plain_window.hpp"

#include "webview/gtk/gtk_application.hpp"

#include <gdk/gdkx.h>


namespace vantrel::webview::gtk {

namespace {

// What the engine makes of a request that names no size: a usual browser window.
constexpr int DEFAULT_WIDTH = 1024;
constexpr int DEFAULT_HEIGHT = 768;

}  // namespace

PlainWindow::PlainWindow(GtkShellApplication& app, WebKitWebView* opener)
    : app_(app), web_view_(WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener))) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window_, DEFAULT_WIDTH, DEFAULT_HEIGHT);
    if (app_.window_icon_list()) gtk_window_set_icon_list(window_, app_.window_icon_list());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    gtk_widget_show(GTK_WIDGET(web_view_));

    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(web_view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(web_view_, "close", G_CALLBACK(on_close), this);
    g_signal_connect(web_view_, "notify::title", G_CALLBACK(on_title_changed), this);
}

PlainWindow::~PlainWindow() {
    if (!window_) return;
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(web_view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void PlainWindow::on_ready_to_show(WebKitWebView* view, gpointer self) {
    auto* window = static_cast<PlainWindow*>(self);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.width > 0 && geometry.height > 0)
        gtk_window_resize(window->window_, geometry.width, geometry.height);
    // The engine reports no position as 0, 0; Wayland lets no client place its windows.
    if ((geometry.x != 0 || geometry.y != 0) &&
        GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window->window_))))
        gtk_window_move(window->window_, geometry.x, geometry.y);
    gtk_widget_show(GTK_WIDGET(window->window_));
}

GtkWidget* PlainWindow::on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer self) {
    return GTK_WIDGET(static_cast<PlainWindow*>(self)->app_.open_plain_window(view));
}

void PlainWindow::on_close(WebKitWebView*, gpointer self) {
    gtk_widget_destroy(GTK_WIDGET(static_cast<PlainWindow*>(self)->window_));
}

void PlainWindow::on_title_changed(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<PlainWindow*>(self);
    const gchar* title = webkit_web_view_get_title(window->web_view_);
    gtk_window_set_title(window->window_, title ? title : "");
}

void PlainWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<PlainWindow*>(self);
    window->window_ = nullptr;
    window->app_.forget_plain_window(window);  // deletes `window`
}

}  // namespace vantrel::webview::gtk
