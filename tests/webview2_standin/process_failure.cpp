// The engine's processes failing, as a test asks. A render process that exits or hangs is told
// to the web view's ProcessFailed handlers; the engine then shows its error page in a new render
// process, and the web view stays usable. A browser process that exits takes the environment
// with it: each of its web views reports it through ProcessFailed, then the environment through
// BrowserProcessExited, and from then on the engine refuses every call on those objects (and on
// the environment) with ERROR_INVALID_STATE, as the engine does.
#include "webview2_standin/engine.hpp"
#include "webview2_standin/journal.hpp"

namespace vantrel::standin {

namespace {

class ProcessFailedArgs : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        if (kind == nullptr) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class BrowserProcessExitedArgs : public ComObject<ICoreWebView2BrowserProcessExitedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
        if (kind == nullptr) return E_POINTER;
        *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
        if (id == nullptr) return E_POINTER;
        *id = 0;
        return S_OK;
    }
};

const char* kind_name(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return "browser_exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return "render_exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            return "render_unresponsive";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
            return "frame_render_exited";
        default:
            return "other";
    }
}

}  // namespace

bool WebView::dead() const {
    return environment_->browser_gone();
}

void WebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    Record("process_failed").number("view", id_).text("kind", std::string_view(kind_name(kind))).write();
    auto args = make_object<ProcessFailedArgs>(kind);
    events_.raise<ICoreWebView2ProcessFailedEventHandler>(
        "ProcessFailed", [&](auto* handler) { handler->Invoke(this, args.Get()); });
}

void Controller::browser_gone() {
    closed_ = true;
    if (view_window_ != nullptr) ::DestroyWindow(view_window_);
    view_window_ = nullptr;
}

void Environment::browser_process_exited() {
    if (browser_gone_) return;
    browser_gone_ = true;
    Record("browser_process_exited").write();
    for (auto& view : views_of(*this)) {
        if (auto* controller = view->controller()) controller->browser_gone();
        forget_view(view->id());
        view->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    }
    ComPtr<Environment> self(this);
    post_to_engine_thread([self] {
        auto args = make_object<BrowserProcessExitedArgs>();
        self->events_.raise<ICoreWebView2BrowserProcessExitedEventHandler>(
            "BrowserProcessExited", [&](auto* handler) { handler->Invoke(self.Get(), args.Get()); });
    });
}

std::optional<std::string> fail_process(WebView& view, const std::string& kind) {
    if (kind == "browser_exited") {
        view.environment()->browser_process_exited();
        return std::nullopt;
    }
    static const std::pair<const char*, COREWEBVIEW2_PROCESS_FAILED_KIND> page_kinds[] = {
        {"render_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
        {"render_unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
        {"frame_render_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
    };
    for (const auto& [name, failed] : page_kinds) {
        if (kind == name) {
            view.process_failed(failed);
            return std::nullopt;
        }
    }
    return "process_failed needs a known kind";
}

}  // namespace vantrel::standin
