#include "platform/win32/user_token.hpp"

#include "platform/win32/child_process.hpp"

#include <sddl.h>

namespace vantrel::platform {

namespace {

PSID sid_of(const std::vector<std::byte>& user) {
    return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

bool same_user(const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
    if (a.empty() || b.empty()) return false;
    return ::IsValidSid(sid_of(a)) && ::IsValidSid(sid_of(b)) && ::EqualSid(sid_of(a), sid_of(b));
}

}  // namespace

std::vector<std::byte> token_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    OwnedFile owned_token(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<std::byte> user(size);
    if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
    return user;
}

bool runs_as_current_user(DWORD pid) {
    static const std::vector<std::byte> self = token_user(::GetCurrentProcess());
    if (pid == 0) return false;
    OwnedFile process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    return same_user(token_user(process.get()), self);
}

std::expected<std::wstring, DWORD> current_user_sid() {
    const auto user = token_user(::GetCurrentProcess());
    if (user.empty()) return std::unexpected(::GetLastError());
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid_of(user), &text)) return std::unexpected(::GetLastError());
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace vantrel::platform
