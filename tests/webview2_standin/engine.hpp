// The stand-in engine's objects: the environment, one controller and one web view per
// CreateCoreWebView2Controller, and the web view's settings. Like the engine, it does all of
// its work on the thread that created the environment and tells the module through the
// message loop, never from inside the call the module made.
#pragma once

#include "webview2_standin/com_object.hpp"
#include "webview2_standin/event_args.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::standin {

// What the engine answers on the objects of a browser process that has exited.
inline const HRESULT ENGINE_GONE = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Runs the task on the engine's thread, from its message loop. Any thread.
void post_to_engine_thread(std::function<void()> task);
// Creates the control window on the calling thread, which becomes the engine's thread.
bool start_engine_thread();

class Environment;
class Controller;

class Settings : public ComObject<ICoreWebView2Settings9> {
public:
    explicit Settings(int view);

#define VANTREL_STANDIN_FLAG(Name)                               \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
        return get_flag(#Name, value);                           \
    }                                                            \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
        return put_flag(#Name, value);                           \
    }
    VANTREL_STANDIN_FLAG(IsScriptEnabled)
    VANTREL_STANDIN_FLAG(IsWebMessageEnabled)
    VANTREL_STANDIN_FLAG(AreDefaultScriptDialogsEnabled)
    VANTREL_STANDIN_FLAG(IsStatusBarEnabled)
    VANTREL_STANDIN_FLAG(AreDevToolsEnabled)
    VANTREL_STANDIN_FLAG(AreDefaultContextMenusEnabled)
    VANTREL_STANDIN_FLAG(AreHostObjectsAllowed)
    VANTREL_STANDIN_FLAG(IsZoomControlEnabled)
    VANTREL_STANDIN_FLAG(IsBuiltInErrorPageEnabled)
    VANTREL_STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled)
    VANTREL_STANDIN_FLAG(IsPasswordAutosaveEnabled)
    VANTREL_STANDIN_FLAG(IsGeneralAutofillEnabled)
    VANTREL_STANDIN_FLAG(IsPinchZoomEnabled)
    VANTREL_STANDIN_FLAG(IsSwipeNavigationEnabled)
    VANTREL_STANDIN_FLAG(IsReputationCheckingRequired)
    VANTREL_STANDIN_FLAG(IsNonClientRegionSupportEnabled)
#undef VANTREL_STANDIN_FLAG
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) override;
    HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) override;

    bool flag(const std::string& name) const;

private:
    HRESULT get_flag(const char* name, BOOL* value);
    HRESULT put_flag(const char* name, BOOL value);
    int view_;
    std::map<std::string, bool> flags_;
    std::wstring user_agent_;
    COREWEBVIEW2_PDF_TOOLBAR_ITEMS pdf_items_ = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
};

struct ResourceFilter {
    std::wstring uri;  // with the wildcards * and ?
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources;
};

class WebView : public ComObject<ICoreWebView2_27> {
public:
    WebView(int id, Environment& environment);

    int id() const { return id_; }
    Environment* environment() const { return environment_.Get(); }
    bool navigated() const { return navigation_id_ != 0; }
    void set_controller(Controller* controller) { controller_ = controller; }
    Controller* controller() const { return controller_; }
    const std::wstring& source() const { return source_; }

    // What the engine does for a page: a navigation it starts itself, a title change, a message
    // from the page, a window.open, a permission request.
    void navigate_from_page(const std::wstring& uri, bool user_initiated);
    void change_title(const std::wstring& title);
    void receive_web_message(const std::wstring& source, const std::wstring& json,
                             const std::optional<std::wstring>& text);
    void request_new_window(const std::wstring& uri, const std::wstring& name, bool user_initiated,
                            RequestedFeatures features);
    void request_permission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user_initiated);
    void closed() { closed_ = true; }
    // One of the engine's processes behind the page failed (process_failure.cpp).
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // Its browser process is gone: the engine refuses every call on it from now on.
    bool dead() const;

    // ICoreWebView2 and later versions.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        return dead() ? ENGINE_GONE : hand_out(source_, uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override;
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE
    RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) override;
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return hand_out(title_, title); }
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;
    HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR* value) override { return hand_out(L"", value); }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* value) override;

protected:
    HRESULT add_handler(const char* event, IUnknown* handler, EventRegistrationToken* token) override {
        return events_.add(event, handler, token);
    }
    HRESULT remove_handler(const char* event, EventRegistrationToken token) override {
        return events_.remove(event, token);
    }

private:
    void start_navigation(std::wstring uri, bool user_initiated, const char* how);
    void navigation_starting(std::uint64_t navigation, std::wstring uri, bool user_initiated);
    void request_document(std::uint64_t navigation, std::wstring uri);
    void document_answered(std::uint64_t navigation, const std::wstring& uri, bool custom,
                           ICoreWebView2WebResourceResponse* response);
    void commit(std::uint64_t navigation, std::wstring uri, bool success, int http_status,
                COREWEBVIEW2_WEB_ERROR_STATUS error, const std::string& body);
    void complete(std::uint64_t navigation, bool success, int http_status,
                  COREWEBVIEW2_WEB_ERROR_STATUS error);
    const ResourceFilter* filter_for(const std::wstring& uri,
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
    bool current(std::uint64_t navigation) const { return navigation == navigation_id_ && !closed_; }

    int id_;
    ComPtr<Environment> environment_;
    Controller* controller_ = nullptr;
    ComPtr<Settings> settings_;
    EventTable events_;
    std::wstring source_ = L"about:blank";
    std::wstring title_ = L"about:blank";
    std::uint64_t navigation_id_ = 0;
    bool muted_ = false;
    bool closed_ = false;
    std::vector<ResourceFilter> filters_;
    std::map<std::wstring, std::wstring> document_scripts_;
    int next_script_ = 1;
};

class Controller : public ComObject<ICoreWebView2Controller4> {
public:
    Controller(ComPtr<WebView> view, HWND parent);
    ~Controller() override;

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
    HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override;
    HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override;
    HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override;
    HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override;

    COREWEBVIEW2_COLOR background() const { return background_; }
    // The browser process died: the web view's window goes and the controller refuses its calls.
    void browser_gone();

protected:
    HRESULT add_handler(const char* event, IUnknown* handler, EventRegistrationToken* token) override {
        return events_.add(event, handler, token);
    }
    HRESULT remove_handler(const char* event, EventRegistrationToken token) override {
        return events_.remove(event, token);
    }

private:
    void place_view_window();

    ComPtr<WebView> view_;
    HWND parent_;
    HWND view_window_ = nullptr;  // the web view's own child window, painted in the background colour
    EventTable events_;
    RECT bounds_{};
    bool visible_ = true;
    double zoom_ = 1.0;
    double rasterization_scale_ = 1.0;
    bool detect_scale_changes_ = true;
    COREWEBVIEW2_BOUNDS_MODE bounds_mode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
    bool allow_external_drop_ = true;
    COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
    bool closed_ = false;
};

struct SchemeRegistration {
    std::wstring name;
    bool treat_as_secure = false;
    bool has_authority = false;
    std::vector<std::wstring> allowed_origins;
};

class Environment : public ComObject<ICoreWebView2Environment14> {
public:
    explicit Environment(std::vector<SchemeRegistration> schemes)
        : events_("environment", 0), schemes_(std::move(schemes)) {}

    bool custom_scheme(const std::wstring& uri) const;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* content,
                                                       LPCWSTR headers,
                                                       ICoreWebView2WebResourceRequest** request) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
    HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* folder) override;

    // The browser process exits, as when it crashes or is killed: every web view of the
    // environment reports it, then the environment (process_failure.cpp).
    void browser_process_exited();
    bool browser_gone() const { return browser_gone_; }

protected:
    HRESULT add_handler(const char* event, IUnknown* handler, EventRegistrationToken* token) override {
        return events_.add(event, handler, token);
    }
    HRESULT remove_handler(const char* event, EventRegistrationToken token) override {
        return events_.remove(event, token);
    }

private:
    friend HRESULT create_environment(LPCWSTR, LPCWSTR, ICoreWebView2EnvironmentOptions*,
                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    EventTable events_;
    std::vector<SchemeRegistration> schemes_;
    std::wstring user_data_folder_;
    bool browser_gone_ = false;
};

// CreateCoreWebView2EnvironmentWithOptions.
HRESULT create_environment(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The web view with this id, or behind this pointer, while its controller is open.
WebView* find_view(int id);
WebView* find_view(ICoreWebView2* view);
// The open web views of an environment, in the order they were made.
std::vector<ComPtr<WebView>> views_of(const Environment& environment);
// Forgets an open web view (its controller closed or its browser process gone).
void forget_view(int id);

// A test's command to fail one of the engine's processes behind the view: "render_exited",
// "render_unresponsive", "frame_render_exited" or "browser_exited". The error text, or nothing.
std::optional<std::string> fail_process(WebView& view, const std::string& kind);

}  // namespace vantrel::standin
