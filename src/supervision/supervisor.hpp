// The supervisor: brings the local server up when the windowed shell starts, then watches it
// for the rest of the process's life, sending the main window to the server or back to the
// loading page and restarting the server on a schedule.
//
// It runs on a plain thread of its own. Window operations are posted to the UI thread and never
// awaited; nothing here runs on the UI thread.
#pragma once

#include "config/shell_config.hpp"
#include "install/install_layout.hpp"
#include "supervision/server_start.hpp"
#include "platform/platform.hpp"
#include "webview/webview.hpp"
#include "windows/script_literal.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace vantrel {

// What one watch iteration asks for, in this order: back to the server, to the loading page
// with a notice, a restart.
struct WatchActions {
    bool navigate_to_server = false;
    std::optional<LoadingMarker> show_loading_page;
    bool restart = false;

    bool operator==(const WatchActions&) const = default;
};

// The watch's decisions. Fed with each probe's result; asks whether the server's process is
// alive only when the answer matters (from the fourth failure on, while no restart runs).
class ServerWatch {
public:
    static constexpr std::uint32_t EPISODE_THRESHOLD = 4;
    static constexpr std::uint32_t GONE_RESTART_EVERY = 30;
    static constexpr std::uint32_t BUSY_RESTART_EVERY = 150;

    WatchActions on_probe(bool answered, bool restart_running, const std::function<bool()>& process_alive);

    std::uint32_t failed_probes() const { return failed_probes_; }
    bool on_loading_page() const { return on_loading_page_; }

private:
    std::uint32_t failed_probes_ = 0;
    bool on_loading_page_ = false;
};

// The main window as the supervisor sees it: operations are handed over, never awaited, and
// their failures are ignored.
class MainWindowTarget {
public:
    virtual ~MainWindowTarget() = default;
    virtual void navigate(std::string url) = 0;
    virtual void run_script(std::string script) = 0;
};

// The window labelled "main" of the application, reached through Application::post.
class PostedMainWindow final : public MainWindowTarget {
public:
    explicit PostedMainWindow(webview::Application& app) : app_(app) {}
    void navigate(std::string url) override;
    void run_script(std::string script) override;

private:
    webview::Application& app_;
};

// Everything the supervisor does to the world. real() gives the shell's own operations.
// The server-start operations (the layout in its start-up form) and the watch's own.
struct SupervisorServices : ServerStartServices {
    std::function<std::expected<void, std::string>(const InstallLayout&, platform::Process&)> wait_for_start;
    std::function<bool(const InstallLayout&)> process_alive;
    std::function<bool()> restart_running;
    std::function<std::string(const InstallLayout&)> server_page_url;
    // Waits between two probes of the watch; returns early when `stop` is requested.
    std::function<void(std::chrono::milliseconds, std::stop_token stop)> sleep;
    std::chrono::milliseconds watch_interval{2000};

    static SupervisorServices real();
};

// Sets last_startup_error to the message and shows it on the loading page with showError.
void report_startup_error(MainWindowTarget& window, const std::string& message);

// The thread body: the start step, then the watch. Returns after a start step that failed, or
// when `stop` is requested (tests only; the shell never stops it).
void supervise_server(MainWindowTarget& window, std::optional<std::string> loading_page_url,
                      const SupervisorServices& services, std::stop_token stop = {});

// Starts the shell's supervisor thread on the main window of `app`, not joined. The loading
// page's address is dropped when it does not parse as a URL. Fails only when no thread can be
// created.
std::expected<void, std::string> start_supervisor(webview::Application& app,
                                                  std::optional<std::string> loading_page_url);

// The same thread with other services and a window of the caller's, stopped and joined when the
// returned thread is destroyed. For tests.
std::jthread start_supervisor_thread(MainWindowTarget& window, std::optional<std::string> loading_page_url,
                                     SupervisorServices services);

}  // namespace vantrel
