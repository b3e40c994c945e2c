#include "app/page_commands.hpp"

#include "supervision/server_control.hpp"
#include "supervision/startup_error.hpp"
#include "url/whatwg_url.hpp"

#include <memory>
#include <thread>

namespace vantrel {

namespace {

constexpr std::string_view STARTUP_ERROR_COMMAND = "startup_error";
constexpr std::string_view RESTART_SERVER_COMMAND = "restart_server";

// Runs the restart on a worker thread and settles the page's promise back on the UI thread.
void restart_in_background(webview::Application& app, std::shared_ptr<webview::PageCommandReply> reply,
                           const PageCommandServices& services) {
    auto work = [&app, reply, services]() mutable {
        std::expected<void, std::string> outcome;
        try {
            auto layout = services.resolve_layout();
            outcome = layout ? services.restart(*layout) : std::unexpected(layout.error());
        } catch (const std::exception& error) {
            outcome = std::unexpected(std::string("The restart failed: ") + error.what());
        }
        // The reply belongs to the UI thread, its last reference included: hand it over whole.
        app.post([reply = std::move(reply), outcome = std::move(outcome)] {
            if (outcome)
                reply->resolve_null();
            else
                reply->reject(outcome.error());
        });
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        reply->reject(std::string("The restart could not start: ") + error.what());
    }
}

}  // namespace

PageCommandServices PageCommandServices::real() {
    return {
        .resolve_layout = [] { return resolve_install_layout(false); },
        .restart = [](const InstallLayout& layout) { return restart_local_server(layout); },
    };
}

bool handle_page_command(webview::Application& app, webview::PageCommandCall call) {
    return handle_page_command(app, std::move(call), PageCommandServices::real());
}

bool handle_page_command(webview::Application& app, webview::PageCommandCall call,
                         const PageCommandServices& services) {
    // Only the built-in loading page may ask: a server page, or anything it navigates to, may
    // neither restart the server nor read its start-up errors.
    if (!url::same_origin(call.caller_url, app.app_origin())) return false;
    if (call.name == STARTUP_ERROR_COMMAND) {
        call.reply->resolve_string(last_startup_error::get());
        return true;
    }
    if (call.name == RESTART_SERVER_COMMAND) {
        restart_in_background(app, std::move(call.reply), services);
        return true;
    }
    return false;
}

}  // namespace vantrel
