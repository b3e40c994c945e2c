// The engine's thread and the test's way in: a message-only window on the thread that created
// the environment. Tasks posted to it run from the module's own message loop, as the engine's
// events do; commands from a test arrive as WM_COPYDATA and are queued the same way, so that a
// test never waits on a handler (a message box, say) that the module runs.
#include "webview2_standin/engine.hpp"
#include "webview2_standin/journal.hpp"
#include "webview2_standin/protocol.hpp"
#include "webview2_standin/standin_hooks.hpp"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

namespace vantrel::standin {

namespace {

constexpr UINT RUN_TASKS = WM_APP + 1;

struct EngineThread {
    HWND window = nullptr;
    std::atomic<DWORD> thread{0};  // read by the thread check from any thread
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

EngineThread& engine_thread() {
    static EngineThread engine;
    return engine;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> field(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<int> number(const Fields& fields, std::string_view name) {
    auto text = field(fields, name);
    if (!text || text->empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        int value = std::stoi(*text, &used);
        if (used != text->size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<COREWEBVIEW2_PERMISSION_KIND> permission_kind(const std::string& text) {
    static const std::pair<const char*, COREWEBVIEW2_PERMISSION_KIND> names[] = {
        {"unknown", COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION},
        {"microphone", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE},
        {"camera", COREWEBVIEW2_PERMISSION_KIND_CAMERA},
        {"geolocation", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION},
        {"notifications", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS},
        {"other_sensors", COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS},
        {"clipboard_read", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ},
        {"autoplay", COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY},
    };
    for (const auto& [name, kind] : names)
        if (text == name) return kind;
    return std::nullopt;
}

// Runs one command on the engine's thread; the error text, or nothing when it ran.
std::optional<std::string> run_command(const std::string& verb, const Fields& fields) {
    if (verb == "ping") return std::nullopt;
    auto view_id = number(fields, "view");
    WebView* view = view_id ? find_view(*view_id) : nullptr;
    if (view == nullptr) return "no open web view " + field(fields, "view").value_or("(none given)");
    const bool user_initiated = field(fields, "user_initiated").value_or("0") == "1";

    if (verb == "navigate") {
        auto uri = field(fields, "uri");
        if (!uri) return "navigate needs uri";
        view->navigate_from_page(utf16(*uri), user_initiated);
    } else if (verb == "reload") {
        view->navigate_from_page(view->source(), user_initiated);
    } else if (verb == "title") {
        view->change_title(utf16(field(fields, "title").value_or("")));
    } else if (verb == "web_message") {
        // The sender is the page's own address unless the test says otherwise (a frame of
        // another origin, say).
        std::wstring source = field(fields, "source") ? utf16(*field(fields, "source")) : view->source();
        if (auto text = field(fields, "text")) {
            std::wstring wide = utf16(*text);
            std::string json = "\"";
            for (unsigned char c : *text) {
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    json += escape;
                    continue;
                }
                if (c == '"' || c == '\\') json += '\\';
                json += static_cast<char>(c);
            }
            view->receive_web_message(source, utf16(json + "\""), wide);
        } else if (auto json = field(fields, "json")) {
            view->receive_web_message(source, utf16(*json), std::nullopt);
        } else {
            return "web_message needs text or json";
        }
    } else if (verb == "new_window") {
        auto uri = field(fields, "uri");
        if (!uri) return "new_window needs uri";
        RequestedFeatures features;
        if (auto left = number(fields, "left"), top = number(fields, "top"); left && top)
            features.position = POINT{*left, *top};
        if (auto width = number(fields, "width"), height = number(fields, "height"); width && height)
            features.size = SIZE{*width, *height};
        view->request_new_window(utf16(*uri), utf16(field(fields, "name").value_or("")), user_initiated,
                                 features);
    } else if (verb == "permission") {
        auto kind = permission_kind(field(fields, "kind").value_or(""));
        if (!kind) return "permission needs a known kind";
        std::wstring uri = field(fields, "uri") ? utf16(*field(fields, "uri")) : view->source();
        view->request_permission(uri, *kind, user_initiated);
    } else if (verb == "process_failed") {
        return fail_process(*view, field(fields, "kind").value_or(""));
    } else {
        return "unknown command " + verb;
    }
    return std::nullopt;
}

void accept_command(const char* bytes, std::size_t size) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\0') {
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part += bytes[i];
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    if (parts.empty()) return;
    Fields fields;
    for (std::size_t i = 1; i + 1 < parts.size(); i += 2) fields.emplace_back(parts[i], parts[i + 1]);
    post_to_engine_thread([verb = parts[0], fields] {
        auto error = run_command(verb, fields);
        Record record("command");
        record.text("verb", verb).text("id", field(fields, "id").value_or("")).flag("ok", !error);
        if (error) record.text("error", *error);
        record.write();
    });
}

void run_tasks() {
    auto& engine = engine_thread();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(engine.mutex);
            if (engine.tasks.empty()) return;
            task = std::move(engine.tasks.front());
            engine.tasks.pop_front();
        }
        task();
    }
}

LRESULT CALLBACK control_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == RUN_TASKS) {
        run_tasks();
        return 0;
    }
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data == nullptr || data->dwData != COMMAND_MAGIC) return FALSE;
        accept_command(static_cast<const char*>(data->lpData), data->cbData);
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool start_engine_thread() {
    auto& engine = engine_thread();
    if (engine.window != nullptr) return engine.thread == ::GetCurrentThreadId();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = control_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = CONTROL_WINDOW_CLASS;
    ::RegisterClassExW(&window_class);
    const std::wstring title = L"WebView2 stand-in of process " + std::to_wstring(::GetCurrentProcessId());
    engine.window = ::CreateWindowExW(0, CONTROL_WINDOW_CLASS, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, ::GetModuleHandleW(nullptr), nullptr);
    engine.thread = ::GetCurrentThreadId();
    // Tests in other processes may send from any integrity level the session allows.
    ::ChangeWindowMessageFilterEx(engine.window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    Record("engine_thread").number("thread", engine.thread).window("control_window", engine.window).write();
    return engine.window != nullptr;
}

HRESULT refuse_off_engine_thread(const char* method) {
    const DWORD engine = engine_thread().thread;
    const DWORD caller = ::GetCurrentThreadId();
    if (caller == engine) return S_OK;
    Record("wrong_thread")
        .text("method", std::string_view(method))
        .number("thread", caller)
        .number("engine_thread", engine)
        .write();
    return RPC_E_WRONG_THREAD;
}

void post_to_engine_thread(std::function<void()> task) {
    auto& engine = engine_thread();
    {
        std::lock_guard lock(engine.mutex);
        engine.tasks.push_back(std::move(task));
    }
    ::PostMessageW(engine.window, RUN_TASKS, 0, 0);
}

}  // namespace vantrel::standin
