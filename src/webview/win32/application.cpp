#include "webview/win32/win32_application.hpp"

#include "platform/platform.hpp"
#include "platform/win32/wide_text.hpp"
#include "webview/builtin_page_server.hpp"
#include "webview/win32/icons.hpp"
#include "webview/win32/message_box.hpp"
#include "webview/win32/quit_request.hpp"
#include "webview/win32/single_instance.hpp"
#include "webview/win32/tray_icon.hpp"
#include "webview/win32/webview2_loader.hpp"

#include <ole2.h>
#include <shlobj.h>

#include <deque>
#include <variant>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace vantrel::webview::win32 {

HINSTANCE this_module() {
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

namespace {

// Posted to the message-only window: run what is in the task queue. It carries nothing, since
// any program on the desktop can post it.
constexpr UINT WAKE_MESSAGE = WM_APP + 1;
// How long a later launch waits for a running shell that holds the name but has no window yet.
constexpr std::chrono::seconds RUNNING_SHELL_LIMIT{10};
// Edge-only features the shell has no use for: the Office viewers and SmartScreen's reports on
// the shell's own local pages.
constexpr std::wstring_view EDGE_FEATURES_OFF =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
constexpr std::wstring_view AUTOPLAY_WITHOUT_GESTURE = L"--autoplay-policy=no-user-gesture-required";
// The size of the application icon handed out as the windows' default icon.
constexpr int DEFAULT_ICON_SIZE = 256;

// OLE (and with it COM) in a single-threaded apartment on the UI thread, as the engine needs it.
class OleApartment {
public:
    OleApartment() : result_(::OleInitialize(nullptr)) {}
    ~OleApartment() {
        if (SUCCEEDED(result_)) ::OleUninitialize();
    }
    OleApartment(const OleApartment&) = delete;
    OleApartment& operator=(const OleApartment&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// The engine's profile: the user's local application data, in a folder named after the shell.
std::filesystem::path user_data_folder(std::string_view application_id) {
    PWSTR local = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) && local)
        folder = std::filesystem::path(local) / platform::widen(application_id) / L"WebView2";
    ::CoTaskMemFree(local);
    return folder;
}

std::wstring browser_arguments(const WindowSettings& settings) {
    std::wstring arguments(EDGE_FEATURES_OFF);
    if (settings.autoplay_without_gesture) arguments += L" " + std::wstring(AUTOPLAY_WITHOUT_GESTURE);
    return arguments;
}

}  // namespace

Win32Application::Win32Application(const ApplicationConfig& config) : config_(config) {
    if (auto icon = load_application_icon(DEFAULT_ICON_SIZE)) {
        if (auto pixels = icon_pixels(icon.get())) {
            icon_width_ = pixels->width;
            icon_height_ = pixels->height;
            icon_pixels_ = std::move(pixels->rgba);
        }
    }
}

Win32Application::~Win32Application() {
    shut_down();
}

std::expected<int, std::string> Win32Application::run(std::vector<std::string>) {
    if (has_run_) return std::unexpected("the application has run already");
    has_run_ = true;
    ui_thread_ = ::GetCurrentThreadId();
    OleApartment apartment;
    if (FAILED(apartment.result()))
        return std::unexpected(
            "the window system could not start (OleInitialize: " + hresult_text(apartment.result()) + ")");

    auto names = instance_names_for_current_user(config_.application_id);
    if (!names) return std::unexpected(names.error());
    instance_names_ = std::move(*names);
    auto instance = claim_single_instance(instance_names_, RUNNING_SHELL_LIMIT);
    if (!instance) return std::unexpected(instance.error());
    if (auto* running = std::get_if<RunningInstance>(&*instance)) {
        // A later launch: the running shell takes its command line; no window of its own.
        if (auto handed = hand_over_to(*running, instance_names_); !handed)
            return std::unexpected(handed.error());
        return 0;
    }
    instance_mutex_ = std::move(std::get<FirstInstance>(*instance).mutex);

    if (auto created = create_message_window(); !created) {
        shut_down();
        return std::unexpected(created.error());
    }
    if (config_.setup) {
        if (auto set_up = config_.setup(*this); !set_up) {
            shut_down();
            return std::unexpected(set_up.error());
        }
    }
    MSG message;
    BOOL got = 0;
    while ((got = ::GetMessageW(&message, nullptr, 0, 0)) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    shut_down();
    if (!failure_.empty()) return std::unexpected(failure_);
    if (got < 0)
        return std::unexpected("the message loop failed (error " + std::to_string(::GetLastError()) + ")");
    return exit_code_;
}

void Win32Application::shut_down() {
    // Windows and their web views first, while the engine and COM are still there; the browser
    // process that then ends is no failure.
    if (stop_watching_browser_) std::exchange(stop_watching_browser_, nullptr)();
    windows_.clear();
    tray_.reset();
    environment_.reset();
    // The loader stays loaded: the engine's own threads may still run code of it.
    if (loader_) (void)loader_.release();
    HWND window = nullptr;
    std::deque<std::function<void()>> unrun;
    {
        std::lock_guard lock(tasks_mutex_);
        tasks_finished_ = true;
        window = std::exchange(message_window_, nullptr);
        unrun.swap(tasks_);
    }
    // Tasks nobody will run are let go here, on the UI thread, outside the lock.
    unrun.clear();
    if (window) ::DestroyWindow(window);
    instance_mutex_.reset();
}

void Win32Application::exit(int code) {
    exit_code_ = code;
    ::PostQuitMessage(0);
}

void Win32Application::fail(std::string message) {
    if (failure_.empty()) failure_ = std::move(message);
    ::PostQuitMessage(0);
}

std::expected<void, std::string> Win32Application::create_message_window() {
    const std::wstring& class_name = instance_names_.window_class;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Application::message_window_procedure;
    window_class.hInstance = this_module();
    window_class.lpszClassName = class_name.c_str();
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected("the shell's message window could not be registered (error " +
                               std::to_string(::GetLastError()) + ")");
    HWND window = ::CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    this_module(), this);
    if (!window)
        return std::unexpected("the shell's message window could not be made (error " +
                               std::to_string(::GetLastError()) + ")");
    // What was posted before the window existed runs first, in order.
    std::lock_guard lock(tasks_mutex_);
    message_window_ = window;
    if (!tasks_.empty()) wake_posted_ = ::PostMessageW(window, WAKE_MESSAGE, 0, 0) != FALSE;
    return {};
}

LRESULT CALLBACK Win32Application::message_window_procedure(HWND window, UINT message, WPARAM wparam,
                                                            LPARAM lparam) {
    if (message == WM_NCCREATE)
        ::SetWindowLongPtrW(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    auto* app = reinterpret_cast<Win32Application*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (app && message == WAKE_MESSAGE) {
        app->run_posted_tasks();
        return 0;
    }
    if (app && message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // A quit request carries its own proof of its user.
        if (data && data->dwData == QUIT_REQUEST_TAG) return app->take_quit_request(*data);
        // Any program on the desktop can send this: only a later launch of this user is heard.
        if (!is_hand_over_sender(reinterpret_cast<HWND>(wparam), app->instance_names_)) return FALSE;
        auto hand_over = data ? decode_hand_over(data->dwData, data->lpData, data->cbData) : std::nullopt;
        if (!hand_over) return FALSE;
        // The sender waits for this answer: the launch itself is handled once it has it.
        app->post([app, hand_over = std::move(*hand_over)]() mutable {
            if (app->config_.second_launch)
                app->config_.second_launch(*app, std::move(hand_over.arguments),
                                           std::move(hand_over.working_folder));
        });
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Application::take_quit_request(const COPYDATASTRUCT& data) {
    if (!config_.quit_requested ||
        !is_quit_request_from_this_user(data.dwData, data.lpData, data.cbData))
        return FALSE;
    // The requester waits for this answer, then for the process to end.
    post([this] { config_.quit_requested(*this); });
    return TRUE;
}

void Win32Application::run_posted_tasks() {
    // The tasks queued by now; what they post themselves waits for the next wake-up, so that the
    // window's other messages get their turn.
    std::deque<std::function<void()>> due;
    {
        std::lock_guard lock(tasks_mutex_);
        due.swap(tasks_);
        wake_posted_ = false;
    }
    for (auto& task : due) {
        // Nothing may be thrown back through the message loop.
        try {
            task();
        } catch (...) {
        }
    }
}

void Win32Application::post(std::function<void()> task) {
    // Always later, also when called on the UI thread: a caller never re-enters itself. After the
    // loop the task is dropped (the parameter goes after the lock is released).
    std::lock_guard lock(tasks_mutex_);
    if (tasks_finished_) return;
    // Before the loop has its window the task waits for it.
    tasks_.push_back(std::move(task));
    if (message_window_ && !wake_posted_) wake_posted_ = ::PostMessageW(message_window_, WAKE_MESSAGE, 0, 0) != FALSE;
}

Result<ICoreWebView2Environment*> Win32Application::environment_for(const WindowSettings& settings) {
    if (environment_) return environment_.get();
    // One environment for every window: a page window must share its opener's to take over its
    // request. The browser arguments are the first window's (the main window's).
    if (!loader_) {
        auto loaded = WebView2Loader::load_beside_executable();
        if (!loaded) return std::unexpected(Error{loaded.error()});
        loader_ = std::move(*loaded);
    }
    if (!environment_request_) {
        environment_request_ = std::make_unique<EnvironmentRequest>();
        environment_request_->additional_browser_arguments = browser_arguments(settings);
        environment_request_->user_data_folder = user_data_folder(config_.application_id);
        environment_request_->schemes.push_back(CustomScheme{platform::widen(APP_SCHEME), true, true, {}});
    }
    if (auto made = make_environment(); !made) return std::unexpected(Error{made.error()});
    return environment_.get();
}

Result<Window*> Win32Application::create_window(const WindowSettings& settings) {
    if (windows_.contains(settings.label))
        return std::unexpected(Error{"a window labelled " + settings.label + " exists already"});
    auto window = std::make_unique<Win32Window>(*this, settings);
    // The frame first: a slow first start of the engine shows the window at once. The window is
    // found by its label meanwhile (a second launch's link then waits for the server page).
    if (auto created = window->create_frame(settings); !created) return std::unexpected(created.error());
    Win32Window* made = window.get();
    windows_.emplace(settings.label, std::move(window));
    auto environment = environment_for(settings);
    Result<void> started = environment ? made->start_engine(*environment) : Result<void>(std::unexpected(environment.error()));
    if (!started) {
        std::erase_if(windows_, [made](const auto& entry) { return entry.second.get() == made; });
        return std::unexpected(started.error());
    }
    return made;
}

Window* Win32Application::find_window(std::string_view label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

void Win32Application::forget_window(Win32Window* window) {
    // Later: the window may be inside one of its own messages now.
    post([this, window] {
        std::erase_if(windows_, [window](const auto& entry) { return entry.second.get() == window; });
    });
}

Result<void> Win32Application::create_tray(const TraySpec& tray_spec) {
    auto tray = TrayIcon::create(tray_spec);
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

std::string_view Win32Application::app_origin() const {
    // The scheme is registered with the engine as the shell's own (secure, with a host), so a
    // page there has exactly this origin, the same as on Linux.
    return APP_ORIGIN;
}

bool Win32Application::ask_yes_no(Window* owner, std::string_view text, std::string_view caption) {
    return win32::ask_yes_no(owner ? static_cast<Win32Window*>(owner)->native_handle() : nullptr, text,
                             caption);
}

std::optional<Image> Win32Application::default_window_icon() const {
    if (!icon_pixels_) return std::nullopt;
    return Image{icon_width_, icon_height_, *icon_pixels_};
}

Result<void> Win32Application::open_with_default_handler(std::string_view url) {
    if (auto error = platform::open_with_default_handler(std::string(url)))
        return std::unexpected(Error{platform::error_text(error)});
    return {};
}

}  // namespace vantrel::webview::win32

extern "C" __declspec(dllexport) vantrel::webview::Application* vantrel_webview_create_application(
    const vantrel::webview::ApplicationConfig* config, int abi_version) {
    if (config == nullptr || abi_version != vantrel::webview::ABI_VERSION) {
        (void)vantrel::platform::write_standard_error("vantrel-window.dll: built for window seam version " +
                                                      std::to_string(vantrel::webview::ABI_VERSION) +
                                                      ", asked for " + std::to_string(abi_version) + "\n");
        return nullptr;
    }
    return new vantrel::webview::win32::Win32Application(*config);
}
