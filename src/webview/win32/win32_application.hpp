// The Win32 + WebView2 application behind the window seam.
//
// Threads: the thread that calls run() is the UI thread; every engine object lives there. Other
// threads only call Application::post.
#pragma once

#include "webview/webview.hpp"
#include "webview/win32/com_ptr.hpp"
#include "webview/win32/frame_window.hpp"
#include "webview/win32/native_handles.hpp"
#include "webview/win32/single_instance.hpp"

#include <WebView2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::webview::win32 {

class Win32Application;
class TrayIcon;
class WebView2Loader;
struct EnvironmentRequest;
struct NewWindowContext;
class NewWindowAnswer;

class Win32Window final : public Window, private FrameWindow::Listener {
public:
    Win32Window(Win32Application& app, const WindowSettings& settings);
    ~Win32Window() override;

    // Makes the native window; one not made for a page's request is shown at once, in its
    // background colour, before the engine is there. A window made for a page's new-window
    // request takes that request over and answers it once its web view exists.
    Result<void> create_frame(const WindowSettings& settings);
    // Starts making the window's web view in `environment`; with a new environment after the
    // engine's browser process died, the web view is made again with everything it had and
    // loads the address the window showed.
    Result<void> start_engine(ICoreWebView2Environment* environment);
    // The engine's browser process died: the web view is gone with it. Keeps the address it
    // showed for the next one.
    void engine_lost();
    // The process behind the page died: tells the handler, then loads the page again unless the
    // handler sent the window elsewhere.
    void page_process_gone();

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
    Result<void> set_opacity(std::optional<std::uint8_t> alpha) override;
    Result<std::string> current_url() override;
    Result<std::string> document_url() override;
    Result<void> navigate(std::string_view url) override;
    Result<void> run_script(std::string_view script) override;
    void set_event_handler(WindowEventHandler handler) override { event_handler_ = std::move(handler); }
    void set_permission_handler(PermissionHandler handler) override {
        permission_handler_ = std::move(handler);
    }

    HWND native_handle() const { return frame_ ? frame_->handle() : nullptr; }
    FrameWindow* frame() const { return frame_.get(); }
    ICoreWebView2* web_view() const { return web_view_.get(); }
    // Runs the focus-gained event; posted from the activation so that the handler's window
    // operations never run inside it.
    void report_focus_gained();

private:
    // FrameWindow::Listener
    bool close_requested() override;
    void activated() override;
    void keyboard_focus_arrived() override;
    void layout_changed() override;
    void visibility_changed(bool visible) override;
    void destroyed() override;

    void controller_created(HRESULT result, ICoreWebView2Controller* controller);
    void attach_engine_events();
    void add_initialization_scripts();
    void start_first_navigation();
    void close_engine();
    void update_web_view_visibility(bool visible);

    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_document_title_changed(IUnknown* args);
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT on_source_changed(ICoreWebView2SourceChangedEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void dispatch(WindowEventKind kind, WindowEvent& event);

    Win32Application& app_;
    // Cleared when the window goes, for the engine's callbacks that may still come.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string label_;
    std::unique_ptr<FrameWindow> frame_;
    Rgba background_;
    std::vector<std::wstring> initialization_scripts_;
    bool page_commands_ = false;
    bool title_follows_document_ = false;
    bool takes_drops_itself_ = false;
    NewWindowHandler new_window_handler_;
    NavigationHandler navigation_handler_;
    WindowEventHandler event_handler_;
    PermissionHandler permission_handler_;

    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> web_view_;
    // Each removes one of the event handlers that were added to the web view.
    std::vector<std::function<void()>> unsubscribe_;
    // The page's request this window answers, until its web view is handed to it.
    std::unique_ptr<NewWindowAnswer> answer_;
    // The address last asked for, and whether the engine has yet to report it as its source; and
    // the scripts asked for before the first document was there.
    std::string address_;
    bool address_pending_ = false;
    // A top-level load has started and not yet replaced the document shown, nor ended.
    bool document_on_its_way_out_ = false;
    bool navigation_started_ = false;
    bool first_document_loaded_ = false;
    std::size_t scripts_being_added_ = 0;
    std::vector<std::wstring> waiting_scripts_;
};

class Win32Application final : public Application {
public:
    explicit Win32Application(const ApplicationConfig& config);
    ~Win32Application() override;

    std::expected<int, std::string> run(std::vector<std::string> arguments) override;
    void exit(int code) override;
    Result<Window*> create_window(const WindowSettings& settings) override;
    Window* find_window(std::string_view label) override;
    Result<void> create_tray(const TraySpec& tray_spec) override;
    // The notification area keeps every icon added to it (in its overflow at worst), and ours is
    // added again when Explorer restarts.
    bool tray_shown() const override { return tray_ != nullptr; }
    std::string_view app_origin() const override;
    bool ask_yes_no(Window* owner, std::string_view text, std::string_view caption) override;
    std::optional<Image> default_window_icon() const override;
    Result<void> open_with_default_handler(std::string_view url) override;
    void post(std::function<void()> task) override;

    const ApplicationConfig& config() const { return config_; }
    bool on_ui_thread() const { return ::GetCurrentThreadId() == ui_thread_.load(); }
    // A page window the user closed: its record goes once its window messages are done.
    void forget_window(Win32Window* window);
    // The engine's browser process behind `environment` died: every window gets a web view in a
    // new environment with the same options and profile (once per dead environment).
    void recover_engine(ICoreWebView2Environment* environment);
    // Something the shell cannot run without failed after start-up: the loop ends and run()
    // reports the message.
    void fail(std::string message);

    // The tray icon, once made (its window and menu are what the module's tests drive).
    TrayIcon* tray() const { return tray_.get(); }

private:
    static LRESULT CALLBACK message_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    Result<ICoreWebView2Environment*> environment_for(const WindowSettings& settings);
    // Makes the environment of the request kept from the first one and watches its browser
    // process (engine_recovery.cpp).
    std::expected<void, std::string> make_environment();
    void replace_engine();
    std::expected<void, std::string> create_message_window();
    void run_posted_tasks();
    // A quit request on the single-instance window: TRUE when it is taken (see quit_request.hpp).
    LRESULT take_quit_request(const COPYDATASTRUCT& data);
    void shut_down();

    ApplicationConfig config_;
    std::atomic<DWORD> ui_thread_{0};
    // The posted tasks, the window that is woken to run them and whether a wake-up is on its
    // way; guarded by the mutex, since any thread may post.
    std::mutex tasks_mutex_;
    HWND message_window_ = nullptr;
    std::deque<std::function<void()>> tasks_;
    bool wake_posted_ = false;
    bool tasks_finished_ = false;
    InstanceNames instance_names_;
    bool has_run_ = false;
    int exit_code_ = 0;
    std::string failure_;
    UniqueHandle instance_mutex_;
    std::unique_ptr<WebView2Loader> loader_;
    std::unique_ptr<EnvironmentRequest> environment_request_;
    ComPtr<ICoreWebView2Environment> environment_;
    std::function<void()> stop_watching_browser_;
    bool replacing_engine_ = false;
    std::map<std::string, std::unique_ptr<Win32Window>, std::less<>> windows_;
    std::unique_ptr<TrayIcon> tray_;
    std::optional<std::vector<std::uint8_t>> icon_pixels_;
    int icon_width_ = 0;
    int icon_height_ = 0;
};

}  // namespace vantrel::webview::win32
