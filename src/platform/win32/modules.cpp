// Loadable modules with LoadLibraryW, and fatal errors in a message box.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"
#include "platform/win32/wide_text.hpp"

#include <windows.h>

#include <string>

namespace vantrel::platform {

std::expected<void*, ModuleLoadError> load_module_function(const std::filesystem::path& module,
                                                           const char* function_name) {
    // The module's own folder is searched for the libraries it depends on.
    HMODULE handle = ::LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr)
        return std::unexpected(
            ModuleLoadError{ModuleLoadError::Kind::cannot_load, error_text(last_windows_error())});
    FARPROC function = ::GetProcAddress(handle, function_name);
    if (function == nullptr)
        return std::unexpected(
            ModuleLoadError{ModuleLoadError::Kind::no_entry_point, error_text(last_windows_error())});
    return reinterpret_cast<void*>(function);
}

void report_fatal_error(std::string_view message) {
    (void)write_standard_error(std::string(message) + "\n");
    // user32 is loaded here, on the way out, so that the utility operations never load it.
    using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    HMODULE user32 = ::LoadLibraryW(L"user32.dll");
    if (user32 == nullptr) return;
    auto message_box = reinterpret_cast<MessageBoxFunction>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "MessageBoxW")));
    if (message_box == nullptr) return;
    const std::wstring text = widen(message);
    message_box(nullptr, text.c_str(), L"Vantrel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace vantrel::platform
