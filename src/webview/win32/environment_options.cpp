#include "webview/win32/environment_options.hpp"

#include <atomic>
#include <utility>

namespace vantrel::webview::win32 {

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
public:
    explicit SchemeRegistration(CustomScheme scheme)
        : ComObject({&IID_ICoreWebView2CustomSchemeRegistration}), scheme_(std::move(scheme)) {}

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        return co_task_copy(scheme_.name, name);
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = scheme_.treat_as_secure ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
        scheme_.treat_as_secure = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (!count || !origins) return E_POINTER;
        *count = 0;
        *origins = nullptr;
        if (scheme_.allowed_origins.empty()) return S_OK;
        auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(scheme_.allowed_origins.size() * sizeof(LPWSTR)));
        if (!list) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < scheme_.allowed_origins.size(); ++i) {
            if (HRESULT result = co_task_copy(scheme_.allowed_origins[i], &list[i]); FAILED(result)) {
                for (std::size_t j = 0; j < i; ++j) ::CoTaskMemFree(list[j]);
                ::CoTaskMemFree(list);
                return result;
            }
        }
        *count = static_cast<UINT32>(scheme_.allowed_origins.size());
        *origins = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        if (count > 0 && !origins) return E_POINTER;
        std::vector<std::wstring> list;
        for (UINT32 i = 0; i < count; ++i) list.emplace_back(origins[i] ? origins[i] : L"");
        scheme_.allowed_origins = std::move(list);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = scheme_.has_authority ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
        scheme_.has_authority = value != FALSE;
        return S_OK;
    }

private:
    CustomScheme scheme_;
};
#pragma GCC diagnostic pop

// One object, two interfaces: the basic options and the scheme registrations. Deleted only by its
// own Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
public:
    EnvironmentOptions(std::wstring arguments, std::wstring target_version, std::vector<CustomScheme> schemes)
        : ComObject({&IID_ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions4}),
          arguments_(std::move(arguments)),
          target_version_(std::move(target_version)) {
        for (auto& scheme : schemes)
            schemes_.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
                new SchemeRegistration(std::move(scheme))));
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return co_task_copy(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        arguments_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return co_task_copy(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return co_task_copy(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        target_version_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = single_sign_on_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        single_sign_on_ = allow;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        if (!count || !registrations) return E_POINTER;
        *count = 0;
        *registrations = nullptr;
        if (schemes_.empty()) return S_OK;
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (!list) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < schemes_.size(); ++i) {
            list[i] = schemes_[i].get();
            list[i]->AddRef();  // the caller releases each
        }
        *count = static_cast<UINT32>(schemes_.size());
        *registrations = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
        if (count > 0 && !registrations) return E_POINTER;
        std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> list;
        for (UINT32 i = 0; i < count; ++i) list.emplace_back(registrations[i]);
        schemes_ = std::move(list);
        return S_OK;
    }

private:
    std::wstring arguments_;
    std::wstring language_;
    std::wstring target_version_;
    BOOL single_sign_on_ = FALSE;
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};
#pragma GCC diagnostic pop

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring additional_browser_arguments,
                                                                 std::wstring target_version,
                                                                 std::vector<CustomScheme> schemes) {
    return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(
        std::move(additional_browser_arguments), std::move(target_version), std::move(schemes)));
}

}  // namespace vantrel::webview::win32
