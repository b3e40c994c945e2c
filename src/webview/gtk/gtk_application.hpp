// The GTK 3 + WebKitGTK application behind the window seam.
#pragma once

#include "webview/gtk/gobject_ptr.hpp"
#include "webview/webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::webview::gtk {

class GtkShellApplication;

class GtkShellWindow final : public Window {
public:
    GtkShellWindow(GtkShellApplication& app, const WindowSettings& settings);
    ~GtkShellWindow() override;

    std::string_view label() const override { return label_; }
    void show() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void maximize() override;
    void unmaximize() override;
    void focus() override;
    Result<bool> is_maximized() override;
    Result<bool> is_minimized() override;
    Result<double> scale_factor() override;
    Result<Size> inner_size() override;
    Result<void> start_drag() override;
    Result<void> set_overlay_icon(const Image* image) override;
    Result<void> set_badge_count(std::int64_t count) override;
    Result<void> set_opacity(std::optional<std::uint8_t> alpha) override;
    Result<std::string> current_url() override;
    Result<std::string> document_url() override;
    Result<void> navigate(std::string_view url) override;
    Result<void> run_script(std::string_view script) override;
    void set_event_handler(WindowEventHandler handler) override { event_handler_ = std::move(handler); }
    void set_permission_handler(PermissionHandler handler) override { permission_handler_ = std::move(handler); }

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }
    // Hidden by hide() and not shown since.
    bool hidden() const { return hidden_; }
    // Puts a hidden window back on the desktop, minimized.
    void show_minimized();

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_ready_to_show(WebKitWebView*, gpointer self);
    static void on_page_close(WebKitWebView*, gpointer self);
    static void on_title_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_pointer_event(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint time, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint time, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                   gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    // The page's process (page_process.cpp).
    void watch_page_process();
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    // The top-level document through each load: the address it committed, and a page loaded.
    static void on_document_load(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_uri_changed(GObject*, GParamSpec*, gpointer self);

    void dispatch(WindowEventKind kind, WindowEvent& event);
    // Puts the address to the navigation handler, once per load of the top-level frame.
    bool navigation_allowed(const char* uri);

    GtkShellApplication& app_;
    std::string label_;
    GtkWindow* window_ = nullptr;  // owned by GTK; destroyed with the application
    WebKitWebView* web_view_ = nullptr;
    NewWindowHandler new_window_handler_;
    NavigationHandler navigation_handler_;
    // The address of the top-level load in progress that the handler has allowed, and the last
    // allowed document the window showed.
    std::string allowed_load_;
    std::string shown_document_;
    // The address of the document committed in the top-level frame, and whether a load that will
    // replace it has started (the view's address is the new one from then on).
    std::string committed_document_;
    bool document_on_its_way_out_ = false;
    WindowEventHandler event_handler_;
    PermissionHandler permission_handler_;
    bool keep_requested_position_ = false;
    // A page window: its view is the one a page's request gets.
    bool made_for_request_ = false;
    // Its page gets an initialisation script or page commands from the shell's extension.
    bool shell_page_ = false;
    GdkWindowState state_ = static_cast<GdkWindowState>(0);
    // The press of a button (or a touch) on the page that is still held: a drag the page asks
    // for moves the window with it.
    std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> held_press_{nullptr, gdk_event_free};
    // Wayland: we asked the compositor to minimize the window and it has not had the focus since.
    // The compositor never says whether a window is minimized.
    bool minimize_requested_ = false;
    bool hidden_ = false;
    // A document of the current load has replaced the last one: its end is a page loaded.
    bool load_committed_ = false;
};

// The request being handled now came with this proof of user action (a second launch's token, a
// tray host's token); a window brought forward while it is handled uses it up.
class ActivationScope {
public:
    ActivationScope(GtkShellApplication& app, std::optional<std::string> activation);
    ~ActivationScope();
    ActivationScope(const ActivationScope&) = delete;
    ActivationScope& operator=(const ActivationScope&) = delete;

private:
    GtkShellApplication& app_;
};

class GtkShellApplication final : public Application {
public:
    explicit GtkShellApplication(const ApplicationConfig& config);
    ~GtkShellApplication() override;

    std::expected<int, std::string> run(std::vector<std::string> arguments) override;
    void exit(int code) override;
    Result<Window*> create_window(const WindowSettings& settings) override;
    Window* find_window(std::string_view label) override;
    Result<void> create_tray(const TraySpec& tray_spec) override;
    std::string_view app_origin() const override;
    bool ask_yes_no(Window* owner, std::string_view text, std::string_view caption) override;
    std::optional<Image> default_window_icon() const override;
    Result<void> open_with_default_handler(std::string_view url) override;
    void post(std::function<void()> task) override;

    const ApplicationConfig& config() const { return config_; }
    GdkPixbuf* window_icon() const { return window_icon_.get(); }
    // The window icon in the sizes a desktop asks for, smallest first; empty without an icon.
    GList* window_icon_list() const { return window_icon_list_; }
    // Called by a window that the user closed for good (page windows).
    void forget_window(GtkShellWindow* window);
    // The web context shared by every view, on the user's persistent web profile, with the
    // built-in pages' scheme registered.
    WebKitWebContext* web_context();
    // Whether a panel shows the tray icon; told by the tray as panels come and go. A window
    // hidden while no panel shows it could not be brought back: it is minimized instead, and
    // windows hidden before the last panel went are put back minimized.
    bool tray_shown() const override { return tray_shown_; }
    bool has_tray() const { return tray_ != nullptr; }
    void set_tray_shown(bool shown);
    // A window the engine opens for a page's own request where the shell has no say; the view
    // to hand to the request. See PlainWindow.
    WebKitWebView* open_plain_window(WebKitWebView* opener);
    // The views whose pages are the shell's own (see ShellPages).
    class ShellPages& shell_pages();
    void forget_plain_window(class PlainWindow* window);
    // The badge count on the application's launcher in docks.
    class LauncherEntry& launcher_entry();
    // The proof of user action of the request being handled, taken by the first window that
    // comes forward (see ActivationScope).
    std::optional<std::string> take_activation() { return std::exchange(activation_, std::nullopt); }

private:
    static int on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
    static void on_startup(GApplication*, gpointer self);
    static void serve_app_scheme(WebKitURISchemeRequest* request, gpointer self);

    ApplicationConfig config_;
    GObjectPtr<GtkApplication> application_;
    GObjectPtr<GdkPixbuf> window_icon_;
    GList* window_icon_list_ = nullptr;  // of owned GdkPixbuf references
    std::vector<std::uint8_t> window_icon_rgba_;
    std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> windows_;
    std::vector<std::unique_ptr<class PlainWindow>> plain_windows_;
    bool set_up_ = false;
    GObjectPtr<WebKitWebContext> web_context_;
    std::unique_ptr<class ShellPages> shell_pages_;
    int exit_code_ = 0;
    std::string setup_error_;
    std::unique_ptr<class TrayIcon> tray_;
    bool tray_shown_ = false;
    std::unique_ptr<class LauncherEntry> launcher_entry_;
    std::optional<std::string> activation_;
    friend class ActivationScope;
};

}  // namespace vantrel::webview::gtk
