#include "supervision/supervisor.hpp"

#include "config/shell_config.hpp"
#include "install/server_launch.hpp"
#include "supervision/server_control.hpp"
#include "supervision/startup_error.hpp"
#include "url/whatwg_url.hpp"
#include "windows/navigation.hpp"
#include "windows/script_literal.hpp"

#include <condition_variable>
#include <limits>
#include <mutex>

namespace vantrel {

// ---- Decisions ---------------------------------------------------------------------------------

WatchActions ServerWatch::on_probe(bool answered, bool restart_running,
                                   const std::function<bool()>& process_alive) {
    WatchActions actions;
    if (answered) {
        failed_probes_ = 0;
        actions.navigate_to_server = on_loading_page_;
        on_loading_page_ = false;
        return actions;
    }
    if (failed_probes_ < std::numeric_limits<std::uint32_t>::max()) ++failed_probes_;
    // Another thread's restart owns the server meanwhile: keep counting, decide nothing.
    if (failed_probes_ < EPISODE_THRESHOLD || restart_running) return actions;

    const bool alive = process_alive();
    if (!on_loading_page_) actions.show_loading_page = alive ? LoadingMarker::busy : LoadingMarker::down;
    if (alive)
        actions.restart = failed_probes_ % BUSY_RESTART_EVERY == 0;  // 150, 300, …
    else
        actions.restart = failed_probes_ == EPISODE_THRESHOLD || failed_probes_ % GONE_RESTART_EVERY == 0;
    on_loading_page_ = true;
    return actions;
}

// ---- The main window ---------------------------------------------------------------------------

void PostedMainWindow::navigate(std::string url) {
    app_.post([&app = app_, url = std::move(url)] {
        if (auto* window = app.find_window(MAIN_WINDOW_LABEL)) (void)window->navigate(url);
    });
}

void PostedMainWindow::run_script(std::string script) {
    app_.post([&app = app_, script = std::move(script)] {
        if (auto* window = app.find_window(MAIN_WINDOW_LABEL)) (void)window->run_script(script);
    });
}

void report_startup_error(MainWindowTarget& window, const std::string& message) {
    last_startup_error::set(message);
    window.run_script(show_error_script(message));
}

// ---- The thread body ---------------------------------------------------------------------------

namespace {

void sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock guard(lock);
    wake.wait_for(guard, stop, duration, [] { return false; });
}

// Brings the server up. The layout on success; on failure the user has been told.
std::optional<InstallLayout> start_step(MainWindowTarget& window, const SupervisorServices& services) {
    auto layout = services.resolve_layout();
    if (!layout) {
        report_startup_error(window, layout.error());
        return std::nullopt;
    }
    const InstallLayout& found = *layout;

    // A server that answers is kept, unless it is of another version than this shell. Another
    // user's program on the port is never taken for it, and ours could not listen there.
    auto answer = services.probe();
    if (answer == ServerAnswer::ours && services.outdated(found)) {
        auto restarted = services.restart(found);
        if (!restarted) {
            report_startup_error(window, restarted.error());
            return std::nullopt;
        }
        return found;
    }
    if (answer != ServerAnswer::not_ours) answer = services.probe();
    if (answer == ServerAnswer::not_ours) {
        report_startup_error(window, std::string(PORT_HELD_BY_ANOTHER_USER_MESSAGE));
        return std::nullopt;
    }
    if (answer == ServerAnswer::ours) return found;

    auto process = services.launch(found);
    if (!process) {
        report_startup_error(window, launch_failure_message(process.error()));
        return std::nullopt;
    }
    services.start_browser_install(found);
    auto started = services.wait_for_start(found, *process);
    // From here on the server is found only through runtime.lock.
    process->release();
    if (!started) {
        report_startup_error(window, started.error());
        return std::nullopt;
    }
    return found;
}

void watch(MainWindowTarget& window, const std::optional<std::string>& loading_page_url,
           const SupervisorServices& services, const InstallLayout& layout, std::stop_token stop) {
    window.navigate(services.server_page_url(layout));
    ServerWatch decisions;
    for (;;) {
        services.sleep(services.watch_interval, stop);
        if (stop.stop_requested()) return;
        // Another user's program on the port is no answer: the episode and the restarts go on
        // as for a server that is gone, and each restart says why it fails.
        const bool answered = services.probe() == ServerAnswer::ours;
        auto actions = decisions.on_probe(answered, services.restart_running(),
                                          [&] { return services.process_alive(layout); });
        if (actions.navigate_to_server) window.navigate(services.server_page_url(layout));
        if (actions.show_loading_page && loading_page_url)
            window.navigate(loading_page_with_marker(*loading_page_url, *actions.show_loading_page));
        if (actions.restart) {
            // The restart has stored its own message (all but the already-restarting refusal).
            auto restarted = services.restart(layout);
            if (!restarted) window.run_script(show_error_script(restarted.error()));
        }
    }
}

}  // namespace

SupervisorServices SupervisorServices::real() {
    SupervisorServices services;
    static_cast<ServerStartServices&>(services) = ServerStartServices::real(true);
    services.wait_for_start = [](const InstallLayout& layout, platform::Process& process) {
        return wait_for_server_start(layout, process, SERVER_START_LIMIT);
    };
    services.process_alive = [](const InstallLayout& layout) { return server_process_alive(layout); };
    services.restart_running = [] { return restart_in_progress.load(); };
    services.server_page_url = [](const InstallLayout& layout) { return vantrel::server_page_url(layout); };
    services.sleep = sleep_unless_stopped;
    return services;
}

void supervise_server(MainWindowTarget& window, std::optional<std::string> loading_page_url,
                      const SupervisorServices& services, std::stop_token stop) {
    auto layout = start_step(window, services);
    if (!layout || stop.stop_requested()) return;
    watch(window, loading_page_url, services, *layout, stop);
}

namespace {

std::optional<std::string> parsed_or_none(std::optional<std::string> url) {
    if (url && !url::parse(*url)) return std::nullopt;
    return url;
}

}  // namespace

std::expected<void, std::string> start_supervisor(webview::Application& app,
                                                  std::optional<std::string> loading_page_url) {
    try {
        std::thread([&app, url = parsed_or_none(std::move(loading_page_url))] {
            PostedMainWindow window(app);
            try {
                supervise_server(window, url, SupervisorServices::real());
            } catch (const std::exception& error) {
                // Nothing watches the server any more; the loading page can still restart it.
                report_startup_error(
                    window, std::string("Vantrel stopped watching its local server: ") + error.what());
            }
        }).detach();
    } catch (const std::system_error&) {
        return std::unexpected(std::string("failed to spawn thread"));
    }
    return {};
}

std::jthread start_supervisor_thread(MainWindowTarget& window, std::optional<std::string> loading_page_url,
                                     SupervisorServices services) {
    return std::jthread([&window, url = parsed_or_none(std::move(loading_page_url)),
                         services = std::move(services)](std::stop_token stop) {
        supervise_server(window, url, services, stop);
    });
}

}  // namespace vantrel
