#include "webview/win32/web_view_requests.hpp"

#include "platform/platform.hpp"
#include "platform/win32/wide_text.hpp"
#include "url/whatwg_url.hpp"
#include "webview/win32/page_command_bridge.hpp"
#include "webview/win32/win32_application.hpp"

namespace vantrel::webview::win32 {

namespace {

// An engine call on an answer that has nothing left to fall back on: it is said on standard
// error, so that a refused answer (a deferral completed twice, a call from the wrong thread)
// is never silent.
void check_engine_call(HRESULT result, std::string_view call) {
    if (SUCCEEDED(result)) return;
    (void)platform::write_standard_error("vantrel-window.dll: " + std::string(call) + " failed (" +
                                         hresult_text(result) + ")\n");
}

}  // namespace

// ---- New-window requests -----------------------------------------------------------------------

std::optional<Point> requested_position(const NewWindowContext& context) {
    ComPtr<ICoreWebView2WindowFeatures> features;
    BOOL has_position = FALSE;
    UINT32 left = 0, top = 0;
    if (!context.args || FAILED(context.args->get_WindowFeatures(features.put())) || !features ||
        FAILED(features->get_HasPosition(&has_position)) || !has_position ||
        FAILED(features->get_Left(&left)) || FAILED(features->get_Top(&top)))
        return std::nullopt;
    // The page gives CSS pixels of the screen it is on, which the opener's scale turns into
    // screen pixels.
    const auto scale = [&](UINT32 value) {
        return ::MulDiv(static_cast<int>(value), static_cast<int>(context.opener_dpi),
                        USER_DEFAULT_SCREEN_DPI);
    };
    return Point{scale(left), scale(top)};
}

Result<std::unique_ptr<NewWindowAnswer>> NewWindowAnswer::take(const NewWindowContext& context) {
    if (!context.args) return std::unexpected(Error{"the window was not asked for by a page"});
    ComPtr<ICoreWebView2Deferral> deferral;
    if (HRESULT result = context.args->GetDeferral(deferral.put()); FAILED(result) || !deferral)
        return std::unexpected(
            Error{"the page's request cannot wait for the window (" + hresult_text(result) + ")"});
    return std::unique_ptr<NewWindowAnswer>(new NewWindowAnswer(context.args, std::move(deferral)));
}

NewWindowAnswer::~NewWindowAnswer() {
    refuse();
}

bool NewWindowAnswer::hand_over(ICoreWebView2* web_view) {
    if (!args_) return false;
    if (FAILED(args_->put_NewWindow(web_view))) {
        refuse();
        return false;
    }
    complete();
    return true;
}

void NewWindowAnswer::refuse() {
    if (args_) complete();
}

void NewWindowAnswer::complete() {
    // Handled: the engine opens no window of its own; without a new web view, none at all.
    check_engine_call(args_->put_Handled(TRUE), "NewWindowRequested Handled");
    if (deferral_) check_engine_call(deferral_->Complete(), "NewWindowRequested deferral Complete");
    args_.reset();
    deferral_.reset();
}

// ---- Permission requests -----------------------------------------------------------------------

PermissionAnswer::~PermissionAnswer() {
    if (answered_ || !deferral_) return;
    if (app_.on_ui_thread()) {
        deny();
        return;
    }
    // The engine's objects live on the UI thread: the denial is given there.
    app_.post([args = args_, deferral = deferral_] {
        if (auto saving = args.query<ICoreWebView2PermissionRequestedEventArgs3>(
                IID_ICoreWebView2PermissionRequestedEventArgs3))
            check_engine_call(saving->put_SavesInProfile(FALSE), "PermissionRequested SavesInProfile");
        check_engine_call(args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY), "PermissionRequested State");
        check_engine_call(deferral->Complete(), "PermissionRequested deferral Complete");
    });
}

HRESULT PermissionAnswer::defer() {
    const HRESULT result = args_->GetDeferral(deferral_.put());
    if (FAILED(result)) deferral_.reset();
    return result;
}

void PermissionAnswer::leave_to_engine() {
    if (std::exchange(answered_, true)) return;
    // The state stays as the engine set it; a request held for the handler is let go.
    if (deferral_) check_engine_call(deferral_->Complete(), "PermissionRequested deferral Complete");
}

void PermissionAnswer::allow() {
    answer(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
}

void PermissionAnswer::deny() {
    if (answered_) return;
    // Not kept: the next request asks the user again.
    if (auto saving = args_.query<ICoreWebView2PermissionRequestedEventArgs3>(
            IID_ICoreWebView2PermissionRequestedEventArgs3))
        check_engine_call(saving->put_SavesInProfile(FALSE), "PermissionRequested SavesInProfile");
    answer(COREWEBVIEW2_PERMISSION_STATE_DENY);
}

void PermissionAnswer::answer(COREWEBVIEW2_PERMISSION_STATE state) {
    if (answered_) return;
    answered_ = true;
    // Each step's failure leaves the rest to do: the request is always completed.
    check_engine_call(args_->put_State(state), "PermissionRequested State");
    if (deferral_) check_engine_call(deferral_->Complete(), "PermissionRequested deferral Complete");
}

// ---- Page-command calls ------------------------------------------------------------------------

namespace {

void send_bridge_answer(const ComPtr<ICoreWebView2>& web_view, const std::string& caller_url,
                        const std::string& json) {
    if (!web_view) return;
    // Only to a document of the caller's origin: a page that has left for another origin by now
    // gets nothing meant for the one that asked.
    CoTaskString source;
    if (FAILED(web_view->get_Source(source.put())) ||
        !url::same_origin(platform::narrow(source.view()), caller_url))
        return;
    check_engine_call(web_view->PostWebMessageAsJson(platform::widen(json).c_str()), "PostWebMessageAsJson");
}

}  // namespace

BridgeReply::BridgeReply(Win32Application& app, ComPtr<ICoreWebView2> web_view, std::string id,
                         std::string_view caller_url)
    : app_(app), web_view_(std::move(web_view)), id_(std::move(id)), caller_url_(caller_url) {}

BridgeReply::~BridgeReply() {
    if (settled_) return;
    const std::string json = bridge_rejection(id_, "the shell dropped the command");
    if (app_.on_ui_thread()) {
        send(json);
        return;
    }
    app_.post([web_view = web_view_, caller = caller_url_, json] {
        send_bridge_answer(web_view, caller, json);
    });
}

void BridgeReply::resolve_string(std::string_view text) {
    if (!std::exchange(settled_, true)) send(bridge_resolution(id_, text));
}

void BridgeReply::resolve_null() {
    if (!std::exchange(settled_, true)) send(bridge_resolution(id_, std::nullopt));
}

void BridgeReply::reject(std::string_view message) {
    if (!std::exchange(settled_, true)) send(bridge_rejection(id_, message));
}

void BridgeReply::send(const std::string& json) {
    send_bridge_answer(web_view_, caller_url_, json);
}

}  // namespace vantrel::webview::win32
