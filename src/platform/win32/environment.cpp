// Per-user places and the environment on Windows.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"
#include "platform/win32/wide_text.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace vantrel::platform {

namespace {

std::optional<std::filesystem::path> folder_from(const char* variable) {
    auto value = environment_variable(variable);
    if (!value || value->empty()) return std::nullopt;
    return path_from_utf8(*value);
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> current_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::unexpected(last_windows_error());
        // A full buffer may mean a cut name: try again with more room (long paths reach 32767).
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        if (path.size() >= 32768)
            return std::unexpected(std::error_code(ERROR_FILENAME_EXCED_RANGE, std::system_category()));
        path.resize(path.size() * 2);
    }
}

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD length =
            ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Zero is both "not set" and "set to nothing"; only the error tells them apart.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return narrow(value);
        }
        value.resize(length);  // the size asked for, its terminator included
    }
}

std::optional<std::filesystem::path> user_home_folder() {
    return folder_from("USERPROFILE");
}

std::optional<std::filesystem::path> user_data_root() {
    if (auto folder = folder_from("APPDATA")) return folder;
    // Without the variable (a service, a scrubbed environment) the system still knows the folder.
    // Its answer is freed with COM's allocator, whose library is loaded here only: the utility
    // operations, which reach this rarely, import no COM.
    using FreeFunction = void(WINAPI*)(void*);
    HMODULE ole32 = ::LoadLibraryW(L"ole32.dll");
    const auto free_known = ole32 == nullptr ? nullptr
                                             : reinterpret_cast<FreeFunction>(reinterpret_cast<void*>(
                                                   ::GetProcAddress(ole32, "CoTaskMemFree")));
    if (free_known == nullptr) return std::nullopt;  // the answer could not be given back
    wchar_t* known = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && known != nullptr && known[0] != L'\0') folder = std::filesystem::path(known);
    free_known(known);
    return folder;
}

std::string error_text(const std::error_code& error) {
    if (error.category() != std::system_category()) return error.message();
    wchar_t* text = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return error.message();
    std::wstring message(text, length);
    ::LocalFree(text);
    // The system's texts end with a line break.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return narrow(message);
}

}  // namespace vantrel::platform
