#include "webview/win32/quit_request.hpp"

#include "webview/win32/native_handles.hpp"
#include "webview/win32/single_instance.hpp"

#include <bcrypt.h>

#include <cstring>
#include <memory>

namespace vantrel::webview::win32 {

namespace {

// How long the running shell may take to answer the request itself.
constexpr UINT ANSWER_LIMIT_MS = 10'000;

struct ViewDeleter {
    void operator()(void* view) const {
        if (view) ::UnmapViewOfFile(view);
    }
};
using UniqueView = std::unique_ptr<void, ViewDeleter>;

}  // namespace

bool is_quit_request_from_this_user(ULONG_PTR tag, const void* data, DWORD size) {
    if (tag != QUIT_REQUEST_TAG || !data || size != sizeof(QuitRequest)) return false;
    QuitRequest request;
    std::memcpy(&request, data, sizeof request);
    // Taking a handle out of a process needs a right that a process gives its own user only.
    UniqueHandle asking(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, request.asking_process));
    if (!asking) return false;
    HANDLE taken = nullptr;
    if (!::DuplicateHandle(asking.get(), reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(request.section)),
                           ::GetCurrentProcess(), &taken, FILE_MAP_READ, FALSE, 0))
        return false;
    UniqueHandle section(taken);
    // Anything but a section that holds the proof (another kind of object, a smaller one) fails here.
    UniqueView view(::MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, sizeof request.proof));
    return view && std::memcmp(view.get(), request.proof, sizeof request.proof) == 0;
}

std::expected<QuitOutcome, std::string> ask_running_shell_to_quit(std::string_view application_id,
                                                                  std::chrono::milliseconds limit) {
    auto names = instance_names_for_current_user(application_id);
    if (!names) return std::unexpected(names.error());
    HWND window = find_running_shell(*names);
    if (!window) return QuitOutcome::nothing_running;
    DWORD process_id = 0;
    ::GetWindowThreadProcessId(window, &process_id);
    UniqueHandle process(process_id ? ::OpenProcess(SYNCHRONIZE, FALSE, process_id) : nullptr);
    if (!process) return QuitOutcome::nothing_running;  // it ended on its own just now

    const std::string cannot_ask = "Vantrel could not ask the running Vantrel to quit (error ";
    // The proof: fresh random bytes in a section of this process, alive until the answer came.
    QuitRequest request;
    request.asking_process = ::GetCurrentProcessId();
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, request.proof, sizeof request.proof,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::unexpected(cannot_ask + "no random numbers).");
    UniqueHandle section(
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof request.proof, nullptr));
    if (!section) return std::unexpected(cannot_ask + std::to_string(::GetLastError()) + ").");
    {
        UniqueView view(::MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, sizeof request.proof));
        if (!view) return std::unexpected(cannot_ask + std::to_string(::GetLastError()) + ").");
        std::memcpy(view.get(), request.proof, sizeof request.proof);
    }
    request.section = reinterpret_cast<std::uintptr_t>(section.get());

    COPYDATASTRUCT message{};
    message.dwData = QUIT_REQUEST_TAG;
    message.cbData = sizeof request;
    message.lpData = &request;
    DWORD_PTR answer = 0;
    const std::string still_running =
        "Vantrel is still running. Quit it from its tray icon (Quit Vantrel and stop agents), then try again.";
    if (!::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, ANSWER_LIMIT_MS, &answer) ||
        answer != TRUE)
        return std::unexpected(still_running);
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::unexpected(still_running);
    return QuitOutcome::ended;
}

}  // namespace vantrel::webview::win32
