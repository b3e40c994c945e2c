#include "webview/win32/single_instance.hpp"

#include "platform/win32/wide_text.hpp"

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

std::wstring instance_mutex_name(std::string_view application_id) {
    return L"Local\\" + object_name(application_id);
}

std::wstring instance_window_class(std::string_view application_id) {
    return object_name(application_id);
}

std::wstring encode_hand_over(std::wstring_view command_line, std::wstring_view working_folder) {
    std::wstring data(working_folder);
    data += L'\0';
    data += command_line;
    return data;
}

std::optional<HandOver> decode_hand_over(ULONG_PTR tag, const void* data, DWORD size) {
    if (tag != HAND_OVER_TAG || (size % sizeof(wchar_t)) != 0 || (size > 0 && !data)) return std::nullopt;
    const std::wstring_view text(static_cast<const wchar_t*>(data), size / sizeof(wchar_t));
    const std::size_t separator = text.find(L'\0');
    if (separator == std::wstring_view::npos) return std::nullopt;
    HandOver hand_over;
    hand_over.working_folder = platform::narrow(text.substr(0, separator));
    hand_over.arguments = split_command_line(text.substr(separator + 1));
    return hand_over;
}

std::expected<std::variant<FirstInstance, RunningInstance>, std::string> claim_single_instance(
    std::string_view application_id, std::chrono::milliseconds limit) {
    const std::wstring mutex_name = instance_mutex_name(application_id);
    const std::wstring window_class = instance_window_class(application_id);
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
        if (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr))
            return RunningInstance{window};
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(
                "Vantrel is already running but does not answer. Quit it from its tray icon, "
                "or end it in the Task Manager, and start Vantrel again.");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::expected<void, std::string> hand_over_to(const RunningInstance& running) {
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
    if (!::SendMessageTimeoutW(running.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, HAND_OVER_LIMIT_MS, &answer) ||
        answer != TRUE)
        return std::unexpected(
            "Vantrel is already running but did not take this start over. Quit it from its tray "
            "icon and start Vantrel again.");
    return {};
}

}  // namespace vantrel::webview::win32
