// The arguments of the events that the stand-in raises, their deferrals, and the web resource
// request and response with their headers.
#pragma once

#include "webview2_standin/com_object.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::standin {

// A text the engine hands out: a copy in CoTaskMemAlloc'd memory that the caller frees.
HRESULT hand_out(std::wstring_view text, LPWSTR* out);

// An event whose handlers may take deferrals: it is settled once every handler has returned and
// every deferral taken has been completed, and then its continuation runs on the engine's
// thread.
class Settlement {
public:
    // What runs once the event is settled; set before the handlers are called.
    void on_settled(std::function<void()> settled) { settled_ = std::move(settled); }
    // A deferral that keeps `owner` (the event's arguments) alive until completed.
    HRESULT take_deferral(IUnknown* owner, ICoreWebView2Deferral** deferral);
    // The handlers have all returned.
    void handlers_returned() { release(); }
    bool settled() const { return pending_ == 0; }

private:
    friend class Deferral;
    void release();
    std::atomic<int> pending_{1};
    std::function<void()> settled_;
};

class Deferral : public ComObject<ICoreWebView2Deferral> {
public:
    Deferral(Settlement& settlement, IUnknown* owner) : settlement_(settlement), owner_(owner) {}
    HRESULT STDMETHODCALLTYPE Complete() override;

private:
    Settlement& settlement_;
    ComPtr<IUnknown> owner_;
    std::atomic<bool> completed_{false};
};

// Headers in the order given; names compared without regard to case, as HTTP does.
class HeaderList {
public:
    // "Name: value" lines separated by CR LF (or LF), as CreateWebResourceResponse takes them.
    static HeaderList parse(std::wstring_view lines);
    void append(std::wstring name, std::wstring value) {
        entries_.emplace_back(std::move(name), std::move(value));
    }
    void set(const std::wstring& name, std::wstring value);
    void remove(const std::wstring& name);
    std::optional<std::wstring> first(const std::wstring& name) const;
    std::vector<std::pair<std::wstring, std::wstring>> all(const std::wstring& name) const;
    const std::vector<std::pair<std::wstring, std::wstring>>& entries() const { return entries_; }
    // "Name: value" lines joined by CR LF.
    std::wstring text() const;

private:
    std::vector<std::pair<std::wstring, std::wstring>> entries_;
};

class HeaderIterator : public ComObject<ICoreWebView2HttpHeadersCollectionIterator> {
public:
    explicit HeaderIterator(std::vector<std::pair<std::wstring, std::wstring>> entries)
        : entries_(std::move(entries)) {}
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override;
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override;

private:
    std::vector<std::pair<std::wstring, std::wstring>> entries_;
    std::size_t at_ = 0;
};

class RequestHeaders : public ComObject<ICoreWebView2HttpRequestHeaders> {
public:
    explicit RequestHeaders(HeaderList headers) : headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                         ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
    const HeaderList& headers() const { return headers_; }

private:
    HeaderList headers_;
};

class ResponseHeaders : public ComObject<ICoreWebView2HttpResponseHeaders> {
public:
    explicit ResponseHeaders(HeaderList headers) : headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                         ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
    const HeaderList& headers() const { return headers_; }

private:
    HeaderList headers_;
};

class WebResourceRequest : public ComObject<ICoreWebView2WebResourceRequest> {
public:
    WebResourceRequest(std::wstring uri, std::wstring method, HeaderList headers)
        : uri_(std::move(uri)),
          method_(std::move(method)),
          headers_(make_object<RequestHeaders>(std::move(headers))) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return hand_out(method_, method); }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;
    const std::wstring& uri() const { return uri_; }

private:
    std::wstring uri_;
    std::wstring method_;
    ComPtr<IStream> content_;
    ComPtr<RequestHeaders> headers_;
};

class WebResourceResponse : public ComObject<ICoreWebView2WebResourceResponse> {
public:
    WebResourceResponse(IStream* content, int status, std::wstring reason, HeaderList headers)
        : content_(content),
          status_(status),
          reason_(std::move(reason)),
          headers_(make_object<ResponseHeaders>(std::move(headers))) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return hand_out(reason_, reason); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

private:
    ComPtr<IStream> content_;
    int status_;
    std::wstring reason_;
    ComPtr<ResponseHeaders> headers_;
};

// What a module answered to a web resource request, read out of whatever response object it
// handed over (ours or its own).
struct ReadResponse {
    int status = 0;
    std::wstring reason;
    std::wstring headers;  // "Name: value" lines joined by CR LF
    std::string body;      // the bytes of the content stream
};
ReadResponse read_response(ICoreWebView2WebResourceResponse* response);

class WebResourceRequestedArgs : public ComObject<ICoreWebView2WebResourceRequestedEventArgs2> {
public:
    WebResourceRequestedArgs(ComPtr<WebResourceRequest> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : request_(std::move(request)), context_(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;
    HRESULT STDMETHODCALLTYPE
    get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override;

    Settlement& settlement() { return settlement_; }
    ICoreWebView2WebResourceResponse* response() const { return response_.Get(); }

private:
    ComPtr<WebResourceRequest> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    ComPtr<ICoreWebView2WebResourceResponse> response_;
    Settlement settlement_;
};

class NavigationStartingArgs : public ComObject<ICoreWebView2NavigationStartingEventArgs3> {
public:
    NavigationStartingArgs(std::wstring uri, bool user_initiated, std::uint64_t navigation_id)
        : uri_(std::move(uri)),
          user_initiated_(user_initiated),
          navigation_id_(navigation_id),
          headers_(make_object<RequestHeaders>(HeaderList{})) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
    HRESULT STDMETHODCALLTYPE get_AdditionalAllowedFrameAncestors(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_AdditionalAllowedFrameAncestors(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* kind) override;
    bool cancelled() const { return cancel_; }

private:
    std::wstring uri_;
    bool user_initiated_;
    std::uint64_t navigation_id_;
    ComPtr<RequestHeaders> headers_;
    bool cancel_ = false;
    std::wstring frame_ancestors_;
};

class NavigationCompletedArgs : public ComObject<ICoreWebView2NavigationCompletedEventArgs2> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, std::uint64_t navigation_id,
                            int http_status)
        : success_(success), status_(status), navigation_id_(navigation_id), http_status_(http_status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override;

private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    std::uint64_t navigation_id_;
    int http_status_;
};

class ContentLoadingArgs : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
public:
    explicit ContentLoadingArgs(std::uint64_t navigation_id) : navigation_id_(navigation_id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

private:
    std::uint64_t navigation_id_;
};

class SourceChangedArgs : public ComObject<ICoreWebView2SourceChangedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* new_document) override;
};

class DomContentLoadedArgs : public ComObject<ICoreWebView2DOMContentLoadedEventArgs> {
public:
    explicit DomContentLoadedArgs(std::uint64_t navigation_id) : navigation_id_(navigation_id) {}
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

private:
    std::uint64_t navigation_id_;
};

class WebMessageArgs : public ComObject<ICoreWebView2WebMessageReceivedEventArgs2> {
public:
    // `json` is the message as JSON; `text` is set when the page posted a string.
    WebMessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
        : source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return hand_out(source_, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return hand_out(json_, json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

private:
    std::wstring source_;
    std::wstring json_;
    std::optional<std::wstring> text_;
};

struct RequestedFeatures {
    std::optional<POINT> position;
    std::optional<SIZE> size;
};

class WindowFeatures : public ComObject<ICoreWebView2WindowFeatures> {
public:
    explicit WindowFeatures(RequestedFeatures features) : features_(features) {}
    HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* value) override;

private:
    RequestedFeatures features_;
};

class WebView;

class NewWindowRequestedArgs : public ComObject<ICoreWebView2NewWindowRequestedEventArgs3> {
public:
    NewWindowRequestedArgs(WebView& opener, std::wstring uri, std::wstring name, bool user_initiated,
                           RequestedFeatures features);
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) override;
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override;
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return hand_out(name_, name); }

    Settlement& settlement() { return settlement_; }
    WebView* new_window() const;
    bool handled() const { return handled_; }
    const std::wstring& uri() const { return uri_; }

private:
    WebView& opener_;
    std::wstring uri_;
    std::wstring name_;
    bool user_initiated_;
    ComPtr<WindowFeatures> features_;
    ComPtr<ICoreWebView2> new_window_;
    bool handled_ = false;
    Settlement settlement_;
};

class PermissionRequestedArgs : public ComObject<ICoreWebView2PermissionRequestedEventArgs3> {
public:
    PermissionRequestedArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user_initiated)
        : uri_(std::move(uri)), kind_(kind), user_initiated_(user_initiated) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override;
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* saves) override;
    HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL saves) override;

    Settlement& settlement() { return settlement_; }
    COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }
    COREWEBVIEW2_PERMISSION_KIND kind() const { return kind_; }
    const std::wstring& uri() const { return uri_; }
    bool saves_in_profile() const { return saves_in_profile_; }
    bool handled() const { return handled_; }

private:
    std::wstring uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    bool user_initiated_;
    std::atomic<COREWEBVIEW2_PERMISSION_STATE> state_{COREWEBVIEW2_PERMISSION_STATE_DEFAULT};
    std::atomic<bool> saves_in_profile_{true};
    bool handled_ = false;
    Settlement settlement_;
};

}  // namespace vantrel::standin
