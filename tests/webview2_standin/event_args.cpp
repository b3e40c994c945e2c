#include "webview2_standin/event_args.hpp"

#include "webview2_standin/engine.hpp"
#include "webview2_standin/journal.hpp"

#include <shlwapi.h>

#include <cwctype>

namespace vantrel::standin {

namespace {

bool same_name(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

HRESULT answer(BOOL* out, bool value) {
    if (out == nullptr) return E_POINTER;
    *out = value ? TRUE : FALSE;
    return S_OK;
}

template <typename T>
HRESULT answer_value(T* out, T value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
}

template <typename Interface, typename Object>
HRESULT hand_out_object(const ComPtr<Object>& object, Interface** out) {
    if (out == nullptr) return E_POINTER;
    *out = object.Get();
    if (*out != nullptr) (*out)->AddRef();
    return S_OK;
}

HRESULT iterate(std::vector<std::pair<std::wstring, std::wstring>> entries,
                ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    if (iterator == nullptr) return E_POINTER;
    *iterator = make_object<HeaderIterator>(std::move(entries)).Detach();
    return S_OK;
}

std::wstring trimmed(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r'))
        text.remove_suffix(1);
    return std::wstring(text);
}

}  // namespace

HRESULT hand_out(std::wstring_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
}

// ---- Deferrals ---------------------------------------------------------------------------------

HRESULT Settlement::take_deferral(IUnknown* owner, ICoreWebView2Deferral** deferral) {
    if (deferral == nullptr) return E_POINTER;
    // Once settled, the event has gone on: a late deferral would hold nothing.
    if (pending_ == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ++pending_;
    *deferral = make_object<Deferral>(*this, owner).Detach();
    return S_OK;
}

void Settlement::release() {
    if (--pending_ == 0 && settled_) post_to_engine_thread(std::move(settled_));
}

HRESULT STDMETHODCALLTYPE Deferral::Complete() {
    if (completed_.exchange(true)) {
        Record("deferral_completed_twice").write();
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    settlement_.release();
    return S_OK;
}

// ---- Headers -------------------------------------------------------------------------------------

HeaderList HeaderList::parse(std::wstring_view lines) {
    HeaderList list;
    while (!lines.empty()) {
        auto end = lines.find(L'\n');
        std::wstring_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::wstring_view::npos ? lines.size() : end + 1);
        if (line.ends_with(L'\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        auto colon = line.find(L':');
        if (colon == std::wstring_view::npos) {
            list.append(trimmed(line), L"");
        } else {
            list.append(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        }
    }
    return list;
}

void HeaderList::set(const std::wstring& name, std::wstring value) {
    remove(name);
    append(name, std::move(value));
}

void HeaderList::remove(const std::wstring& name) {
    std::erase_if(entries_, [&](const auto& entry) { return same_name(entry.first, name); });
}

std::optional<std::wstring> HeaderList::first(const std::wstring& name) const {
    for (const auto& [key, value] : entries_)
        if (same_name(key, name)) return value;
    return std::nullopt;
}

std::vector<std::pair<std::wstring, std::wstring>> HeaderList::all(const std::wstring& name) const {
    std::vector<std::pair<std::wstring, std::wstring>> found;
    for (const auto& entry : entries_)
        if (same_name(entry.first, name)) found.push_back(entry);
    return found;
}

std::wstring HeaderList::text() const {
    std::wstring text;
    for (const auto& [name, value] : entries_) {
        if (!text.empty()) text += L"\r\n";
        text += name + L": " + value;
    }
    return text;
}

HRESULT STDMETHODCALLTYPE HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
    if (name == nullptr || value == nullptr) return E_POINTER;
    if (at_ >= entries_.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    HRESULT result = hand_out(entries_[at_].first, name);
    if (FAILED(result)) return result;
    return hand_out(entries_[at_].second, value);
}

HRESULT STDMETHODCALLTYPE HeaderIterator::get_HasCurrentHeader(BOOL* has) {
    return answer(has, at_ < entries_.size());
}

HRESULT STDMETHODCALLTYPE HeaderIterator::MoveNext(BOOL* has_next) {
    if (at_ < entries_.size()) ++at_;
    return answer(has_next, at_ < entries_.size());
}

HRESULT STDMETHODCALLTYPE RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    if (name == nullptr) return E_INVALIDARG;
    auto found = headers_.first(name);
    if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return hand_out(*found, value);
}

HRESULT STDMETHODCALLTYPE RequestHeaders::GetHeaders(LPCWSTR name,
                                                     ICoreWebView2HttpHeadersCollectionIterator** it) {
    if (name == nullptr) return E_INVALIDARG;
    return iterate(headers_.all(name), it);
}

HRESULT STDMETHODCALLTYPE RequestHeaders::Contains(LPCWSTR name, BOOL* contains) {
    if (name == nullptr) return E_INVALIDARG;
    return answer(contains, headers_.first(name).has_value());
}

HRESULT STDMETHODCALLTYPE RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    headers_.set(name, value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RequestHeaders::RemoveHeader(LPCWSTR name) {
    if (name == nullptr) return E_INVALIDARG;
    headers_.remove(name);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) {
    return iterate(headers_.entries(), it);
}

HRESULT STDMETHODCALLTYPE ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    headers_.append(name, value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ResponseHeaders::Contains(LPCWSTR name, BOOL* contains) {
    if (name == nullptr) return E_INVALIDARG;
    return answer(contains, headers_.first(name).has_value());
}

HRESULT STDMETHODCALLTYPE ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    if (name == nullptr) return E_INVALIDARG;
    auto found = headers_.first(name);
    if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return hand_out(*found, value);
}

HRESULT STDMETHODCALLTYPE ResponseHeaders::GetHeaders(LPCWSTR name,
                                                      ICoreWebView2HttpHeadersCollectionIterator** it) {
    if (name == nullptr) return E_INVALIDARG;
    return iterate(headers_.all(name), it);
}

HRESULT STDMETHODCALLTYPE ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) {
    return iterate(headers_.entries(), it);
}

// ---- Web resource request and response -----------------------------------------------------------

HRESULT STDMETHODCALLTYPE WebResourceRequest::put_Uri(LPCWSTR uri) {
    if (uri == nullptr) return E_INVALIDARG;
    uri_ = uri;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebResourceRequest::put_Method(LPCWSTR method) {
    if (method == nullptr) return E_INVALIDARG;
    method_ = method;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebResourceRequest::get_Content(IStream** content) {
    return hand_out_object(content_, content);
}

HRESULT STDMETHODCALLTYPE WebResourceRequest::put_Content(IStream* content) {
    content_ = content;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
    return hand_out_object(headers_, headers);
}

HRESULT STDMETHODCALLTYPE WebResourceResponse::get_Content(IStream** content) {
    return hand_out_object(content_, content);
}

HRESULT STDMETHODCALLTYPE WebResourceResponse::put_Content(IStream* content) {
    content_ = content;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebResourceResponse::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
    return hand_out_object(headers_, headers);
}

HRESULT STDMETHODCALLTYPE WebResourceResponse::get_StatusCode(int* status) {
    return answer_value(status, status_);
}

HRESULT STDMETHODCALLTYPE WebResourceResponse::put_StatusCode(int status) {
    status_ = status;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebResourceResponse::put_ReasonPhrase(LPCWSTR reason) {
    reason_ = reason != nullptr ? reason : L"";
    return S_OK;
}

ReadResponse read_response(ICoreWebView2WebResourceResponse* response) {
    ReadResponse read;
    response->get_StatusCode(&read.status);
    LPWSTR reason = nullptr;
    if (SUCCEEDED(response->get_ReasonPhrase(&reason)) && reason != nullptr) read.reason = reason;
    ::CoTaskMemFree(reason);

    ComPtr<ICoreWebView2HttpResponseHeaders> headers;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (SUCCEEDED(response->get_Headers(&headers)) && headers && SUCCEEDED(headers->GetIterator(&iterator)) &&
        iterator) {
        BOOL has = FALSE;
        while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
            LPWSTR name = nullptr;
            LPWSTR value = nullptr;
            if (SUCCEEDED(iterator->GetCurrentHeader(&name, &value))) {
                if (!read.headers.empty()) read.headers += L"\r\n";
                read.headers +=
                    std::wstring(name != nullptr ? name : L"") + L": " + (value != nullptr ? value : L"");
            }
            ::CoTaskMemFree(name);
            ::CoTaskMemFree(value);
            BOOL next = FALSE;
            if (FAILED(iterator->MoveNext(&next))) break;
        }
    }

    // The engine reads the stream from where it stands, as a network response would be read.
    ComPtr<IStream> content;
    if (SUCCEEDED(response->get_Content(&content)) && content) {
        char buffer[8192];
        ULONG got = 0;
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
            read.body.append(buffer, got);
    }
    return read;
}

HRESULT STDMETHODCALLTYPE WebResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
    return hand_out_object(request_, request);
}

HRESULT STDMETHODCALLTYPE
WebResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
    return hand_out_object(response_, response);
}

HRESULT STDMETHODCALLTYPE WebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
    if (settlement_.settled()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    response_ = response;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    return settlement_.take_deferral(static_cast<ICoreWebView2WebResourceRequestedEventArgs2*>(this),
                                     deferral);
}

HRESULT STDMETHODCALLTYPE
WebResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    return answer_value(context, context_);
}

HRESULT STDMETHODCALLTYPE
WebResourceRequestedArgs::get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) {
    return answer_value(kind, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
}

// ---- Navigation ------------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_IsUserInitiated(BOOL* value) {
    return answer(value, user_initiated_);
}
HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_IsRedirected(BOOL* value) {
    return answer(value, false);
}

HRESULT STDMETHODCALLTYPE
NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) {
    return hand_out_object(headers_, headers);
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_Cancel(BOOL* cancel) {
    return answer(cancel, cancel_);
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::put_Cancel(BOOL cancel) {
    cancel_ = cancel != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_NavigationId(UINT64* id) {
    return answer_value<UINT64>(id, navigation_id_);
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_AdditionalAllowedFrameAncestors(LPWSTR* value) {
    return hand_out(frame_ancestors_, value);
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::put_AdditionalAllowedFrameAncestors(LPCWSTR value) {
    frame_ancestors_ = value != nullptr ? value : L"";
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* kind) {
    return answer_value(kind, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
}

HRESULT STDMETHODCALLTYPE NavigationCompletedArgs::get_IsSuccess(BOOL* success) {
    return answer(success, success_);
}

HRESULT STDMETHODCALLTYPE NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    return answer_value(status, status_);
}

HRESULT STDMETHODCALLTYPE NavigationCompletedArgs::get_NavigationId(UINT64* id) {
    return answer_value<UINT64>(id, navigation_id_);
}
HRESULT STDMETHODCALLTYPE NavigationCompletedArgs::get_HttpStatusCode(int* status) {
    return answer_value(status, http_status_);
}

HRESULT STDMETHODCALLTYPE ContentLoadingArgs::get_IsErrorPage(BOOL* error_page) {
    return answer(error_page, false);
}
HRESULT STDMETHODCALLTYPE ContentLoadingArgs::get_NavigationId(UINT64* id) {
    return answer_value<UINT64>(id, navigation_id_);
}

HRESULT STDMETHODCALLTYPE SourceChangedArgs::get_IsNewDocument(BOOL* new_document) {
    return answer(new_document, true);
}

HRESULT STDMETHODCALLTYPE DomContentLoadedArgs::get_NavigationId(UINT64* id) {
    return answer_value<UINT64>(id, navigation_id_);
}

// ---- Web messages ----------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE WebMessageArgs::TryGetWebMessageAsString(LPWSTR* text) {
    if (text == nullptr) return E_POINTER;
    if (!text_) {
        *text = nullptr;
        return E_INVALIDARG;  // what the engine says when the page posted no string
    }
    return hand_out(*text_, text);
}

// ---- New windows -------------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE WindowFeatures::get_HasPosition(BOOL* value) {
    return answer(value, features_.position.has_value());
}
HRESULT STDMETHODCALLTYPE WindowFeatures::get_HasSize(BOOL* value) {
    return answer(value, features_.size.has_value());
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_Left(UINT32* value) {
    return answer_value<UINT32>(value, features_.position ? static_cast<UINT32>(features_.position->x) : 0);
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_Top(UINT32* value) {
    return answer_value<UINT32>(value, features_.position ? static_cast<UINT32>(features_.position->y) : 0);
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_Height(UINT32* value) {
    return answer_value<UINT32>(value, features_.size ? static_cast<UINT32>(features_.size->cy) : 0);
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_Width(UINT32* value) {
    return answer_value<UINT32>(value, features_.size ? static_cast<UINT32>(features_.size->cx) : 0);
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_ShouldDisplayMenuBar(BOOL* value) {
    return answer(value, true);
}
HRESULT STDMETHODCALLTYPE WindowFeatures::get_ShouldDisplayStatus(BOOL* value) {
    return answer(value, true);
}
HRESULT STDMETHODCALLTYPE WindowFeatures::get_ShouldDisplayToolbar(BOOL* value) {
    return answer(value, true);
}
HRESULT STDMETHODCALLTYPE WindowFeatures::get_ShouldDisplayScrollBars(BOOL* value) {
    return answer(value, true);
}

NewWindowRequestedArgs::NewWindowRequestedArgs(WebView& opener, std::wstring uri, std::wstring name,
                                               bool user_initiated, RequestedFeatures features)
    : opener_(opener),
      uri_(std::move(uri)),
      name_(std::move(name)),
      user_initiated_(user_initiated),
      features_(make_object<WindowFeatures>(features)) {}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::put_NewWindow(ICoreWebView2* new_window) {
    if (settlement_.settled()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Only a web view of the opener's environment that has not been navigated yet can take the
    // request: the engine refuses any other.
    WebView* view = new_window != nullptr ? find_view(new_window) : nullptr;
    const char* refusal = nullptr;
    if (new_window == nullptr) {
        refusal = nullptr;
    } else if (view == nullptr) {
        refusal = "not a web view of this engine";
    } else if (view->environment() != opener_.environment()) {
        refusal = "another environment";
    } else if (view->navigated()) {
        refusal = "already navigated";
    }
    if (refusal != nullptr) {
        Record("new_window_refused")
            .number("view", opener_.id())
            .text("reason", std::string_view(refusal))
            .write();
        return E_INVALIDARG;
    }
    new_window_ = new_window;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::get_NewWindow(ICoreWebView2** new_window) {
    return hand_out_object(new_window_, new_window);
}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::put_Handled(BOOL handled) {
    handled_ = handled != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::get_Handled(BOOL* handled) {
    return answer(handled, handled_);
}
HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::get_IsUserInitiated(BOOL* value) {
    return answer(value, user_initiated_);
}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    return settlement_.take_deferral(static_cast<ICoreWebView2NewWindowRequestedEventArgs3*>(this), deferral);
}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::get_WindowFeatures(ICoreWebView2WindowFeatures** features) {
    return hand_out_object(features_, features);
}

WebView* NewWindowRequestedArgs::new_window() const {
    return new_window_ ? find_view(new_window_.Get()) : nullptr;
}

// ---- Permissions -------------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE PermissionRequestedArgs::get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) {
    return answer_value(kind, kind_);
}

HRESULT STDMETHODCALLTYPE PermissionRequestedArgs::get_IsUserInitiated(BOOL* value) {
    return answer(value, user_initiated_);
}

HRESULT STDMETHODCALLTYPE PermissionRequestedArgs::get_State(COREWEBVIEW2_PERMISSION_STATE* state) {
    return answer_value(state, state_.load());
}

HRESULT STDMETHODCALLTYPE PermissionRequestedArgs::put_State(COREWEBVIEW2_PERMISSION_STATE state) {
    if (settlement_.settled()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    state_ = state;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PermissionRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    return settlement_.take_deferral(static_cast<ICoreWebView2PermissionRequestedEventArgs3*>(this),
                                     deferral);
}

HRESULT STDMETHODCALLTYPE PermissionRequestedArgs::get_Handled(BOOL* handled) {
    return answer(handled, handled_);
}

HRESULT STDMETHODCALLTYPE PermissionRequestedArgs::put_Handled(BOOL handled) {
    handled_ = handled != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PermissionRequestedArgs::get_SavesInProfile(BOOL* saves) {
    return answer(saves, saves_in_profile_);
}

HRESULT STDMETHODCALLTYPE PermissionRequestedArgs::put_SavesInProfile(BOOL saves) {
    if (settlement_.settled()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    saves_in_profile_ = saves != FALSE;
    return S_OK;
}

}  // namespace vantrel::standin
