#include "webview/win32/win32_application.hpp"

#include "platform/win32/wide_text.hpp"
#include "webview/win32/builtin_pages.hpp"
#include "webview/win32/page_command_bridge.hpp"
#include "webview/win32/web_view_requests.hpp"
#include "webview/win32/webview2_loader.hpp"

#include <shlwapi.h>

namespace vantrel::webview::win32 {

namespace {

using platform::narrow;
using platform::widen;

// A built-in page path ("index.html") is resolved against the shell's own origin.
std::string resolve_address(std::string_view url) {
    if (url.find(':') != std::string_view::npos) return std::string(url);
    std::string address(APP_ORIGIN);
    if (!url.starts_with('/')) address += '/';
    return address + std::string(url);
}

Error no_window() {
    return Error{"the window is gone"};
}

Error engine_error(const char* what, HRESULT result) {
    return Error{std::string(what) + " failed (" + hresult_text(result) + ")"};
}

PermissionKind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
            return PermissionKind::microphone;
        case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
            return PermissionKind::camera;
        default:
            return PermissionKind::other;
    }
}

// Adds an event handler to the web view that calls `member` on the window while it exists, and
// returns how to remove it again; nothing when the engine refused it.
template <typename HandlerInterface, typename Arguments>
std::function<void()> subscribe(ICoreWebView2* web_view, const IID& iid,
                                HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(HandlerInterface*,
                                                                                EventRegistrationToken*),
                                HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken),
                                std::function<HRESULT(Arguments*)> member) {
    auto handler = make_handler<HandlerInterface>(
        iid, [member = std::move(member)](ICoreWebView2*, Arguments* args) { return member(args); });
    EventRegistrationToken token{};
    if (FAILED((web_view->*add)(handler.get(), &token))) return {};
    return [view = ComPtr<ICoreWebView2>(web_view), remove, token] { (view.get()->*remove)(token); };
}

}  // namespace

Win32Window::Win32Window(Win32Application& app, const WindowSettings& settings)
    : app_(app),
      label_(settings.label),
      background_(settings.background),
      page_commands_(settings.page_commands),
      title_follows_document_(settings.title_follows_document),
      takes_drops_itself_(settings.webview_handles_drag_and_drop),
      new_window_handler_(settings.on_new_window),
      navigation_handler_(settings.on_navigation) {
    if (settings.initialization_script)
        initialization_scripts_.push_back(widen(*settings.initialization_script));
    if (settings.page_commands) initialization_scripts_.push_back(widen(page_command_bridge_script()));
}

Win32Window::~Win32Window() {
    *alive_ = false;
    close_engine();
    answer_.reset();  // a request still waiting for this window opens nothing
    frame_.reset();
}

Result<void> Win32Window::create_frame(const WindowSettings& settings) {
    auto* request = static_cast<NewWindowContext*>(settings.related_view);

    FrameWindow::Settings frame_settings;
    frame_settings.title = widen(settings.title);
    frame_settings.size = settings.size;
    frame_settings.minimum_size = settings.minimum_size;
    frame_settings.background = settings.background;
    frame_settings.decorated = settings.decorated;
    if (request && settings.keep_requested_position) frame_settings.position = requested_position(*request);
    auto frame = FrameWindow::create(frame_settings, *this);
    if (!frame) return std::unexpected(frame.error());
    frame_ = std::move(*frame);

    if (request) {
        // Made for a page's request: the request loads its own address once it has the web view.
        auto answer = NewWindowAnswer::take(*request);
        if (!answer) return std::unexpected(answer.error());
        answer_ = std::move(*answer);
        request->claimed_by = this;
    } else {
        address_ = resolve_address(settings.url);
        address_pending_ = true;
        // Shown at once in its background colour; the page follows when the engine is ready.
        frame_->show(settings.maximized);
    }
    return {};
}

Result<void> Win32Window::start_engine(ICoreWebView2Environment* environment) {
    environment_ = ComPtr<ICoreWebView2Environment>(environment);
    auto alive = alive_;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, alive](HRESULT result, ICoreWebView2Controller* controller) {
            if (*alive) {
                controller_created(result, controller);
            } else if (controller) {
                controller->Close();  // the window went while its web view was being made
            }
            return S_OK;
        });
    if (HRESULT result = environment->CreateCoreWebView2Controller(frame_->handle(), handler.get());
        FAILED(result))
        return std::unexpected(engine_error("CreateCoreWebView2Controller", result));
    return {};
}

void Win32Window::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        environment_.reset();
        if (answer_) {
            // A page window without its web view: the request opens nothing, and the window goes.
            answer_.reset();
            app_.forget_window(this);
            return;
        }
        app_.fail(environment_failure_message(FAILED(result) ? result : E_POINTER));
        return;
    }
    controller_ = ComPtr<ICoreWebView2Controller>(controller);
    if (HRESULT got = controller_->get_CoreWebView2(web_view_.put()); FAILED(got) || !web_view_) {
        close_engine();
        if (answer_) {
            answer_.reset();
            app_.forget_window(this);
        } else {
            app_.fail(environment_failure_message(FAILED(got) ? got : E_POINTER));
        }
        return;
    }
    layout_changed();
    update_web_view_visibility(::IsWindowVisible(frame_->handle()) != FALSE);
    if (auto controller2 = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        const COREWEBVIEW2_COLOR colour{background_.alpha, background_.red, background_.green,
                                        background_.blue};
        controller2->put_DefaultBackgroundColor(colour);
    }
    // Dropped data and files go to the page's own drag-and-drop events, unless the window is to
    // take them itself, in which case the page sees none.
    if (auto controller4 = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
        controller4->put_AllowExternalDrop(takes_drops_itself_ ? FALSE : TRUE);
    attach_engine_events();
    if (answer_) {
        const bool taken = answer_->hand_over(web_view_.get());
        answer_.reset();
        if (!taken) {
            // Nothing will load here: the window goes rather than stand empty.
            close_engine();
            app_.forget_window(this);
            return;
        }
        navigation_started_ = true;
        address_pending_ = false;
        frame_->show();
        return;
    }
    add_initialization_scripts();
}

void Win32Window::attach_engine_events() {
    auto alive = alive_;
    auto add = [this](std::function<void()> unsubscribe) {
        if (unsubscribe) unsubscribe_.push_back(std::move(unsubscribe));
    };
    // Every handler reaches this window only while it exists.
    auto guarded = [this, alive]<typename Arguments>(HRESULT (Win32Window::*member)(Arguments*)) {
        return std::function<HRESULT(Arguments*)>(
            [this, alive, member](Arguments* args) { return *alive ? (this->*member)(args) : S_OK; });
    };
    ICoreWebView2* view = web_view_.get();
    // The top-level document only: frames inside the page go where they like.
    add(subscribe<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs>(
        view, IID_ICoreWebView2NavigationStartingEventHandler, &ICoreWebView2::add_NavigationStarting,
        &ICoreWebView2::remove_NavigationStarting, guarded(&Win32Window::on_navigation_starting)));
    if (new_window_handler_)
        add(subscribe<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs>(
            view, IID_ICoreWebView2NewWindowRequestedEventHandler, &ICoreWebView2::add_NewWindowRequested,
            &ICoreWebView2::remove_NewWindowRequested, guarded(&Win32Window::on_new_window_requested)));
    add(subscribe<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2PermissionRequestedEventArgs>(
        view, IID_ICoreWebView2PermissionRequestedEventHandler, &ICoreWebView2::add_PermissionRequested,
        &ICoreWebView2::remove_PermissionRequested, guarded(&Win32Window::on_permission_requested)));
    if (page_commands_)
        add(subscribe<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>(
            view, IID_ICoreWebView2WebMessageReceivedEventHandler, &ICoreWebView2::add_WebMessageReceived,
            &ICoreWebView2::remove_WebMessageReceived, guarded(&Win32Window::on_web_message)));
    if (title_follows_document_)
        add(subscribe<ICoreWebView2DocumentTitleChangedEventHandler, IUnknown>(
            view, IID_ICoreWebView2DocumentTitleChangedEventHandler, &ICoreWebView2::add_DocumentTitleChanged,
            &ICoreWebView2::remove_DocumentTitleChanged, guarded(&Win32Window::on_document_title_changed)));
    add(subscribe<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2NavigationCompletedEventArgs>(
        view, IID_ICoreWebView2NavigationCompletedEventHandler, &ICoreWebView2::add_NavigationCompleted,
        &ICoreWebView2::remove_NavigationCompleted, guarded(&Win32Window::on_navigation_completed)));
    add(subscribe<ICoreWebView2SourceChangedEventHandler, ICoreWebView2SourceChangedEventArgs>(
        view, IID_ICoreWebView2SourceChangedEventHandler, &ICoreWebView2::add_SourceChanged,
        &ICoreWebView2::remove_SourceChanged, guarded(&Win32Window::on_source_changed)));
    add(subscribe<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs>(
        view, IID_ICoreWebView2ProcessFailedEventHandler, &ICoreWebView2::add_ProcessFailed,
        &ICoreWebView2::remove_ProcessFailed, guarded(&Win32Window::on_process_failed)));
    // The built-in pages, in every web view, like any other origin would be.
    const std::wstring filter = widen(APP_ORIGIN) + L"/*";
    if (SUCCEEDED(
            web_view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)))
        add(subscribe<ICoreWebView2WebResourceRequestedEventHandler,
                      ICoreWebView2WebResourceRequestedEventArgs>(
            view, IID_ICoreWebView2WebResourceRequestedEventHandler, &ICoreWebView2::add_WebResourceRequested,
            &ICoreWebView2::remove_WebResourceRequested, guarded(&Win32Window::on_web_resource_requested)));
}

void Win32Window::add_initialization_scripts() {
    // The first page loads once every script is in place, so that its first document runs them.
    scripts_being_added_ = initialization_scripts_.size();
    if (scripts_being_added_ == 0) {
        start_first_navigation();
        return;
    }
    auto alive = alive_;
    auto added = [this, alive] {
        if (*alive && scripts_being_added_ > 0 && --scripts_being_added_ == 0) start_first_navigation();
    };
    for (const auto& script : initialization_scripts_) {
        auto handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [added](HRESULT, LPCWSTR) {
                added();
                return S_OK;
            });
        if (FAILED(web_view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), handler.get()))) added();
    }
}

void Win32Window::start_first_navigation() {
    if (navigation_started_ || !web_view_) return;
    navigation_started_ = true;
    if (!address_.empty()) web_view_->Navigate(widen(address_).c_str());
}

void Win32Window::close_engine() {
    for (auto& unsubscribe : unsubscribe_) unsubscribe();
    unsubscribe_.clear();
    web_view_.reset();
    if (controller_) controller_->Close();
    controller_.reset();
    environment_.reset();
}

void Win32Window::update_web_view_visibility(bool visible) {
    // A hidden or minimized web view stops painting and lets the engine save its work.
    if (controller_) controller_->put_IsVisible(visible && !::IsIconic(frame_->handle()) ? TRUE : FALSE);
}

// ---- Engine events -------------------------------------------------------------------------------

HRESULT Win32Window::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    // Asked again for every redirect, so that where the page ends up is judged too.
    CoTaskString uri;
    if (FAILED(args->get_Uri(uri.put()))) return S_OK;
    if (navigation_handler_ && !navigation_handler_(NavigationRequest{narrow(uri.view())})) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    // The document shown stays until the new one replaces it (its source changes) or the load ends.
    document_on_its_way_out_ = true;
    return S_OK;
}

HRESULT Win32Window::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    CoTaskString uri;
    args->get_Uri(uri.put());
    NewWindowContext context;
    context.args = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>(args);
    context.opener_dpi = frame_ ? static_cast<UINT>(frame_->scale_factor() * USER_DEFAULT_SCREEN_DPI)
                                : USER_DEFAULT_SCREEN_DPI;
    NewWindowRequest request{uri.view().empty() ? std::string("about:blank") : narrow(uri.view()), &context};
    Window* created = new_window_handler_(request);
    // Anything but a window made for this request is a refusal: no window opens.
    if (!created || created != context.claimed_by) args->put_Handled(TRUE);
    return S_OK;
}

HRESULT Win32Window::on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    if (!permission_handler_) return S_OK;
    COREWEBVIEW2_PERMISSION_KIND kind{};
    if (HRESULT result = args->get_PermissionKind(&kind); FAILED(result)) return result;
    CoTaskString uri;
    if (HRESULT result = args->get_Uri(uri.put()); FAILED(result)) return result;
    auto answer =
        std::make_shared<PermissionAnswer>(app_, ComPtr<ICoreWebView2PermissionRequestedEventArgs>(args));
    // The request is held before the handler sees it: the question is asked after this event
    // returns, and a request that cannot wait for it is left to the engine without any question.
    if (HRESULT result = answer->defer(); FAILED(result)) {
        answer->leave_to_engine();
        return result;
    }
    PermissionRequest request{permission_kind(kind), narrow(uri.view()), answer};
    if (!permission_handler_(request)) answer->leave_to_engine();
    return S_OK;
}

HRESULT Win32Window::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoTaskString message;
    if (FAILED(args->TryGetWebMessageAsString(message.put()))) return S_OK;  // not the bridge's
    auto call = parse_bridge_message(narrow(message.view()));
    if (!call) return S_OK;
    // The sender's own document address: the handler decides by its origin.
    CoTaskString source;
    if (FAILED(args->get_Source(source.put()))) return S_OK;
    const std::string caller = narrow(source.view());
    auto reply = std::make_shared<BridgeReply>(app_, web_view_, call->id, caller);
    const auto& handler = app_.config().page_command;
    const std::string name = call->command;
    if (!handler || !handler(app_, PageCommandCall{name, caller, reply}))
        reply->reject("command " + name + " not found");
    return S_OK;
}

HRESULT Win32Window::on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskString uri;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())))
        return S_OK;
    const BuiltinResponse page = respond_with_builtin_page(app_.config().pages, narrow(uri.view()));
    ComPtr<IStream> body = ComPtr<IStream>::adopt(::SHCreateMemStream(
        reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
    if (!body) return E_OUTOFMEMORY;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (HRESULT result = environment_->CreateWebResourceResponse(
            body.get(), page.status, widen(page.reason).c_str(), widen(page.headers).c_str(), response.put());
        FAILED(result))
        return result;
    return args->put_Response(response.get());
}

HRESULT Win32Window::on_document_title_changed(IUnknown*) {
    CoTaskString title;
    if (SUCCEEDED(web_view_->get_DocumentTitle(title.put())) && !title.view().empty() && frame_)
        frame_->set_title(std::wstring(title.view()));
    return S_OK;
}

HRESULT Win32Window::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    // Whatever came of it, the engine's own address is the one to report from now on.
    address_pending_ = false;
    document_on_its_way_out_ = false;
    if (BOOL success = FALSE; SUCCEEDED(args->get_IsSuccess(&success)) && success) {
        WindowEvent loaded;
        dispatch(WindowEventKind::page_loaded, loaded);
    }
    if (first_document_loaded_) return S_OK;
    first_document_loaded_ = true;
    // Scripts asked for before there was a document run in the first one.
    for (auto scripts = std::exchange(waiting_scripts_, {}); const auto& script : scripts)
        (void)run_script(narrow(script));
    return S_OK;
}

HRESULT Win32Window::on_source_changed(ICoreWebView2SourceChangedEventArgs*) {
    address_pending_ = false;
    document_on_its_way_out_ = false;
    // Kept for a web view made again after the engine's browser process died, when this one can
    // no longer say.
    if (CoTaskString source; SUCCEEDED(web_view_->get_Source(source.put())) && !source.view().empty())
        address_ = narrow(source.view());
    return S_OK;
}

// ---- The frame's events --------------------------------------------------------------------------

bool Win32Window::close_requested() {
    if (!event_handler_) return true;
    WindowEvent event;
    event.kind = WindowEventKind::close_requested;
    event_handler_(*this, event);
    return !event.close_vetoed;
}

void Win32Window::activated() {
    // Found again by its label: the window may be gone by the time the post runs.
    app_.post([&app = app_, label = label_] {
        if (auto* window = static_cast<Win32Window*>(app.find_window(label))) window->report_focus_gained();
    });
}

void Win32Window::report_focus_gained() {
    if (!event_handler_) return;
    WindowEvent event;
    event.kind = WindowEventKind::focus_gained;
    event_handler_(*this, event);
}

void Win32Window::keyboard_focus_arrived() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void Win32Window::layout_changed() {
    if (!controller_ || !frame_) return;
    controller_->put_Bounds(frame_->web_view_bounds());
    controller_->NotifyParentWindowPositionChanged();
    update_web_view_visibility(::IsWindowVisible(frame_->handle()) != FALSE);
}

void Win32Window::visibility_changed(bool visible) {
    update_web_view_visibility(visible);
}

void Win32Window::destroyed() {
    close_engine();
    app_.forget_window(this);
}

// ---- Window operations -------------------------------------------------------------------------

void Win32Window::show() {
    if (frame_) frame_->show();
}
void Win32Window::hide() {
    if (frame_) frame_->hide();
}
void Win32Window::minimize() {
    if (frame_) frame_->minimize();
}
void Win32Window::unminimize() {
    if (frame_) frame_->unminimize();
}
void Win32Window::maximize() {
    if (frame_) frame_->maximize();
}
void Win32Window::unmaximize() {
    if (frame_) frame_->unmaximize();
}

void Win32Window::focus() {
    if (!frame_) return;
    frame_->focus();
    keyboard_focus_arrived();
}

Result<bool> Win32Window::is_maximized() {
    if (!native_handle()) return std::unexpected(no_window());
    return frame_->is_maximized();
}

Result<bool> Win32Window::is_minimized() {
    if (!native_handle()) return std::unexpected(no_window());
    return frame_->is_minimized();
}

Result<double> Win32Window::scale_factor() {
    if (!native_handle()) return std::unexpected(no_window());
    return frame_->scale_factor();
}

Result<Size> Win32Window::inner_size() {
    if (!native_handle()) return std::unexpected(no_window());
    return frame_->client_size();
}

Result<void> Win32Window::start_drag() {
    if (!frame_) return std::unexpected(no_window());
    return frame_->start_drag();
}

Result<void> Win32Window::set_overlay_icon(const Image* image) {
    if (!frame_) return std::unexpected(no_window());
    return frame_->set_overlay_icon(image);
}

Result<void> Win32Window::set_opacity(std::optional<std::uint8_t> alpha) {
    if (!frame_) return std::unexpected(no_window());
    return frame_->set_opacity(alpha);
}

Result<std::string> Win32Window::current_url() {
    // Asked for but not yet reported by the engine: the address on its way in.
    if (address_pending_ || !web_view_) {
        if (address_.empty()) return std::unexpected(Error{"the window has no address"});
        return address_;
    }
    CoTaskString source;
    if (HRESULT result = web_view_->get_Source(source.put()); FAILED(result))
        return std::unexpected(engine_error("get_Source", result));
    return narrow(source.view());
}

Result<std::string> Win32Window::document_url() {
    // The engine's source is its committed document; the shell's own navigate is on its way
    // before the engine even starts it.
    if (address_pending_ || document_on_its_way_out_)
        return std::unexpected(Error{"the window's document is being replaced"});
    if (!web_view_ || !first_document_loaded_) return std::unexpected(Error{"the window shows no document yet"});
    CoTaskString source;
    if (HRESULT result = web_view_->get_Source(source.put()); FAILED(result))
        return std::unexpected(engine_error("get_Source", result));
    return narrow(source.view());
}

Result<void> Win32Window::navigate(std::string_view url) {
    address_ = resolve_address(url);
    address_pending_ = true;
    if (!navigation_started_) return {};  // the first navigation takes it
    if (HRESULT result = web_view_->Navigate(widen(address_).c_str()); FAILED(result))
        return std::unexpected(engine_error("Navigate", result));
    return {};
}

Result<void> Win32Window::run_script(std::string_view script) {
    if (!web_view_ || !first_document_loaded_) {
        waiting_scripts_.push_back(widen(script));
        return {};
    }
    // The result is not wanted; the engine still needs somewhere to send it.
    auto ignore = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
    if (HRESULT result = web_view_->ExecuteScript(widen(script).c_str(), ignore.get()); FAILED(result))
        return std::unexpected(engine_error("ExecuteScript", result));
    return {};
}

}  // namespace vantrel::webview::win32
