#include "webview/win32/single_instance.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/user_token.hpp"

#include <shellapi.h>

#include <algorithm>
#include <thread>

namespace vantrel::webview::win32 {

namespace {

// How long the running shell may take to take the hand-over.
constexpr UINT HAND_OVER_LIMIT_MS = 10'000;

std::wstring object_name(std::string_view application_id) {
    std::wstring name = platform::widen(application_id);
    // A backslash would name another namespace.
    std::ranges::replace(name, L'\\', L'_');
    return name;
}

// Whether the window's process runs as the current user.
bool window_belongs_to_current_user(HWND window) {
    if (!window || !::IsWindow(window)) return false;
    DWORD process_id = 0;
    ::GetWindowThreadProcessId(window, &process_id);
    return platform::runs_as_current_user(process_id);
}

// Well-formed UTF-16: every surrogate in a pair.
bool is_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t unit = text[i];
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

std::vector<std::string> split_command_line(std::wstring_view command_line) {
    // An empty command line would make the parser return this process's own path.
    if (command_line.find_first_not_of(L" \t") == std::wstring_view::npos) return {};
    const std::wstring text(command_line);
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(text.c_str(), &count);
    if (!words) return {};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(platform::narrow(words[i]));
    ::LocalFree(words);
    return arguments;
}

std::wstring current_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (length == 0) return {};
        if (length < folder.size()) {
            folder.resize(length);
            return folder;
        }
        folder.resize(length);
    }
}

}  // namespace

InstanceNames instance_names(std::string_view application_id, std::wstring_view user_sid) {
    const std::wstring key = object_name(application_id) + L"." + std::wstring(user_sid);
    return InstanceNames{L"Local\\" + key, key, key + L".launch"};
}

std::expected<InstanceNames, std::string> instance_names_for_current_user(std::string_view application_id) {
    auto sid = platform::current_user_sid();
    if (!sid)
        return std::unexpected("Vantrel could not tell which user runs it (error " + std::to_string(sid.error()) +
                               ").");
    return instance_names(application_id, *sid);
}

std::wstring encode_hand_over(std::wstring_view command_line, std::wstring_view working_folder) {
    std::wstring data(working_folder);
    data += L'\0';
    data += command_line;
    return data;
}

std::optional<HandOver> decode_hand_over(ULONG_PTR tag, const void* data, DWORD size) {
    if (tag != HAND_OVER_TAG || size > MAXIMUM_HAND_OVER_BYTES || (size % sizeof(wchar_t)) != 0 || !data)
        return std::nullopt;
    const std::wstring_view text(static_cast<const wchar_t*>(data), size / sizeof(wchar_t));
    const std::size_t separator = text.find(L'\0');
    if (separator == std::wstring_view::npos || text.find(L'\0', separator + 1) != std::wstring_view::npos ||
        !is_utf16(text))
        return std::nullopt;
    HandOver hand_over;
    hand_over.working_folder = platform::narrow(text.substr(0, separator));
    hand_over.arguments = split_command_line(text.substr(separator + 1));
    return hand_over;
}

bool is_hand_over_sender(HWND sender, const InstanceNames& names) {
    if (!sender || !::IsWindow(sender)) return false;
    wchar_t class_name[256]{};
    const int length = ::GetClassNameW(sender, class_name, static_cast<int>(std::size(class_name)));
    if (length <= 0 || std::wstring_view(class_name, static_cast<std::size_t>(length)) != names.launch_class)
        return false;
    return window_belongs_to_current_user(sender);
}

HWND find_running_shell(const InstanceNames& names) {
    // Any program may make a window of that class: only one of this user's counts.
    for (HWND window = nullptr;
         (window = ::FindWindowExW(HWND_MESSAGE, window, names.window_class.c_str(), nullptr)) != nullptr;)
        if (window_belongs_to_current_user(window)) return window;
    return nullptr;
}

std::expected<std::variant<FirstInstance, RunningInstance>, std::string> claim_single_instance(
    const InstanceNames& names, std::chrono::milliseconds limit) {
    const std::wstring& mutex_name = names.mutex;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
        if (!mutex) {
            const DWORD code = ::GetLastError();
            return std::unexpected("Vantrel could not check for a running Vantrel (error " +
                                   std::to_string(code) + ").");
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return FirstInstance{std::move(mutex)};
        mutex.reset();
        // The running shell makes its window right after the mutex; it may be a moment away.
        if (HWND window = find_running_shell(names)) return RunningInstance{window};
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(
                "Vantrel is already running but does not answer. Quit it from its tray icon, "
                "or end it in the Task Manager, and start Vantrel again.");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::expected<void, std::string> hand_over_to(const RunningInstance& running, const InstanceNames& names) {
    // The message goes from a window of the launch class, which the running shell checks.
    WNDCLASSEXW launch_class{};
    launch_class.cbSize = sizeof launch_class;
    launch_class.lpfnWndProc = ::DefWindowProcW;
    launch_class.hInstance = ::GetModuleHandleW(nullptr);
    launch_class.lpszClassName = names.launch_class.c_str();
    if (!::RegisterClassExW(&launch_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected("Vantrel could not hand this start over (error " + std::to_string(::GetLastError()) +
                               ").");
    UniqueWindow sender(::CreateWindowExW(0, names.launch_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr));
    if (!sender)
        return std::unexpected("Vantrel could not hand this start over (error " + std::to_string(::GetLastError()) +
                               ").");
    DWORD process = 0;
    ::GetWindowThreadProcessId(running.window, &process);
    // This launch came from the user; the running shell may now bring its window forward.
    if (process) ::AllowSetForegroundWindow(process);
    const std::wstring data = encode_hand_over(::GetCommandLineW(), current_folder());
    COPYDATASTRUCT message{};
    message.dwData = HAND_OVER_TAG;
    message.cbData = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    message.lpData = const_cast<wchar_t*>(data.data());
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(running.window, WM_COPYDATA, reinterpret_cast<WPARAM>(sender.get()),
                               reinterpret_cast<LPARAM>(&message),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, HAND_OVER_LIMIT_MS, &answer) ||
        answer != TRUE)
        return std::unexpected(
            "Vantrel is already running but did not take this start over. Quit it from its tray "
            "icon and start Vantrel again.");
    return {};
}

}  // namespace vantrel::webview::win32
