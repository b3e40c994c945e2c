#include "windows/tray.hpp"

#include "config/exit_codes.hpp"
#include "config/shell_config.hpp"
#include "config/shell_identity.hpp"
#include "install/install_layout.hpp"
#include "install/server_contract.hpp"
#include "platform/platform.hpp"
#include "supervision/server_control.hpp"
#include "windows/navigation.hpp"
#include "windows/thread_failure.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

namespace vantrel {

namespace {

constexpr int QUIT_EXIT_CODE = 0;

bool move_pending(const InstallLayout& layout) {
    std::error_code error;
    // Only a file counts; a folder of that name does not.
    return std::filesystem::is_regular_file(layout.data_dir / server_contract::MOVE_PENDING_FILE, error);
}

void restart_in_background() {
    auto layout = resolve_install_layout(false);
    if (!layout) return;
    try {
        // Not joined: the menu returns at once; the restart keeps its own message for the page.
        std::thread([layout = std::move(*layout)] { (void)restart_local_server(layout); }).detach();
    } catch (const std::system_error&) {
        end_for_failed_thread();
    }
}

void quit(webview::Application& app, bool stop_always) {
    if (auto layout = resolve_install_layout(false); layout && (stop_always || move_pending(*layout)))
        stop_server(*layout);
    app.exit(QUIT_EXIT_CODE);
}

}  // namespace

std::expected<void, std::string> create_tray(webview::Application& app) {
    webview::TraySpec tray_spec;
    tray_spec.id = std::string(TRAY_ID);
    tray_spec.tooltip = std::string(PRODUCT_NAME);
    tray_spec.icon = app.default_window_icon();
    tray_spec.items = {
        {std::string(TRAY_OPEN), "Open Vantrel"},
        {std::string(TRAY_SOLID), "Make the window solid"},
        {std::string(TRAY_RESTART), "Restart Vantrel server"},
        {std::string(TRAY_QUIT), "Quit Vantrel window"},
        {std::string(TRAY_QUIT_ALL), "Quit Vantrel and stop agents"},
    };
    tray_spec.on_menu = [&app](std::string_view item_id) { handle_tray_menu(app, item_id); };
    tray_spec.on_event = [&app](webview::TrayEventKind event) { handle_tray_event(app, event); };
    auto created = app.create_tray(tray_spec);
    if (!created) return std::unexpected("could not create the tray icon: " + created.error().message);
    return {};
}

void handle_tray_menu(webview::Application& app, std::string_view item_id) {
    if (item_id == TRAY_OPEN) {
        show_main_window(app);
    } else if (item_id == TRAY_SOLID) {
        webview::Window* window = app.find_window(MAIN_WINDOW_LABEL);
        if (!window) return;
        make_window_solid(*window);
        show_main_window(app);
    } else if (item_id == TRAY_RESTART) {
        restart_in_background();
    } else if (item_id == TRAY_QUIT) {
        quit(app, false);
    } else if (item_id == TRAY_QUIT_ALL) {
        quit(app, true);
    }
}

void close_main_window(webview::Application& app, webview::Window& main_window) {
    if (!app.tray_shown()) {
        quit(app, false);
        return;
    }
    main_window.hide();
}

void handle_tray_event(webview::Application& app, webview::TrayEventKind event) {
    if (event == webview::TrayEventKind::left_click_up) show_main_window(app);
}

}  // namespace vantrel
