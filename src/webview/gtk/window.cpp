#include "webview/gtk/gtk_application.hpp"

#include "webview/gtk/builtin_pages.hpp"
#include "webview/gtk/launcher_entry.hpp"
#include "webview/gtk/page_command_bridge.hpp"
#include "webview/gtk/shell_pages.hpp"
#include "webview/gtk/plain_window.hpp"
#include "webview/gtk/window_activation.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <string>

namespace vantrel::webview::gtk {

namespace {

GdkRGBA to_gdk(Rgba colour) {
    return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
}

// A built-in page path ("index.html") is resolved against the shell's own origin.
std::string resolve_address(std::string_view url) {
    if (url.find(':') != std::string_view::npos) return std::string(url);
    std::string address(APP_ORIGIN);
    if (!url.starts_with('/')) address += '/';
    return address + std::string(url);
}

Error no_window() { return Error{"the window is gone"}; }

bool on_x11(GtkWindow* window) { return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))); }

class UserMediaDecision final : public PermissionDecision {
public:
    explicit UserMediaDecision(WebKitPermissionRequest* request)
        : request_(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))) {}
    ~UserMediaDecision() override {
        if (!answered_) webkit_permission_request_deny(request_.get());
    }
    void allow() override { answer(true); }
    void deny() override { answer(false); }
    // The handler left the request alone: the engine's own default answers it, not our denial.
    void leave_to_engine() { answered_ = true; }

private:
    void answer(bool allowed) {
        if (answered_) return;
        answered_ = true;
        if (allowed)
            webkit_permission_request_allow(request_.get());
        else
            webkit_permission_request_deny(request_.get());
    }
    GObjectPtr<WebKitPermissionRequest> request_;
    bool answered_ = false;
};

// The answer to one page command, sent back to the page's process once.
class BridgeCallReply final : public PageCommandReply {
public:
    explicit BridgeCallReply(WebKitUserMessage* call) : call_(WEBKIT_USER_MESSAGE(g_object_ref(call))) {}
    ~BridgeCallReply() override {
        if (!settled_) reject_bridge_call(call_.get(), "the shell dropped the command");
    }
    void resolve_string(std::string_view text) override {
        if (settle()) resolve_bridge_call(call_.get(), text);
    }
    void resolve_null() override {
        if (settle()) resolve_bridge_call(call_.get(), std::nullopt);
    }
    void reject(std::string_view message) override {
        if (settle()) reject_bridge_call(call_.get(), message);
    }

private:
    bool settle() { return !std::exchange(settled_, true); }
    GObjectPtr<WebKitUserMessage> call_;
    bool settled_ = false;
};

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShellApplication& app, const WindowSettings& settings)
    : app_(app),
      label_(settings.label),
      new_window_handler_(settings.on_new_window),
      navigation_handler_(settings.on_navigation),
      keep_requested_position_(settings.keep_requested_position),
      made_for_request_(settings.related_view != nullptr),
      shell_page_(settings.page_commands || settings.initialization_script) {
    if (settings.related_view) {
        // A page window: the view the page's request gets, related to the opener's, so the page
        // keeps its hold on it (window.open's window, its opener, a named target, a posted form).
        // The engine gives it the opener's settings and content manager, which hold nothing of
        // the shell's: the shell's pages get their script and page commands from the extension.
        web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                 static_cast<WebKitWebView*>(settings.related_view), nullptr));
    } else {
        const bool autoplay = settings.autoplay_without_gesture;
        GObjectPtr<WebKitWebsitePolicies> policies(webkit_website_policies_new_with_policies(
            "autoplay", autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr));
        GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
        webkit_settings_set_enable_media_stream(web_settings.get(), TRUE);
        webkit_settings_set_media_playback_requires_user_gesture(web_settings.get(), !autoplay);
        webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), TRUE);
        web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                                 "settings", web_settings.get(), "website-policies",
                                                 policies.get(), nullptr));
    }
    if (shell_page_) {
        // Named before the first load, so that the process that takes it serves the page.
        app_.shell_pages().add(web_view_, settings.page_commands, settings.initialization_script);
        if (settings.page_commands)
            g_signal_connect(web_view_, "user-message-received", G_CALLBACK(on_user_message), this);
    }
    GdkRGBA background = to_gdk(settings.background);
    webkit_web_view_set_background_color(web_view_, &background);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, settings.title.c_str());
    gtk_window_set_decorated(window_, settings.decorated);
    gtk_window_set_default_size(window_, settings.size.width, settings.size.height);
    if (settings.minimum_size) {
        GdkGeometry hints{};
        hints.min_width = settings.minimum_size->width;
        hints.min_height = settings.minimum_size->height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    {
        GtkCssProvider* css = gtk_css_provider_new();
        char rule[96];
        std::snprintf(rule, sizeof rule, "window { background-color: rgba(%u,%u,%u,%.3f); }", settings.background.red,
                      settings.background.green, settings.background.blue, settings.background.alpha / 255.0);
        gtk_css_provider_load_from_data(css, rule, -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    if (app_.window_icon_list()) gtk_window_set_icon_list(window_, app_.window_icon_list());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    gtk_widget_show(GTK_WIDGET(web_view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(web_view_, "permission-request", G_CALLBACK(on_permission_request), this);
    // Before the view's own handlers: they keep the event from the window.
    for (const char* signal : {"button-press-event", "button-release-event", "touch-event"})
        g_signal_connect(web_view_, signal, G_CALLBACK(on_pointer_event), this);
    if (settings.title_follows_document)
        g_signal_connect(web_view_, "notify::title", G_CALLBACK(on_title_changed), this);
    if (settings.webview_handles_drag_and_drop) {
        // The shell takes what is dragged onto the window: the page sees none of it, and nothing
        // dropped can load in its place. Off, the engine hands it to the page's own drag-and-drop
        // events (and loads what the page leaves alone, through the navigation handler).
        g_signal_connect(web_view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(web_view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    }
    watch_page_process();
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_document_load), this);
    g_signal_connect(web_view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
    if (navigation_handler_) {
        g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(web_view_, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
    }

    if (made_for_request_) {
        // Shown once the engine has the page's window features, as a browser does.
        g_signal_connect(web_view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
        // Closed by the page that opened it (the engine allows it no other page) as if by the user.
        g_signal_connect(web_view_, "close", G_CALLBACK(on_page_close), this);
    } else {
        if (settings.maximized) gtk_window_maximize(window_);
        webkit_web_view_load_uri(web_view_, resolve_address(settings.url).c_str());
        gtk_widget_show(GTK_WIDGET(window_));
    }
}

GtkShellWindow::~GtkShellWindow() {
    if (shell_page_) app_.shell_pages().remove(web_view_);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(web_view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void GtkShellWindow::dispatch(WindowEventKind kind, WindowEvent& event) {
    event.kind = kind;
    if (event_handler_) event_handler_(*this, event);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    WindowEvent event;
    window->dispatch(WindowEventKind::close_requested, event);
    return event.close_vetoed ? TRUE : FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    WindowEvent event;
    window->dispatch(WindowEventKind::focus_gained, event);
    return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    window->state_ = event->new_window_state;
    // Focused again: whatever minimized it, the compositor has shown it since.
    if (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) window->minimize_requested_ = false;
    return FALSE;
}

gboolean GtkShellWindow::on_pointer_event(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    switch (gdk_event_get_event_type(event)) {
        case GDK_BUTTON_PRESS:
        case GDK_TOUCH_BEGIN:
            window->held_press_.reset(gdk_event_copy(event));
            break;
        case GDK_BUTTON_RELEASE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
            window->held_press_.reset();
            break;
        default:
            break;
    }
    return FALSE;
}

gboolean GtkShellWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                        gpointer) {
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;  // the view's own handler never sees it
}

gboolean GtkShellWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                      gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // Nothing of it is taken: the source keeps what it offered.
    gtk_drag_finish(context, FALSE, FALSE, time);
    WindowEvent event;
    window->dispatch(WindowEventKind::other, event);
    return TRUE;
}

bool GtkShellWindow::navigation_allowed(const char* uri) {
    const std::string address = uri ? uri : "";
    if (!address.empty() && address == allowed_load_) return true;
    if (!navigation_handler_(NavigationRequest{address})) return false;
    allowed_load_ = address;
    return true;
}

// The engine asks before each navigation of every frame alike and does not say which frame it
// is, so the top-level frame's navigations are judged where it does say so: its response (after
// any redirect), or its failure when there is none (an address it cannot show, such as mailto:,
// or a host that does not answer). Either comes before the document is replaced.
gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    auto* window = static_cast<GtkShellWindow*>(self);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    if (window->navigation_allowed(request ? webkit_uri_request_get_uri(request) : nullptr)) return FALSE;
    webkit_policy_decision_ignore(decision);  // the window keeps the page it shows
    return TRUE;
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                        gpointer self) {
    // Turned away above, or stopped: the engine shows nothing for these.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    auto* window = static_cast<GtkShellWindow*>(self);
    // An allowed address that fails gets the engine's error page as before; for any other the
    // error page would take the window away from its page.
    return window->navigation_allowed(failing_uri) ? FALSE : TRUE;
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
        window->allowed_load_.clear();
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A document that came without a response (about:blank) was judged by no one yet; it has
    // replaced the page already, so the page that was there is loaded again.
    const gchar* uri = webkit_web_view_get_uri(view);
    if (window->navigation_allowed(uri)) {
        window->shown_document_ = uri ? uri : "";
    } else if (!window->shown_document_.empty()) {
        webkit_web_view_load_uri(view, window->shown_document_.c_str());
    }
}

void GtkShellWindow::on_document_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            window->document_on_its_way_out_ = true;
            window->load_committed_ = false;
            break;
        case WEBKIT_LOAD_COMMITTED: {
            const gchar* uri = webkit_web_view_get_uri(view);
            window->committed_document_ = uri ? uri : "";
            window->document_on_its_way_out_ = false;
            window->load_committed_ = true;
            break;
        }
        case WEBKIT_LOAD_FINISHED:  // also after a load that failed or was refused before its commit
            window->document_on_its_way_out_ = false;
            // Only a document that arrived is a page loaded: a load that the process's death cut
            // short ends too.
            if (std::exchange(window->load_committed_, false)) {
                WindowEvent loaded;
                window->dispatch(WindowEventKind::page_loaded, loaded);
            }
            break;
        default:
            break;
    }
}

void GtkShellWindow::on_uri_changed(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // The view takes a new address as soon as a load is asked for; only a move to another fragment
    // of the same document, with no load on its way, is the document's own.
    const gchar* uri = webkit_web_view_get_uri(window->web_view_);
    if (!uri || window->document_on_its_way_out_ || window->committed_document_.empty()) return;
    const std::string_view address(uri);
    const std::string_view committed(window->committed_document_);
    if (address.substr(0, address.find('#')) == committed.substr(0, committed.find('#')))
        window->committed_document_ = address;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    window->window_ = nullptr;
    window->app_.forget_window(window);  // deletes `window`
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // No handler: the engine's default course, a plain window of its own with the address.
    if (!window->new_window_handler_) return GTK_WIDGET(window->app_.open_plain_window(window->web_view_));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    NewWindowRequest new_window{(uri && *uri) ? uri : "about:blank", window->web_view_};
    Window* created = window->new_window_handler_(new_window);
    if (!created) return nullptr;
    auto* page_window = static_cast<GtkShellWindow*>(created);
    if (!page_window->made_for_request_) return nullptr;  // not made for this request: refuse
    // The engine loads the request itself into the view, method and body included.
    return GTK_WIDGET(page_window->web_view_);
}

void GtkShellWindow::on_ready_to_show(WebKitWebView* view, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (window->keep_requested_position_) {
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
        // The engine reports no position as 0, 0: only a position it was given is kept.
        // Wayland lets no client place its windows: there the position is left to the compositor.
        if ((geometry.x != 0 || geometry.y != 0) && on_x11(window->window_)) {
            gtk_window_move(window->window_, geometry.x, geometry.y);
            // Asked for by the page, like a position the user chose: the window manager keeps it
            // as it is instead of pushing the window back onto the screen.
            GdkGeometry unused{};
            gtk_window_set_geometry_hints(window->window_, nullptr, &unused, GDK_HINT_USER_POS);
        }
    }
    gtk_widget_show(GTK_WIDGET(window->window_));
}

void GtkShellWindow::on_page_close(WebKitWebView*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (window->window_) gtk_window_close(window->window_);
}

void GtkShellWindow::on_title_changed(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    const gchar* title = webkit_web_view_get_title(window->web_view_);
    if (title && *title) gtk_window_set_title(window->window_, title);
}

gboolean GtkShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    if (!window->permission_handler_) return FALSE;
    PermissionRequest asked;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_video_device(media))
            asked.kind = PermissionKind::camera;
        else if (webkit_user_media_permission_is_for_audio_device(media))
            asked.kind = PermissionKind::microphone;
    }
    // WebKitGTK does not say which frame asks (its request carries no origin): the page the view
    // shows stands for it. A frame of another origin reaches the request only when that page
    // delegates the microphone to it (the engine's permissions policy refuses it otherwise).
    const gchar* uri = webkit_web_view_get_uri(window->web_view_);
    asked.requesting_url = uri ? uri : "";
    auto decision = std::make_shared<UserMediaDecision>(request);
    asked.decision = decision;
    if (window->permission_handler_(asked)) return TRUE;
    decision->leave_to_engine();
    return FALSE;
}

gboolean GtkShellWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // Only the extension's relay in this view's page sends calls, with the address of the
    // document that called.
    auto relayed = read_bridge_call(message);
    if (!relayed) return FALSE;
    PageCommandCall call;
    call.name = std::move(relayed->command);
    call.caller_url = std::move(relayed->document_url);
    auto reply = std::make_shared<BridgeCallReply>(message);
    call.reply = reply;
    const auto& handler = window->app_.config().page_command;
    std::string name = call.name;
    if (!handler || !handler(window->app_, std::move(call))) reply->reject("command " + name + " not found");
    return TRUE;
}

void GtkShellWindow::show() {
    if (!window_) return;
    hidden_ = false;
    gtk_widget_show(GTK_WIDGET(window_));
}

void GtkShellWindow::hide() {
    if (!window_) return;
    // Only the tray brings a hidden window back. While no panel shows the tray icon (a desktop
    // without a StatusNotifier host, or its panel gone) the window is minimized instead, where
    // the desktop's own task switcher finds it.
    if (app_.has_tray() && !app_.tray_shown()) {
        minimize();
        return;
    }
    gtk_widget_hide(GTK_WIDGET(window_));
    hidden_ = true;
    minimize_requested_ = false;  // shown again, it is mapped afresh
}

void GtkShellWindow::show_minimized() {
    if (!window_ || !hidden_) return;
    hidden_ = false;
    if (on_x11(window_)) {
        // Mapped straight into the minimized state: it never flashes up.
        gtk_window_iconify(window_);
        gtk_widget_show(GTK_WIDGET(window_));
        return;
    }
    gtk_widget_show(GTK_WIDGET(window_));
    minimize();
}

void GtkShellWindow::minimize() {
    if (!window_) return;
    gtk_window_iconify(window_);
    if (!on_x11(window_)) minimize_requested_ = true;
}

void GtkShellWindow::unminimize() {
    if (!window_) return;
    if (on_x11(window_) || !minimize_requested_) {
        gtk_window_deiconify(window_);
        return;
    }
    // Wayland has no request to restore a minimized window; an activation may do it, where the
    // compositor offers one and accepts it. Mapping the window afresh always does.
    minimize_requested_ = false;
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
        gtk_widget_hide(GTK_WIDGET(window_));
        gtk_widget_show(GTK_WIDGET(window_));
    }
}

void GtkShellWindow::maximize() { if (window_) gtk_window_maximize(window_); }
void GtkShellWindow::unmaximize() { if (window_) gtk_window_unmaximize(window_); }

void GtkShellWindow::focus() {
    if (!window_) return;
    // Called while a request is handled (a second launch, a tray click), never from one of our
    // own input events: the proof of user action is the one that came with the request.
    present_window(window_, app_.take_activation());
}

Result<bool> GtkShellWindow::is_maximized() {
    if (!window_) return std::unexpected(no_window());
    return gtk_window_is_maximized(window_) != FALSE;
}

Result<bool> GtkShellWindow::is_minimized() {
    if (!window_) return std::unexpected(no_window());
    if (!on_x11(window_)) return std::unexpected(Error{"the compositor does not say whether a window is minimized"});
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<double> GtkShellWindow::scale_factor() {
    if (!window_) return std::unexpected(no_window());
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Result<Size> GtkShellWindow::inner_size() {
    if (!window_) return std::unexpected(no_window());
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);  // logical pixels in GTK
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return Size{width * scale, height * scale};
}

Result<void> GtkShellWindow::start_drag() {
    if (!window_) return std::unexpected(no_window());
    // The window manager (X11) or the compositor (Wayland, which goes by the press's serial)
    // moves the window for as long as the press that asked for it is held. One drag a press: the
    // release of a drag goes to the window manager, not to us.
    std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> press(held_press_.release(), gdk_event_free);
    GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDevice* device = press ? gdk_event_get_device(press.get()) : nullptr;
    if (!press || !device || !toplevel) return std::unexpected(Error{"no button is held on the window"});
    double x = 0, y = 0;
    gdk_event_get_root_coords(press.get(), &x, &y);
    guint button = GDK_BUTTON_PRIMARY;
    if (gdk_event_get_event_type(press.get()) == GDK_BUTTON_PRESS) gdk_event_get_button(press.get(), &button);
    gdk_window_begin_move_drag_for_device(toplevel, device, static_cast<gint>(button), static_cast<gint>(x),
                                          static_cast<gint>(y), gdk_event_get_time(press.get()));
    return {};
}

Result<void> GtkShellWindow::set_overlay_icon(const Image* image) {
    if (!window_) return std::unexpected(no_window());
    // A Wayland window has no icon of its own: docks show the desktop entry's, with the count.
    if (!on_x11(window_)) return std::unexpected(Error{"the compositor takes no window icons"});
    GList* plain = app_.window_icon_list();
    if (!image) {
        gtk_window_set_icon_list(window_, plain);
        return {};
    }
    if (image->width <= 0 || image->height <= 0 ||
        image->rgba.size() < static_cast<std::size_t>(image->width) * image->height * 4)
        return std::unexpected(Error{"the badge image is incomplete"});
    GObjectPtr<GdkPixbuf> badge(gdk_pixbuf_new_from_data(image->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image->width,
                                                         image->height, image->width * 4, nullptr, nullptr));
    // Without an application icon the badge goes onto a transparent square of the usual size.
    GObjectPtr<GdkPixbuf> blank;
    GList* bases = plain;
    GList single{};
    if (!bases) {
        blank.reset(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64));
        if (!blank) return std::unexpected(Error{"no memory for the window icon"});
        gdk_pixbuf_fill(blank.get(), 0);
        single.data = blank.get();
        bases = &single;
    }
    // The badge covers the lower right quarter of every size of the icon, like a taskbar overlay.
    GList* badged = nullptr;
    for (GList* entry = bases; entry; entry = entry->next) {
        auto* base = GDK_PIXBUF(entry->data);
        GdkPixbuf* icon = gdk_pixbuf_copy(base);
        if (!icon) continue;
        const int size = std::min(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
        const int badge_size = std::max(size / 2, 1);
        const int offset_x = gdk_pixbuf_get_width(icon) - badge_size;
        const int offset_y = gdk_pixbuf_get_height(icon) - badge_size;
        gdk_pixbuf_composite(badge.get(), icon, offset_x, offset_y, badge_size, badge_size, offset_x, offset_y,
                             static_cast<double>(badge_size) / image->width,
                             static_cast<double>(badge_size) / image->height, GDK_INTERP_HYPER, 255);
        badged = g_list_append(badged, icon);
    }
    gtk_window_set_icon_list(window_, badged);
    g_list_free_full(badged, g_object_unref);
    return {};
}

Result<void> GtkShellWindow::set_badge_count(std::int64_t count) {
    if (!window_) return std::unexpected(no_window());
    return app_.launcher_entry().publish(count);
}

Result<void> GtkShellWindow::set_opacity(std::optional<std::uint8_t> alpha) {
    if (!window_) return std::unexpected(no_window());
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(window_));
    if (toplevel && GDK_IS_X11_WINDOW(toplevel)) {
        // Written directly rather than through gtk_widget_set_opacity, whose double arithmetic
        // lands one step off for some values: compositors read alpha / 255 of the 32-bit range.
        GdkAtom opacity = gdk_atom_intern_static_string("_NET_WM_WINDOW_OPACITY");
        if (alpha) {
            const long value = static_cast<long>(*alpha) * 0x01010101L;
            gdk_property_change(toplevel, opacity, gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                                reinterpret_cast<const guchar*>(&value), 1);
        } else {
            gdk_property_delete(toplevel, opacity);
        }
        return {};
    }
    if (!gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_))) && alpha)
        return std::unexpected(Error{"this display cannot show translucent windows"});
    gtk_widget_set_opacity(GTK_WIDGET(window_), alpha ? *alpha / 255.0 : 1.0);
    // GTK 3 tells the compositor (Wayland) which part of the window is opaque, and updates that
    // on its next size allocation only, not on a change of opacity: the compositor then draws
    // nothing behind the translucent window. No opaque part is always right; GTK declares it
    // again on a later allocation once the window is opaque. (A forced allocation here would
    // make GTK 3 lose the compositor's next unmaximize.) Remove when GTK updates it itself.
    if (toplevel) gdk_window_set_opaque_region(toplevel, nullptr);
    return {};
}

Result<std::string> GtkShellWindow::current_url() {
    const gchar* uri = webkit_web_view_get_uri(web_view_);
    if (!uri) return std::unexpected(Error{"the window has no address"});
    return std::string(uri);
}

Result<std::string> GtkShellWindow::document_url() {
    if (document_on_its_way_out_) return std::unexpected(Error{"the window's document is being replaced"});
    if (committed_document_.empty()) return std::unexpected(Error{"the window shows no document yet"});
    return committed_document_;
}

Result<void> GtkShellWindow::navigate(std::string_view url) {
    const std::string address = resolve_address(url);
    // The view reports the new address at once, before the load has even started: the document
    // shown is on its way out from now on, unless only the fragment moves (no load at all).
    const std::string_view committed(committed_document_);
    if (std::string_view(address).substr(0, address.find('#')) != committed.substr(0, committed.find('#')))
        document_on_its_way_out_ = true;
    webkit_web_view_load_uri(web_view_, address.c_str());
    return {};
}

Result<void> GtkShellWindow::run_script(std::string_view script) {
    webkit_web_view_evaluate_javascript(web_view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

}  // namespace vantrel::webview::gtk
