#include "windows/permission_prompt.hpp"

#include "windows/page_origin.hpp"
#include "windows/thread_failure.hpp"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace vantrel {

namespace {

// UI thread: asks, and answers the request; the question is modal to the main window when it is
// still there.
void ask_microphone_permission(webview::Application& app,
                               const std::shared_ptr<webview::PermissionDecision>& decision,
                               const std::string& owner_label) {
    webview::Window* owner = app.find_window(owner_label);
    if (app.ask_yes_no(owner, MICROPHONE_PROMPT_TEXT, MICROPHONE_PROMPT_CAPTION))
        decision->allow();
    else
        decision->deny();  // not kept: the next request asks again
}

}  // namespace

bool is_microphone_request_for_prompt(const webview::PermissionRequest& request) {
    return request.kind == webview::PermissionKind::microphone &&
           is_local_server_origin(request.requesting_url);
}

void attach_permission_handler(webview::Application& app, webview::Window& main_window) {
    // The owner is found again by its label when the question is asked, so that a window that is
    // gone by then is never used.
    std::string owner_label(main_window.label());
    main_window.set_permission_handler([&app, owner_label](const webview::PermissionRequest& request) {
        if (!is_microphone_request_for_prompt(request) || !request.decision) return false;
        // The handler returns before the user answers: a short-lived thread posts the question
        // back to the UI thread, so that it never runs inside the engine's signal. The request
        // moves along and is never held (nor released) off the UI thread once posted.
        try {
            std::thread([&app, decision = request.decision, owner_label]() mutable {
                app.post([&app, decision = std::move(decision), owner_label] {
                    ask_microphone_permission(app, decision, owner_label);
                });
            }).detach();
        } catch (const std::system_error&) {
            end_for_failed_thread();
        }
        return true;
    });
}

}  // namespace vantrel
