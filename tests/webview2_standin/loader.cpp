// The loader's entry points, as WebView2Loader.dll exports them. The module finds this DLL
// exactly where it would find the real loader, beside the executable.
#include "webview2_standin/engine.hpp"
#include "webview2_standin/journal.hpp"
#include "webview2_standin/protocol.hpp"
#include "webview2_standin/taskbar_recorder.hpp"

namespace vantrel::standin {

namespace {

// Set to "missing", the stand-in answers as the loader does on a machine without the runtime.
bool runtime_missing() {
    wchar_t value[32];
    DWORD length = ::GetEnvironmentVariableW(RUNTIME_VARIABLE, value, 32);
    return length > 0 && length < 32 && std::wstring_view(value, length) == L"missing";
}

constexpr HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The titles of the process's visible top-level windows, separated by "|": what the user sees
// while the engine starts.
std::wstring visible_window_titles() {
    std::wstring titles;
    ::EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            if (process != ::GetCurrentProcessId() || !::IsWindowVisible(window)) return TRUE;
            wchar_t title[256]{};
            ::GetWindowTextW(window, title, 256);
            auto& all = *reinterpret_cast<std::wstring*>(context);
            if (!all.empty()) all += L"|";
            all += title;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&titles));
    return titles;
}

std::wstring taken(LPWSTR text) {
    std::wstring copy = text != nullptr ? text : L"";
    ::CoTaskMemFree(text);
    return copy;
}

// The options as the module set them, through the SDK's interfaces.
void record_options(Record& record, ICoreWebView2EnvironmentOptions* options,
                    std::vector<SchemeRegistration>& schemes) {
    if (options == nullptr) return;
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text)))
        record.text("additional_browser_arguments", taken(text));
    text = nullptr;
    if (SUCCEEDED(options->get_Language(&text))) record.text("language", taken(text));
    text = nullptr;
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&text)))
        record.text("target_compatible_browser_version", taken(text));

    ComPtr<ICoreWebView2EnvironmentOptions4> with_schemes;
    if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4, &with_schemes)) || !with_schemes)
        return;
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
    if (FAILED(with_schemes->GetCustomSchemeRegistrations(&count, &registrations))) return;
    std::string described;
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<ICoreWebView2CustomSchemeRegistration> registration;
        registration.Attach(registrations[i]);
        if (!registration) continue;
        SchemeRegistration scheme;
        LPWSTR name = nullptr;
        if (SUCCEEDED(registration->get_SchemeName(&name))) scheme.name = taken(name);
        BOOL flag = FALSE;
        if (SUCCEEDED(registration->get_TreatAsSecure(&flag))) scheme.treat_as_secure = flag != FALSE;
        flag = FALSE;
        if (SUCCEEDED(registration->get_HasAuthorityComponent(&flag))) scheme.has_authority = flag != FALSE;
        UINT32 origin_count = 0;
        LPWSTR* origins = nullptr;
        if (SUCCEEDED(registration->GetAllowedOrigins(&origin_count, &origins))) {
            for (UINT32 j = 0; j < origin_count; ++j) scheme.allowed_origins.push_back(taken(origins[j]));
            ::CoTaskMemFree(origins);
        }
        if (!described.empty()) described += ";";
        described += utf8(scheme.name) + " secure=" + (scheme.treat_as_secure ? "1" : "0") +
                     " authority=" + (scheme.has_authority ? "1" : "0") + " origins=";
        for (std::size_t j = 0; j < scheme.allowed_origins.size(); ++j)
            described += (j > 0 ? "," : "") + utf8(scheme.allowed_origins[j]);
        schemes.push_back(std::move(scheme));
    }
    ::CoTaskMemFree(registrations);
    record.text("custom_schemes", described);
}

}  // namespace

HRESULT create_environment(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    Record record("environment_requested");
    record.text("browser_folder", browser_folder).text("user_data_folder", user_data_folder);
    record.number("thread", ::GetCurrentThreadId()).text("visible_windows", visible_window_titles());
    if (runtime_missing()) {
        record.text("answer", "no runtime").write();
        return NO_RUNTIME;
    }
    if (handler == nullptr) {
        record.text("answer", "no handler").write();
        return E_POINTER;
    }
    // The engine lives in a single-threaded apartment, and says so when it is not given one.
    APTTYPE apartment{};
    APTTYPEQUALIFIER qualifier{};
    HRESULT apartment_result = ::CoGetApartmentType(&apartment, &qualifier);
    const bool single_threaded =
        SUCCEEDED(apartment_result) && (apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA);
    std::vector<SchemeRegistration> schemes;
    record_options(record, options, schemes);
    if (FAILED(apartment_result)) {
        record.text("answer", "COM not initialised").write();
        return CO_E_NOTINITIALIZED;
    }
    if (!single_threaded) {
        record.text("answer", "not a single-threaded apartment").write();
        return RPC_E_CHANGED_MODE;
    }
    if (!start_engine_thread()) {
        record.text("answer", "another thread holds the engine").write();
        return HRESULT_FROM_WIN32(ERROR_INVALID_THREAD_ID);
    }
    install_taskbar_recorder();
    auto environment = make_object<Environment>(std::move(schemes));
    environment->user_data_folder_ = user_data_folder != nullptr ? user_data_folder : L"";
    record.text("answer", "created").write();
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> completed(handler);
    post_to_engine_thread([environment, completed] { completed->Invoke(S_OK, environment.Get()); });
    return S_OK;
}

}  // namespace vantrel::standin

using namespace vantrel::standin;

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create_environment(browserExecutableFolder, userDataFolder, environmentOptions, handler);
}

STDAPI CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create_environment(nullptr, nullptr, nullptr, handler);
}

STDAPI GetAvailableCoreWebView2BrowserVersionStringWithOptions(PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                               LPWSTR* versionInfo) {
    if (versionInfo == nullptr) return E_POINTER;
    *versionInfo = nullptr;
    if (runtime_missing()) return NO_RUNTIME;
    return hand_out(BROWSER_VERSION, versionInfo);
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
    return GetAvailableCoreWebView2BrowserVersionStringWithOptions(browserExecutableFolder, nullptr,
                                                                   versionInfo);
}

// Compares dotted versions number by number.
STDAPI CompareBrowserVersions(PCWSTR version1, PCWSTR version2, int* result) {
    if (version1 == nullptr || version2 == nullptr || result == nullptr) return E_INVALIDARG;
    std::wstring_view a(version1), b(version2);
    auto next = [](std::wstring_view& text) {
        unsigned long long value = 0;
        while (!text.empty() && text.front() >= L'0' && text.front() <= L'9') {
            value = value * 10 + static_cast<unsigned>(text.front() - L'0');
            text.remove_prefix(1);
        }
        // Anything else up to the next dot is not part of the number.
        auto dot = text.find(L'.');
        text.remove_prefix(dot == std::wstring_view::npos ? text.size() : dot + 1);
        return value;
    };
    *result = 0;
    while ((!a.empty() || !b.empty()) && *result == 0) {
        auto x = next(a), y = next(b);
        *result = x < y ? -1 : x > y ? 1 : 0;
    }
    return S_OK;
}
