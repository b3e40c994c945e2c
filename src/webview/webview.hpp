// The window seam: an application with a setup step and an event loop, windows found by label,
// built-in pages at the shell's own origin under a content security policy, the page-command
// bridge, the new-window and permission hooks, the tray and the single-instance hand-off.
//
// The core holds every decision; an implementation of this seam only does toolkit work. The
// GTK 3 + WebKitGTK implementation lives in gtk/ and is built as the module libvantrel-gtk.so,
// which the executable loads with dlopen only for the windowed start; the Win32 + WebView2 one
// lives in win32/ and is built as vantrel-window.dll, loaded with LoadLibraryW.
//
// Threads: everything here is UI-thread-only except Application::post, which any thread may
// call to run a task on the UI thread. Nothing posted is awaited.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::webview {

// Bumped whenever anything in this header changes shape; the module must report the same.
inline constexpr int ABI_VERSION = 7;

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct Point {
    int x = 0, y = 0;
};

struct Size {
    int width = 0, height = 0;
};

// Straight (not premultiplied) 8-bit RGBA pixels, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

// A failed window operation; callers usually ignore it.
struct Error {
    std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

// ---- Built-in pages ----------------------------------------------------------------------------

// How a page's bytes are stored in the program.
enum class ContentEncoding { identity, brotli };

struct BuiltinPage {
    std::string_view path;                            // "/index.html"
    std::string_view mime_type;                       // "text/html"
    std::span<const std::uint8_t> content;            // the page as stored
    ContentEncoding encoding = ContentEncoding::identity;
    std::span<const std::string_view> script_hashes;  // "'sha256-…'" of each inline script
};

struct BuiltinPages {
    std::string_view content_security_policy;
    // Replaced by a fresh nonce on every load; the nonce joins the style directive.
    std::string_view style_nonce_placeholder;
    std::span<const BuiltinPage> pages;
};

// ---- Windows -----------------------------------------------------------------------------------

class Window;
class Application;

struct NewWindowRequest {
    std::string url;  // as the engine serialises it; "about:blank" when the request has none
    // The requesting web view; a page window made for this request must be created with it so
    // that the request can load its address there.
    void* opener = nullptr;
};

// Either refuse (no window opens) or hand back a window created for the request.
using NewWindowHandler = std::function<Window*(const NewWindowRequest&)>;

// The window's page is about to go to another document: a link, a redirect, a script, dropped
// data or the shell's own navigate, in the top-level frame only (frames inside the page go
// where they like).
struct NavigationRequest {
    std::string url;  // as the engine serialises it
};

// True lets the page go there; false keeps the window on the page it shows.
using NavigationHandler = std::function<bool(const NavigationRequest&)>;

// page_process_gone: the engine's process behind the window's page died (killed, out of memory,
// the whole engine gone); the window shows nothing of its page until it loads one again.
// page_loaded: a document finished loading in the window's top-level frame.
enum class WindowEventKind { close_requested, focus_gained, page_process_gone, page_loaded, other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::other;
    bool close_vetoed = false;  // set by the handler of close_requested
    // Set by the handler of page_process_gone that sends the window elsewhere itself; otherwise
    // the window loads the address it showed again, in a new page process.
    bool reload_vetoed = false;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

enum class PermissionKind { microphone, camera, other };

// An open permission request, held until it is answered. If it is dropped unanswered it is denied.
class PermissionDecision {
public:
    virtual ~PermissionDecision() = default;
    virtual void allow() = 0;
    // Denies; the denial is not kept by the engine.
    virtual void deny() = 0;
};

struct PermissionRequest {
    PermissionKind kind = PermissionKind::other;
    std::string requesting_url;
    std::shared_ptr<PermissionDecision> decision;
};

// Returns true when it took the request (and will answer it); false leaves it to the engine.
using PermissionHandler = std::function<bool(const PermissionRequest&)>;

struct WindowSettings {
    std::string label;
    std::string url;  // absolute, or a built-in page path such as "index.html"
    std::string title;
    Size size;
    std::optional<Size> minimum_size;
    Rgba background;
    bool decorated = true;
    bool maximized = false;
    std::optional<std::string> initialization_script;  // in every document, before its scripts
    bool webview_handles_drag_and_drop = true;
    bool autoplay_without_gesture = false;
    bool page_commands = false;          // the page-command bridge (main window only)
    bool title_follows_document = false;
    // Page windows: the request's opener, and whether to keep the position it asked for.
    void* related_view = nullptr;
    bool keep_requested_position = false;
    NewWindowHandler on_new_window;      // null: the engine's default
    NavigationHandler on_navigation;     // null: every navigation goes ahead
};

class Window {
public:
    virtual ~Window() = default;

    virtual std::string_view label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void focus() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<Size> inner_size() = 0;  // physical pixels
    // A native move of the window with the mouse, as if its caption were dragged.
    virtual Result<void> start_drag() = 0;
    // The badge drawn on the window's icon; null restores the plain icon.
    virtual Result<void> set_overlay_icon(const Image* image) = 0;
    // The count that docks show on the application's launcher; 0 or less hides it. An
    // implementation whose desktop has no such facility says so.
    virtual Result<void> set_badge_count(std::int64_t) {
        return std::unexpected(Error{"no launcher badge count on this desktop"});
    }
    // Translucency of the whole window; empty makes it fully opaque.
    virtual Result<void> set_opacity(std::optional<std::uint8_t> alpha) = 0;
    // The address the window is on: while a load is on its way, the one being loaded.
    virtual Result<std::string> current_url() = 0;
    // The address of the document the window shows, as its top-level frame committed it (with a
    // later move to another fragment of it). An error while a load is between its start and its
    // commit, when the document shown is about to be replaced, and before any document.
    virtual Result<std::string> document_url() = 0;
    virtual Result<void> navigate(std::string_view url) = 0;
    virtual Result<void> run_script(std::string_view script) = 0;

    virtual void set_event_handler(WindowEventHandler handler) = 0;
    virtual void set_permission_handler(PermissionHandler handler) = 0;
};

// ---- Page commands -----------------------------------------------------------------------------

// The pending answer to one page-command call. UI-thread only; settle it exactly once.
class PageCommandReply {
public:
    virtual ~PageCommandReply() = default;
    virtual void resolve_string(std::string_view text) = 0;
    virtual void resolve_null() = 0;
    virtual void reject(std::string_view message) = 0;
};

struct PageCommandCall {
    std::string name;
    // The address of the document that called, as its top-level frame committed it; calls from
    // frames inside a page never reach the shell.
    std::string caller_url;
    std::shared_ptr<PageCommandReply> reply;
};

// Returns false when the command is unknown to the shell: the page is told there is no such
// command.
using PageCommandHandler = std::function<bool(Application&, PageCommandCall)>;

// ---- Tray --------------------------------------------------------------------------------------

struct TrayItem {
    std::string id;
    std::string text;
};

enum class TrayEventKind { left_click_up, other };

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::optional<Image> icon;
    std::vector<TrayItem> items;  // in the order shown
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(TrayEventKind)> on_event;
};

// ---- The application ---------------------------------------------------------------------------


struct ApplicationConfig {
    std::string application_id;  // the single-instance key
    BuiltinPages pages;
    std::span<const std::uint8_t> window_icon_png;  // empty: none
    // Runs once on the UI thread when the event loop is ready; an error is fatal.
    std::function<std::expected<void, std::string>(Application&)> setup;
    // A later launch handed its command line to this one.
    std::function<void(Application&, std::vector<std::string> arguments, std::string cwd)>
        second_launch;
    // A program of the same user (the installer, before it replaces or removes the shell's files)
    // asked the running shell to end and to take its server with it. Null: such requests are
    // refused.
    std::function<void(Application&)> quit_requested;
    PageCommandHandler page_command;
};

class Application {
public:
    virtual ~Application() = default;

    // Runs the event loop. A later launch of the same application hands over its arguments and
    // returns 0 at once. Returns the exit code, or an error when the application could not run.
    virtual std::expected<int, std::string> run(std::vector<std::string> arguments) = 0;
    virtual void exit(int code) = 0;

    virtual Result<Window*> create_window(const WindowSettings& settings) = 0;
    virtual Window* find_window(std::string_view label) = 0;
    virtual Result<void> create_tray(const TraySpec& tray_spec) = 0;
    // Whether the desktop shows the tray icon now, so that a hidden window can be brought back
    // from it. False before the tray is created.
    virtual bool tray_shown() const = 0;
    // The shell's own origin, where the built-in pages live ("vantrel-app://localhost").
    virtual std::string_view app_origin() const = 0;
    // A modal Yes/No question on the owner (or on none); true for Yes.
    virtual bool ask_yes_no(Window* owner, std::string_view text, std::string_view caption) = 0;
    // The windows' default icon from the configuration, decoded; nothing when there is none.
    // The pixels stay valid as long as the application.
    virtual std::optional<Image> default_window_icon() const { return std::nullopt; }
    // Starts the user's default program for the address's scheme, detached and with no shell
    // in between; does not wait for it. An implementation without one says so.
    virtual Result<void> open_with_default_handler(std::string_view) {
        return std::unexpected(Error{"no default programs here"});
    }

    // Any thread: runs the task on the UI thread later.
    virtual void post(std::function<void()> task) = 0;
};

// The module's one entry point.
using CreateApplicationFn = Application* (*)(const ApplicationConfig* config, int abi_version);
inline constexpr const char* CREATE_APPLICATION_SYMBOL = "vantrel_webview_create_application";
#ifdef _WIN32
inline constexpr const char* MODULE_FILE_NAME = "vantrel-window.dll";
#else
inline constexpr const char* MODULE_FILE_NAME = "libvantrel-gtk.so";
#endif

}  // namespace vantrel::webview
