// The engine: WebView2Loader.dll, loaded from beside the executable at run time (the SDK's static
// loader library is made for MSVC and does not link with MinGW), and the environment that every
// web view of the application shares.
//
// UI thread only.
#pragma once

#include "webview/win32/com_ptr.hpp"
#include "webview/win32/environment_options.hpp"
#include "webview/win32/native_handles.hpp"

#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::webview::win32 {

inline constexpr wchar_t WEBVIEW2_LOADER_FILE_NAME[] = L"WebView2Loader.dll";

// Where the user gets the engine from: the Evergreen WebView2 Runtime's installer.
inline constexpr std::string_view WEBVIEW2_RUNTIME_DOWNLOAD =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

struct EnvironmentRequest {
    std::wstring additional_browser_arguments;
    std::filesystem::path user_data_folder;
    std::vector<CustomScheme> schemes;
};

class WebView2Loader {
public:
    // The loader beside the running executable. The error is a finished message for the user.
    static std::expected<std::unique_ptr<WebView2Loader>, std::string> load_beside_executable();

    // Creates the environment and waits for it, dispatching the thread's messages meanwhile. The
    // error is a finished message for the user.
    std::expected<ComPtr<ICoreWebView2Environment>, std::string> create_environment(
        const EnvironmentRequest& request);

private:
    using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(
        PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
    WebView2Loader(UniqueLibrary library, CreateEnvironmentFunction create)
        : library_(std::move(library)), create_(create) {}

    UniqueLibrary library_;
    CreateEnvironmentFunction create_ = nullptr;
};

// The message for an environment that could not be created with this result.
std::string environment_failure_message(HRESULT result);

}  // namespace vantrel::webview::win32
