#include "webview/win32/webview2_loader.hpp"

#include "platform/platform.hpp"
#include "platform/win32/wide_text.hpp"
#include "webview/win32/message_pump.hpp"

#include <optional>

namespace vantrel::webview::win32 {

namespace {

// A first start of the engine sets up its profile folder, which can take a while on a slow disk.
constexpr std::chrono::seconds ENVIRONMENT_LIMIT{120};

std::string install_runtime_advice() {
    return "Install the Evergreen WebView2 Runtime from " + std::string(WEBVIEW2_RUNTIME_DOWNLOAD) +
           " and start Vantrel again.";
}

std::string system_message(DWORD code) {
    return platform::error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace

std::string environment_failure_message(HRESULT result) {
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return "Vantrel shows its windows with the Microsoft Edge WebView2 Runtime, which is not "
               "installed. " +
               install_runtime_advice();
    return "The Microsoft Edge WebView2 Runtime could not start (" + hresult_text(result) +
           "). If it keeps failing, " + "repair or reinstall the Evergreen WebView2 Runtime from " +
           std::string(WEBVIEW2_RUNTIME_DOWNLOAD) + ".";
}

std::expected<std::unique_ptr<WebView2Loader>, std::string> WebView2Loader::load_beside_executable() {
    auto executable = platform::current_executable();
    if (!executable)
        return std::unexpected(
            "The WebView2 loader cannot be found: the program's own location is unknown (" +
            platform::error_text(executable.error()) + ").");
    const std::filesystem::path path = executable->parent_path() / WEBVIEW2_LOADER_FILE_NAME;
    // By its full path: no other folder is searched for it.
    UniqueLibrary library(::LoadLibraryW(path.c_str()));
    if (!library) {
        const DWORD code = ::GetLastError();
        return std::unexpected("The WebView2 loader " + platform::path_to_utf8(path) +
                               " could not be loaded (" + system_message(code) +
                               "). Reinstall Vantrel; it also needs the Microsoft Edge " +
                               "WebView2 Runtime. " + install_runtime_advice());
    }
    auto create = reinterpret_cast<CreateEnvironmentFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create)
        return std::unexpected(
            "The WebView2 loader " + platform::path_to_utf8(path) +
            " is damaged: it has no CreateCoreWebView2EnvironmentWithOptions. Reinstall Vantrel.");
    return std::unique_ptr<WebView2Loader>(new WebView2Loader(std::move(library), create));
}

std::expected<ComPtr<ICoreWebView2Environment>, std::string> WebView2Loader::create_environment(
    const EnvironmentRequest& request) {
    auto options = make_environment_options(request.additional_browser_arguments,
#ifdef VANTREL_WEBVIEW2_TARGET_VERSION
                                            VANTREL_WEBVIEW2_TARGET_VERSION,
#else
                                            L"",
#endif
                                            request.schemes);
    struct Outcome {
        std::optional<HRESULT> result;
        ComPtr<ICoreWebView2Environment> environment;
    };
    // Shared with the handler, which the engine may call after a timeout has given up on it.
    auto outcome = std::make_shared<Outcome>();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [outcome](HRESULT result, ICoreWebView2Environment* environment) {
            outcome->result = result;
            outcome->environment = ComPtr<ICoreWebView2Environment>(environment);
            return S_OK;
        });
    const std::wstring user_data = request.user_data_folder.native();
    const HRESULT started =
        create_(nullptr, user_data.empty() ? nullptr : user_data.c_str(), options.get(), handler.get());
    if (FAILED(started)) return std::unexpected(environment_failure_message(started));
    if (!pump_messages_until([&] { return outcome->result.has_value(); }, ENVIRONMENT_LIMIT))
        return std::unexpected("The Microsoft Edge WebView2 Runtime did not start within " +
                               std::to_string(ENVIRONMENT_LIMIT.count()) + " seconds.");
    if (FAILED(*outcome->result)) return std::unexpected(environment_failure_message(*outcome->result));
    if (!outcome->environment) return std::unexpected(environment_failure_message(E_POINTER));
    return outcome->environment;
}

}  // namespace vantrel::webview::win32
