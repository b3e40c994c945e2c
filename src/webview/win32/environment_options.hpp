// The options the engine's environment is created with: the additional browser arguments and the
// registration of the shell's own scheme for the built-in pages. The SDK's ready-made options
// class needs WRL, which MinGW lacks; this implements the same interfaces from WebView2.h.
#pragma once

#include "webview/win32/com_ptr.hpp"

#include <WebView2.h>

#include <string>
#include <vector>

namespace vantrel::webview::win32 {

struct CustomScheme {
    std::wstring name;            // "vantrel-app"
    bool treat_as_secure = true;  // a secure context, like https
    bool has_authority = true;    // scheme://host/path
    std::vector<std::wstring> allowed_origins;
};

// `target_version` is the browser version the SDK was made for.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring additional_browser_arguments,
                                                                 std::wstring target_version,
                                                                 std::vector<CustomScheme> schemes);

}  // namespace vantrel::webview::win32
