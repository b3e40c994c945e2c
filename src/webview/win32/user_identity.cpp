#include "webview/win32/user_identity.hpp"

#include "webview/win32/native_handles.hpp"

#include <sddl.h>

#include <optional>
#include <vector>

namespace vantrel::webview::win32 {

namespace {

// The TOKEN_USER of the process's token; nothing when it cannot be read.
std::optional<std::vector<BYTE>> token_user(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return std::nullopt;
    UniqueHandle token(raw_token);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    return buffer;
}

PSID sid_of(std::vector<BYTE>& user) {
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

}  // namespace

std::expected<std::wstring, DWORD> current_user_sid() {
    auto user = token_user(::GetCurrentProcess());
    if (!user) return std::unexpected(::GetLastError());
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid_of(*user), &text)) return std::unexpected(::GetLastError());
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

bool process_belongs_to_current_user(DWORD process_id) {
    if (process_id == 0) return false;
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return false;
    auto theirs = token_user(process.get());
    auto ours = token_user(::GetCurrentProcess());
    return theirs && ours && ::EqualSid(sid_of(*theirs), sid_of(*ours));
}

bool window_belongs_to_current_user(HWND window) {
    if (!window || !::IsWindow(window)) return false;
    DWORD process_id = 0;
    ::GetWindowThreadProcessId(window, &process_id);
    return process_belongs_to_current_user(process_id);
}

}  // namespace vantrel::webview::win32
