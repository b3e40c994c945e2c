#include "webview2_standin/engine.hpp"

#include "webview2_standin/journal.hpp"
#include "webview2_standin/loopback_fetch.hpp"
#include "webview2_standin/protocol.hpp"
#include "webview2_standin/taskbar_recorder.hpp"

#include <algorithm>

namespace vantrel::standin {

namespace {

// The open web views by id; touched on the engine's thread only.
std::map<int, ComPtr<WebView>>& views() {
    static std::map<int, ComPtr<WebView>> open;
    return open;
}
int next_view_id = 1;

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

// Matches the filter's wildcards: * any run of characters, ? one character.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
    std::size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = t;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

// As the engine shows an address: an origin without a path gets "/".
std::wstring normalised(std::wstring uri) {
    auto authority = uri.find(L"://");
    if (authority != std::wstring::npos && uri.find_first_of(L"/?#", authority + 3) == std::wstring::npos)
        uri += L'/';
    return uri;
}

std::wstring scheme_of(const std::wstring& uri) {
    auto colon = uri.find(L':');
    return colon == std::wstring::npos ? std::wstring() : uri.substr(0, colon);
}

// The document's <title>, as the engine takes it; the address when there is none.
std::wstring document_title(const std::string& body, const std::wstring& uri) {
    std::string lower = body;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto open = lower.find("<title");
    if (open != std::string::npos) open = lower.find('>', open);
    auto close = open == std::string::npos ? std::string::npos : lower.find("</title>", open);
    if (close == std::string::npos) return uri;
    return utf16(body.substr(open + 1, close - open - 1));
}

std::string color_text(COREWEBVIEW2_COLOR color) {
    return std::to_string(color.A) + "," + std::to_string(color.R) + "," + std::to_string(color.G) + "," +
           std::to_string(color.B);
}

LRESULT CALLBACK view_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        auto* controller = reinterpret_cast<Controller*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        COREWEBVIEW2_COLOR color =
            controller != nullptr ? controller->background() : COREWEBVIEW2_COLOR{255, 255, 255, 255};
        HBRUSH brush = ::CreateSolidBrush(RGB(color.R, color.G, color.B));
        ::FillRect(dc, &paint.rcPaint, brush);
        ::DeleteObject(brush);
        ::EndPaint(window, &paint);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// ---- Event tables ------------------------------------------------------------------------------

HRESULT EventTable::add(const char* event, IUnknown* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = next_token_++;
    entries_.push_back({event, token->value, handler});
    Record("handler_added")
        .text("object", std::string_view(owner_))
        .number("view", view_)
        .text("name", std::string_view(event))
        .write();
    return S_OK;
}

HRESULT EventTable::remove(const char* event, EventRegistrationToken token) {
    std::erase_if(entries_,
                  [&](const Entry& entry) { return entry.event == event && entry.token == token.value; });
    Record("handler_removed")
        .text("object", std::string_view(owner_))
        .number("view", view_)
        .text("name", std::string_view(event))
        .write();
    return S_OK;
}

bool EventTable::has(const char* event) const {
    return std::ranges::any_of(entries_, [&](const Entry& entry) { return entry.event == event; });
}

std::vector<ComPtr<IUnknown>> EventTable::handlers_of(const char* event) const {
    std::vector<ComPtr<IUnknown>> handlers;
    for (const auto& entry : entries_)
        if (entry.event == event) handlers.push_back(entry.handler);
    return handlers;
}

// ---- Settings ------------------------------------------------------------------------------------

Settings::Settings(int view) : view_(view) {
    for (const char* on : {"IsScriptEnabled", "IsWebMessageEnabled", "AreDefaultScriptDialogsEnabled",
                           "IsStatusBarEnabled", "AreDevToolsEnabled", "AreDefaultContextMenusEnabled",
                           "AreHostObjectsAllowed", "IsZoomControlEnabled", "IsBuiltInErrorPageEnabled",
                           "AreBrowserAcceleratorKeysEnabled", "IsGeneralAutofillEnabled",
                           "IsPinchZoomEnabled", "IsSwipeNavigationEnabled", "IsReputationCheckingRequired"})
        flags_[on] = true;
    flags_["IsPasswordAutosaveEnabled"] = false;
    flags_["IsNonClientRegionSupportEnabled"] = false;
}

bool Settings::flag(const std::string& name) const {
    auto found = flags_.find(name);
    return found != flags_.end() && found->second;
}

HRESULT Settings::get_flag(const char* name, BOOL* value) {
    return answer(value, flag(name));
}

HRESULT Settings::put_flag(const char* name, BOOL value) {
    flags_[name] = value != FALSE;
    Record("setting")
        .number("view", view_)
        .text("name", std::string_view(name))
        .flag("value", value != FALSE)
        .write();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Settings::get_UserAgent(LPWSTR* value) {
    return hand_out(user_agent_, value);
}

HRESULT STDMETHODCALLTYPE Settings::put_UserAgent(LPCWSTR value) {
    user_agent_ = value != nullptr ? value : L"";
    Record("setting").number("view", view_).text("name", "UserAgent").text("value", user_agent_).write();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Settings::get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) {
    return answer_value(value, pdf_items_);
}

HRESULT STDMETHODCALLTYPE Settings::put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) {
    pdf_items_ = value;
    return S_OK;
}

// ---- Web view ------------------------------------------------------------------------------------

WebView::WebView(int id, Environment& environment)
    : id_(id), environment_(&environment), settings_(make_object<Settings>(id)), events_("webview", id) {}

HRESULT STDMETHODCALLTYPE WebView::get_Settings(ICoreWebView2Settings** settings) {
    if (settings == nullptr) return E_POINTER;
    *settings = settings_.Get();
    settings_->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::Navigate(LPCWSTR uri) {
    if (dead()) return ENGINE_GONE;
    if (uri == nullptr || *uri == L'\0') return E_INVALIDARG;
    start_navigation(uri, false, "Navigate");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::NavigateToString(LPCWSTR html) {
    if (html == nullptr) return E_INVALIDARG;
    Record("navigate_to_string").number("view", id_).text("html", html).write();
    start_navigation(L"about:blank", false, "NavigateToString");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::Reload() {
    if (dead()) return ENGINE_GONE;
    start_navigation(source_, false, "Reload");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::Stop() {
    Record("stop").number("view", id_).write();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (dead()) return ENGINE_GONE;
    if (script == nullptr) return E_INVALIDARG;
    std::wstring id = L"{document-script-" + std::to_wstring(next_script_++) + L"}";
    document_scripts_[id] = script;
    Record("document_script_added").number("view", id_).text("id", id).text("script", script).write();
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> completed(handler);
    if (completed) post_to_engine_thread([completed, id] { completed->Invoke(S_OK, id.c_str()); });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    if (id == nullptr) return E_INVALIDARG;
    document_scripts_.erase(id);
    Record("document_script_removed").number("view", id_).text("id", id).write();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::ExecuteScript(LPCWSTR script,
                                                 ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (dead()) return ENGINE_GONE;
    if (script == nullptr) return E_INVALIDARG;
    Record("script").number("view", id_).text("script", script).text("source", source_).write();
    // The stand-in runs no script: every script yields undefined, which the engine reports as null.
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> completed(handler);
    if (completed) post_to_engine_thread([completed] { completed->Invoke(S_OK, L"null"); });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::PostWebMessageAsJson(LPCWSTR json) {
    if (json == nullptr) return E_INVALIDARG;
    Record("posted_message").number("view", id_).text("json", json).text("source", source_).write();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::PostWebMessageAsString(LPCWSTR text) {
    if (text == nullptr) return E_INVALIDARG;
    Record("posted_message").number("view", id_).text("text", text).text("source", source_).write();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::get_BrowserProcessId(UINT32* id) {
    return answer_value<UINT32>(id, ::GetCurrentProcessId());
}

HRESULT STDMETHODCALLTYPE WebView::get_CanGoBack(BOOL* value) {
    return answer(value, false);
}
HRESULT STDMETHODCALLTYPE WebView::get_CanGoForward(BOOL* value) {
    return answer(value, false);
}
HRESULT STDMETHODCALLTYPE WebView::get_ContainsFullScreenElement(BOOL* value) {
    return answer(value, false);
}
HRESULT STDMETHODCALLTYPE WebView::get_IsMuted(BOOL* value) {
    return answer(value, muted_);
}

HRESULT STDMETHODCALLTYPE WebView::put_IsMuted(BOOL value) {
    muted_ = value != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::get_IsDocumentPlayingAudio(BOOL* value) {
    return answer(value, false);
}
HRESULT STDMETHODCALLTYPE WebView::get_IsSuspended(BOOL* value) {
    return answer(value, false);
}

HRESULT STDMETHODCALLTYPE WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    return AddWebResourceRequestedFilterWithRequestSourceKinds(
        uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
}

HRESULT STDMETHODCALLTYPE
WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    return RemoveWebResourceRequestedFilterWithRequestSourceKinds(
        uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
}

HRESULT STDMETHODCALLTYPE WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) {
    if (uri == nullptr) return E_INVALIDARG;
    filters_.push_back({uri, context, sources});
    Record("filter_added")
        .number("view", id_)
        .text("uri", uri)
        .number("context", context)
        .number("sources", sources)
        .write();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) {
    if (uri == nullptr) return E_INVALIDARG;
    auto found = std::ranges::find_if(filters_, [&](const ResourceFilter& filter) {
        return filter.uri == uri && filter.context == context && filter.sources == sources;
    });
    if (found == filters_.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    filters_.erase(found);
    Record("filter_removed").number("view", id_).text("uri", uri).write();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::get_Environment(ICoreWebView2Environment** environment) {
    if (environment == nullptr) return E_POINTER;
    *environment = environment_.Get();
    environment_->AddRef();
    return S_OK;
}

const ResourceFilter* WebView::filter_for(const std::wstring& uri,
                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    for (const auto& filter : filters_) {
        bool context_matches =
            filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context;
        bool from_document = (filter.sources & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) != 0;
        if (context_matches && from_document && wildcard_match(filter.uri, uri)) return &filter;
    }
    return nullptr;
}

void WebView::start_navigation(std::wstring uri, bool user_initiated, const char* how) {
    uri = normalised(std::move(uri));
    const std::uint64_t navigation = ++navigation_id_;
    Record("navigate")
        .number("view", id_)
        .text("uri", uri)
        .text("how", std::string_view(how))
        .number("navigation", static_cast<std::int64_t>(navigation))
        .write();
    ComPtr<WebView> self(this);
    post_to_engine_thread([self, navigation, uri, user_initiated] {
        self->navigation_starting(navigation, uri, user_initiated);
    });
}

void WebView::navigation_starting(std::uint64_t navigation, std::wstring uri, bool user_initiated) {
    if (!current(navigation)) return;
    auto args = make_object<NavigationStartingArgs>(uri, user_initiated, navigation);
    events_.raise<ICoreWebView2NavigationStartingEventHandler>(
        "NavigationStarting", [&](auto* handler) { handler->Invoke(this, args.Get()); });
    if (args->cancelled()) {
        Record("navigation_cancelled").number("view", id_).text("uri", uri).write();
        complete(navigation, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        return;
    }
    ComPtr<WebView> self(this);
    post_to_engine_thread([self, navigation, uri] { self->request_document(navigation, uri); });
}

void WebView::request_document(std::uint64_t navigation, std::wstring uri) {
    if (!current(navigation)) return;
    if (uri == L"about:blank") {
        commit(navigation, uri, true, 0, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "");
        return;
    }
    const bool custom = environment_->custom_scheme(uri);
    if (filter_for(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT) != nullptr &&
        events_.has("WebResourceRequested")) {
        HeaderList headers;
        headers.append(L"Accept", L"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        auto request = make_object<WebResourceRequest>(uri, L"GET", std::move(headers));
        auto args =
            make_object<WebResourceRequestedArgs>(request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
        ComPtr<WebView> self(this);
        // The document loads once every handler has returned and every deferral is complete.
        args->settlement().on_settled([self, args, navigation, uri, custom] {
            self->document_answered(navigation, uri, custom, args->response());
        });
        Record("web_resource_request").number("view", id_).text("uri", uri).write();
        events_.raise<ICoreWebView2WebResourceRequestedEventHandler>(
            "WebResourceRequested", [&](auto* handler) { handler->Invoke(this, args.Get()); });
        args->settlement().handlers_returned();
        return;
    }
    if (custom) {
        Record("navigation_failed")
            .number("view", id_)
            .text("uri", uri)
            .text("reason", "nothing serves this scheme")
            .write();
        commit(navigation, uri, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, "");
        return;
    }
    // A loopback http address is fetched for real: the page is what the server answered, an
    // error status fails the load, and so does a server that is not there.
    if (auto address = loopback_http_address(uri)) {
        ComPtr<WebView> self(this);
        fetch_in_background(std::move(*address), [self, navigation, uri](FetchedDocument document) {
            post_to_engine_thread([self, navigation, uri, document = std::move(document)] {
                if (!document.connected) {
                    Record("navigation_failed")
                        .number("view", self->id_)
                        .text("uri", uri)
                        .text("reason", "nothing answered")
                        .write();
                    self->commit(navigation, uri, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, "");
                    return;
                }
                self->commit(navigation, uri, document.status < 400, document.status,
                             COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, document.body);
            });
        });
        return;
    }
    // Any other network address: the stand-in fetches nothing; the page counts as loaded.
    commit(navigation, uri, true, 200, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "");
}

void WebView::document_answered(std::uint64_t navigation, const std::wstring& uri, bool custom,
                                ICoreWebView2WebResourceResponse* response) {
    if (response == nullptr) {
        Record("web_resource_unanswered").number("view", id_).text("uri", uri).write();
        // Unanswered, a network address goes to the network (which the stand-in does not reach);
        // a scheme of the module's own has nothing behind it.
        if (custom)
            commit(navigation, uri, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, "");
        else
            commit(navigation, uri, true, 200, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "");
        return;
    }
    auto read = read_response(response);
    Record("web_resource_response")
        .number("view", id_)
        .text("uri", uri)
        .number("status", read.status)
        .text("reason", read.reason)
        .text("headers", read.headers)
        .text("body", read.body)
        .write();
    const bool success = read.status >= 200 && read.status < 400;
    commit(navigation, uri, success, read.status,
           success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                   : COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE,
           read.body);
}

void WebView::commit(std::uint64_t navigation, std::wstring uri, bool success, int http_status,
                     COREWEBVIEW2_WEB_ERROR_STATUS error, const std::string& body) {
    if (!current(navigation)) return;
    const bool moved = source_ != uri;
    source_ = uri;
    if (moved) {
        auto source_args = make_object<SourceChangedArgs>();
        events_.raise<ICoreWebView2SourceChangedEventHandler>(
            "SourceChanged", [&](auto* handler) { handler->Invoke(this, source_args.Get()); });
    }
    events_.raise<ICoreWebView2HistoryChangedEventHandler>(
        "HistoryChanged", [&](auto* handler) { handler->Invoke(this, nullptr); });
    auto loading = make_object<ContentLoadingArgs>(navigation);
    events_.raise<ICoreWebView2ContentLoadingEventHandler>(
        "ContentLoading", [&](auto* handler) { handler->Invoke(this, loading.Get()); });
    auto title = document_title(body, uri);
    if (title != title_) change_title(title);
    auto loaded = make_object<DomContentLoadedArgs>(navigation);
    events_.raise<ICoreWebView2DOMContentLoadedEventHandler>(
        "DOMContentLoaded", [&](auto* handler) { handler->Invoke(this, loaded.Get()); });
    complete(navigation, success, http_status, error);
}

void WebView::complete(std::uint64_t navigation, bool success, int http_status,
                       COREWEBVIEW2_WEB_ERROR_STATUS error) {
    auto args = make_object<NavigationCompletedArgs>(success, error, navigation, http_status);
    events_.raise<ICoreWebView2NavigationCompletedEventHandler>(
        "NavigationCompleted", [&](auto* handler) { handler->Invoke(this, args.Get()); });
    Record("navigation_completed")
        .number("view", id_)
        .text("uri", source_)
        .flag("success", success)
        .number("http_status", http_status)
        .number("navigation", static_cast<std::int64_t>(navigation))
        .write();
}

void WebView::navigate_from_page(const std::wstring& uri, bool user_initiated) {
    start_navigation(uri, user_initiated, "page");
}

void WebView::change_title(const std::wstring& title) {
    title_ = title;
    events_.raise<ICoreWebView2DocumentTitleChangedEventHandler>(
        "DocumentTitleChanged", [&](auto* handler) { handler->Invoke(this, nullptr); });
}

void WebView::receive_web_message(const std::wstring& source, const std::wstring& json,
                                  const std::optional<std::wstring>& text) {
    // The engine delivers nothing while messages are off in the settings.
    if (!settings_->flag("IsWebMessageEnabled")) {
        Record("web_message_dropped").number("view", id_).write();
        return;
    }
    auto args = make_object<WebMessageArgs>(source, json, text);
    events_.raise<ICoreWebView2WebMessageReceivedEventHandler>(
        "WebMessageReceived", [&](auto* handler) { handler->Invoke(this, args.Get()); });
}

void WebView::request_new_window(const std::wstring& uri, const std::wstring& name, bool user_initiated,
                                 RequestedFeatures features) {
    auto args = make_object<NewWindowRequestedArgs>(*this, uri, name, user_initiated, features);
    ComPtr<WebView> self(this);
    args->settlement().on_settled([self, args, user_initiated] {
        WebView* opened = args->new_window();
        const char* answer = opened != nullptr ? "new_window"
                             : args->handled() ? "refused"
                                               : "engine_default";
        Record("new_window_answer")
            .number("view", self->id_)
            .text("uri", args->uri())
            .text("answer", std::string_view(answer))
            .number("new_view", opened != nullptr ? opened->id() : 0)
            .write();
        // The request then loads its address into the window it was given.
        if (opened != nullptr) opened->start_navigation(args->uri(), user_initiated, "new_window");
    });
    events_.raise<ICoreWebView2NewWindowRequestedEventHandler>(
        "NewWindowRequested", [&](auto* handler) { handler->Invoke(this, args.Get()); });
    args->settlement().handlers_returned();
}

void WebView::request_permission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind,
                                 bool user_initiated) {
    auto args = make_object<PermissionRequestedArgs>(uri, kind, user_initiated);
    ComPtr<WebView> self(this);
    args->settlement().on_settled([self, args] {
        const auto state = args->state();
        const char* answer = state == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allow"
                             : state == COREWEBVIEW2_PERMISSION_STATE_DENY ? "deny"
                                                                           : "default";
        Record("permission_answer")
            .number("view", self->id_)
            .text("uri", args->uri())
            .number("kind", args->kind())
            .text("state", std::string_view(answer))
            .flag("saves_in_profile", args->saves_in_profile())
            .flag("handled", args->handled())
            .write();
    });
    events_.raise<ICoreWebView2PermissionRequestedEventHandler>(
        "PermissionRequested", [&](auto* handler) { handler->Invoke(this, args.Get()); });
    args->settlement().handlers_returned();
}

// ---- Controller ------------------------------------------------------------------------------------

Controller::Controller(ComPtr<WebView> view, HWND parent)
    : view_(std::move(view)), parent_(parent), events_("controller", view_->id()) {
    static const ATOM registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = view_window_procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = VIEW_WINDOW_CLASS;
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        return ::RegisterClassExW(&window_class);
    }();
    (void)registered;
    view_window_ = ::CreateWindowExW(0, VIEW_WINDOW_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                     0, 0, parent_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (view_window_ != nullptr)
        ::SetWindowLongPtrW(view_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    view_->set_controller(this);
}

Controller::~Controller() {
    if (view_window_ != nullptr) ::DestroyWindow(view_window_);
}

void Controller::place_view_window() {
    if (view_window_ == nullptr) return;
    ::SetWindowPos(view_window_, nullptr, bounds_.left, bounds_.top, bounds_.right - bounds_.left,
                   bounds_.bottom - bounds_.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(view_window_, visible_ ? SW_SHOWNA : SW_HIDE);
    ::InvalidateRect(view_window_, nullptr, TRUE);
}

HRESULT STDMETHODCALLTYPE Controller::get_IsVisible(BOOL* visible) {
    return answer(visible, visible_);
}

HRESULT STDMETHODCALLTYPE Controller::put_IsVisible(BOOL visible) {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    visible_ = visible != FALSE;
    Record("controller_property")
        .number("view", view_->id())
        .text("name", "IsVisible")
        .flag("value", visible_)
        .write();
    place_view_window();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_Bounds(RECT* bounds) {
    return answer_value(bounds, bounds_);
}

HRESULT STDMETHODCALLTYPE Controller::put_Bounds(RECT bounds) {
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    bounds_ = bounds;
    Record("controller_property")
        .number("view", view_->id())
        .text("name", "Bounds")
        .text("value", std::to_string(bounds.left) + "," + std::to_string(bounds.top) + "," +
                           std::to_string(bounds.right) + "," + std::to_string(bounds.bottom))
        .write();
    place_view_window();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_ZoomFactor(double* zoom) {
    return answer_value(zoom, zoom_);
}

HRESULT STDMETHODCALLTYPE Controller::put_ZoomFactor(double zoom) {
    if (zoom <= 0) return E_INVALIDARG;
    zoom_ = zoom;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
    HRESULT result = put_Bounds(bounds);
    return FAILED(result) ? result : put_ZoomFactor(zoom);
}

HRESULT STDMETHODCALLTYPE Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    Record("move_focus").number("view", view_->id()).number("reason", reason).write();
    if (view_window_ != nullptr) ::SetFocus(view_window_);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_ParentWindow(HWND* parent) {
    return answer_value(parent, parent_);
}

HRESULT STDMETHODCALLTYPE Controller::put_ParentWindow(HWND parent) {
    parent_ = parent;
    if (view_window_ != nullptr) ::SetParent(view_window_, parent);
    Record("controller_property")
        .number("view", view_->id())
        .text("name", "ParentWindow")
        .window("value", parent)
        .write();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::NotifyParentWindowPositionChanged() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::Close() {
    if (closed_) return S_OK;
    closed_ = true;
    Record("controller_closed").number("view", view_->id()).write();
    if (view_window_ != nullptr) ::DestroyWindow(view_window_);
    view_window_ = nullptr;
    view_->closed();
    view_->set_controller(nullptr);
    forget_view(view_->id());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_CoreWebView2(ICoreWebView2** view) {
    if (view == nullptr) return E_POINTER;
    if (closed_) {
        *view = nullptr;
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    *view = view_.Get();
    view_->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
    return answer_value(color, background_);
}

HRESULT STDMETHODCALLTYPE Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
    // The engine takes only an opaque colour or a fully transparent one.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    background_ = color;
    Record("controller_property")
        .number("view", view_->id())
        .text("name", "DefaultBackgroundColor")
        .text("value", color_text(color))
        .write();
    if (view_window_ != nullptr) ::InvalidateRect(view_window_, nullptr, TRUE);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_RasterizationScale(double* scale) {
    return answer_value(scale, rasterization_scale_);
}

HRESULT STDMETHODCALLTYPE Controller::put_RasterizationScale(double scale) {
    if (scale <= 0) return E_INVALIDARG;
    rasterization_scale_ = scale;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_ShouldDetectMonitorScaleChanges(BOOL* value) {
    return answer(value, detect_scale_changes_);
}

HRESULT STDMETHODCALLTYPE Controller::put_ShouldDetectMonitorScaleChanges(BOOL value) {
    detect_scale_changes_ = value != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) {
    return answer_value(mode, bounds_mode_);
}

HRESULT STDMETHODCALLTYPE Controller::put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) {
    bounds_mode_ = mode;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_AllowExternalDrop(BOOL* value) {
    return answer(value, allow_external_drop_);
}

HRESULT STDMETHODCALLTYPE Controller::put_AllowExternalDrop(BOOL value) {
    allow_external_drop_ = value != FALSE;
    Record("controller_property")
        .number("view", view_->id())
        .text("name", "AllowExternalDrop")
        .flag("value", allow_external_drop_)
        .write();
    return S_OK;
}

// ---- Environment -------------------------------------------------------------------------------------

bool Environment::custom_scheme(const std::wstring& uri) const {
    auto scheme = scheme_of(uri);
    return std::ranges::any_of(schemes_, [&](const SchemeRegistration& registration) {
        return _wcsicmp(registration.name.c_str(), scheme.c_str()) == 0;
    });
}

HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (browser_gone_) return ENGINE_GONE;
    if (handler == nullptr) return E_POINTER;
    ComPtr<Environment> self(this);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> completed(handler);
    post_to_engine_thread([self, completed, parent] {
        if (!::IsWindow(parent)) {
            Record("controller_refused").window("parent_window", parent).write();
            completed->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
            return;
        }
        const int id = next_view_id++;
        auto view = make_object<WebView>(id, *self.Get());
        auto controller = make_object<Controller>(view, parent);
        views()[id] = view;
        Record("controller_created")
            .number("view", id)
            .window("parent_window", parent)
            .number("thread", ::GetCurrentThreadId())
            .write();
        completed->Invoke(S_OK, controller.Get());
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                       ICoreWebView2WebResourceResponse** response) {
    if (response == nullptr) return E_POINTER;
    *response = make_object<WebResourceResponse>(content, status, reason != nullptr ? reason : L"",
                                                 HeaderList::parse(headers != nullptr ? headers : L""))
                    .Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Environment::CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* content,
                                                                LPCWSTR headers,
                                                                ICoreWebView2WebResourceRequest** request) {
    if (request == nullptr) return E_POINTER;
    if (uri == nullptr || method == nullptr) return E_INVALIDARG;
    auto made =
        make_object<WebResourceRequest>(uri, method, HeaderList::parse(headers != nullptr ? headers : L""));
    made->put_Content(content);
    *request = made.Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Environment::get_BrowserVersionString(LPWSTR* version) {
    return hand_out(BROWSER_VERSION, version);
}
HRESULT STDMETHODCALLTYPE Environment::get_UserDataFolder(LPWSTR* folder) {
    return hand_out(user_data_folder_, folder);
}

WebView* find_view(int id) {
    auto found = views().find(id);
    return found == views().end() ? nullptr : found->second.Get();
}

std::vector<ComPtr<WebView>> views_of(const Environment& environment) {
    std::vector<ComPtr<WebView>> found;
    for (auto& [id, open] : views())
        if (open->environment() == &environment) found.push_back(open);
    return found;
}

void forget_view(int id) {
    views().erase(id);
}

WebView* find_view(ICoreWebView2* view) {
    for (auto& [id, open] : views())
        if (static_cast<ICoreWebView2*>(open.Get()) == view) return open.Get();
    return nullptr;
}

}  // namespace vantrel::standin
