// The engine's requests that stay open past their event: a page's new-window request taken over
// by a window made for it, a permission request put to the user, and a page-command call waiting
// for its answer. Each is held with its deferral (or its web view) until it is answered; one that
// is dropped unanswered is answered the safe way (no window, denied, rejected).
//
// They belong to the UI thread; one that is let go elsewhere is finished there through a post.
#pragma once

#include "webview/webview.hpp"
#include "webview/win32/com_ptr.hpp"

#include <WebView2.h>

#include <memory>
#include <optional>
#include <string>

namespace vantrel::webview::win32 {

class Win32Application;
class Win32Window;

// A page's new-window request while the new-window handler runs (NewWindowRequest::opener).
struct NewWindowContext {
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args;
    UINT opener_dpi = USER_DEFAULT_SCREEN_DPI;
    Win32Window* claimed_by = nullptr;  // the window made for it
};

// Where the page asked the new window to be, in screen pixels; empty when it did not ask.
std::optional<Point> requested_position(const NewWindowContext& context);

class NewWindowAnswer {
public:
    // Holds the request open (its deferral) for a window that is still making its web view.
    static Result<std::unique_ptr<NewWindowAnswer>> take(const NewWindowContext& context);
    ~NewWindowAnswer();
    NewWindowAnswer(const NewWindowAnswer&) = delete;
    NewWindowAnswer& operator=(const NewWindowAnswer&) = delete;

    // The request opens its address in this web view (window.opener included); false when the
    // engine would not take it, and the request then opens nothing.
    bool hand_over(ICoreWebView2* web_view);
    // No window opens.
    void refuse();

private:
    NewWindowAnswer(ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args,
                    ComPtr<ICoreWebView2Deferral> deferral)
        : args_(std::move(args)), deferral_(std::move(deferral)) {}
    void complete();

    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args_;
    ComPtr<ICoreWebView2Deferral> deferral_;
};

class PermissionAnswer final : public PermissionDecision {
public:
    PermissionAnswer(Win32Application& app, ComPtr<ICoreWebView2PermissionRequestedEventArgs> args)
        : app_(app), args_(std::move(args)) {}
    ~PermissionAnswer() override;

    // Keeps the request open past its event; the engine's result of asking for the deferral.
    HRESULT defer();
    // The handler did not take it, or it could not be held: the engine's own default decides,
    // nothing of ours.
    void leave_to_engine();
    void allow() override;
    // Denied, and marked not to be kept in the browser profile.
    void deny() override;

private:
    void answer(COREWEBVIEW2_PERMISSION_STATE state);

    Win32Application& app_;
    ComPtr<ICoreWebView2PermissionRequestedEventArgs> args_;
    ComPtr<ICoreWebView2Deferral> deferral_;
    bool answered_ = false;
};

class BridgeReply final : public PageCommandReply {
public:
    // `caller_url` is the document that called; the answer goes only to a document of its origin.
    BridgeReply(Win32Application& app, ComPtr<ICoreWebView2> web_view, std::string id,
                std::string_view caller_url);
    ~BridgeReply() override;
    void resolve_string(std::string_view text) override;
    void resolve_null() override;
    void reject(std::string_view message) override;

private:
    void send(const std::string& json);

    Win32Application& app_;
    ComPtr<ICoreWebView2> web_view_;
    std::string id_;
    std::string caller_url_;
    bool settled_ = false;
};

}  // namespace vantrel::webview::win32
