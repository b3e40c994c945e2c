#include "app/windowed_shell.hpp"

#include "app/page_commands.hpp"
#include "app/run_events.hpp"
#include "config/shell_config.hpp"
#include "config/shell_identity.hpp"
#include "app/webview_module.hpp"
#include "platform/platform.hpp"
#include "supervision/supervisor.hpp"
#include "windows/deep_links.hpp"
#include "windows/page_recovery.hpp"
#include "windows/navigation_policy.hpp"
#include "windows/permission_prompt.hpp"
#include "windows/tray.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vantrel {

namespace {

constexpr std::size_t CONFIGURATION_STACK_BYTES = 8 * 1024 * 1024;

// Ends the process with the code at once. The supervisor and restart threads, which nobody stops,
// may still post to the application or use the process's shared state: neither the application
// nor any static object is torn down. Only buffered output is written out first.
[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

[[noreturn]] void fail(std::string_view message) {
    platform::report_fatal_error(message);
    end_process(FATAL_EXIT_CODE);
}

// The setup step, on the UI thread once the event loop is ready. A failure to create the main
// window or the tray is fatal; the other steps go on past their own failures.
std::expected<void, std::string> setup_shell(webview::Application& app,
                                             const std::vector<std::string>& arguments) {
    // 1. The main window, on the loading page, with the gate for its new-window requests and
    //    the policy that keeps it on the shell's and the server's pages.
    auto created = app.create_window(main_window_settings_for(app));
    if (!created) return std::unexpected("could not create the main window: " + created.error().message);
    webview::Window& main_window = **created;

    // 2. The microphone prompt of the main window.
    attach_permission_handler(app, main_window);
    // 3. The tray icon and its menu (its failure is fatal).
    if (auto tray = create_tray(app); !tray) return tray;
    // 4. The main window's close and focus handling, and what becomes of it when its page's
    //    process dies.
    attach_main_window_event_handler(app, main_window, main_window_page_handler(app));

    // 5. The loading page's address, for the supervisor to send the window back to.
    std::optional<std::string> loading_page_url;
    if (auto url = main_window.current_url()) loading_page_url = std::move(*url);

    // 6. A deep link on our own command line, kept for the first server address.
    remember_startup_link(arguments);
    // 7. The supervisor thread.
    if (auto started = start_supervisor(app, std::move(loading_page_url)); !started) return started;
    return {};
}

}  // namespace

void run_application_to_the_end(std::unique_ptr<webview::Application> app,
                                const std::vector<std::string>& arguments) {
    auto code = app->run(arguments);
    if (!code) fail("error while running Vantrel: " + code.error());
    end_process(*code);
}

void run_windowed_shell(const std::vector<std::string>& arguments) {
    auto create_application = load_webview_module();
    if (!create_application) fail("Vantrel: " + create_application.error());

    webview::ApplicationConfig config;
    config.application_id = std::string(APPLICATION_ID);
    config.setup = [&arguments](webview::Application& app) { return setup_shell(app, arguments); };
    config.page_command = [](webview::Application& app, webview::PageCommandCall call) {
        return handle_page_command(app, std::move(call));
    };
    config.second_launch = handle_second_launch;
    // What "Quit Vantrel and stop agents" does: the installer is about to replace the server.
    config.quit_requested = [](webview::Application& app) { handle_tray_menu(app, TRAY_QUIT_ALL); };

    // The fixed configuration is built on a thread of its own with a large stack.
    struct Build {
        webview::ApplicationConfig* config;
    } build{&config};
    auto error = platform::run_on_thread_with_stack(
        CONFIGURATION_STACK_BYTES,
        [](void* context) {
            auto* target = static_cast<Build*>(context)->config;
            const ShellConfig& fixed = shell_config();
            target->pages = fixed.pages;
            target->window_icon_png = fixed.window_icon_png;
        },
        &build);
    if (error) fail("unable to create thread with 8MiB stack");

    std::unique_ptr<webview::Application> app((*create_application)(&config, webview::ABI_VERSION));
    if (!app) fail("error while running Vantrel: the window module could not create the application");
    run_application_to_the_end(std::move(app), arguments);
}

}  // namespace vantrel
