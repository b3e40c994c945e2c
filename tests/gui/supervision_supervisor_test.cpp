// The real supervisor driving a real window labelled "main" on the real loading page, against
// the demo server: where the window goes, what the page shows, what startup_error answers.
#include "app/page_commands.hpp"
#include "config/shell_config.hpp"
#include "gui/engine_driver.hpp"
#include "install/install_layout.hpp"
#include "supervision/probe.hpp"
#include "supervision/server_control.hpp"
#include "supervision/startup_error.hpp"
#include "supervision/supervisor.hpp"
#include "support/other_user_listener.hpp"
#include "support/temp_folder.hpp"
#include "windows/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::evaluate;
using test::spin_until;

// The supervisor's window operations, noted in order together with its probes and restarts,
// and passed on to the real main window.
class RecordingWindow final : public MainWindowTarget {
public:
    explicit RecordingWindow(webview::Application& app) : posted_(app) {}
    void navigate(std::string url) override {
        note("navigate " + url);
        posted_.navigate(std::move(url));
    }
    void run_script(std::string script) override {
        note("script " + script);
        posted_.run_script(std::move(script));
    }
    void note(std::string event) {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        events_.clear();
    }
    std::vector<std::string> scripts() const {
        std::vector<std::string> scripts;
        for (auto& event : events())
            if (event.starts_with("script ")) scripts.push_back(event.substr(7));
        return scripts;
    }

private:
    PostedMainWindow posted_;
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

class Supervisor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(probe_server()) << "something already answers on 127.0.0.1:4317";
        last_startup_error::set("");
        // A source tree of the test's own, running the demo server, with its data inside.
        test::write_file(root / "src" / "server.js",
                         std::string("require(") + '"' + DEMO_SERVER_SCRIPT + '"' + ");\n");
        layout = {"node", root, root / ".local", false};
        // The restart button resolves the layout itself: let it find this tree too.
        ::setenv("VANTREL_HOME", root.c_str(), 1);

        // The shell's own main window: its navigations go through the shell's policy.
        auto settings = main_window_settings_for(test::test_application());
        settings.maximized = false;
        auto created = test::test_application().create_window(settings);
        ASSERT_TRUE(created.has_value());
        window = *created;
        ASSERT_TRUE(test::wait_for_document(*window));
        loading_page = evaluate(*window, "location.href");

        services = SupervisorServices::real();
        services.resolve_layout = [this] { return layout; };
        services.watch_interval = 500ms;
        auto probe = services.probe;
        services.probe = [this, probe] {
            ServerAnswer answer = probe();
            recorder.note(answer == ServerAnswer::ours ? "probe answered" : "probe failed");
            return answer;
        };
        auto restart = services.restart;
        services.restart = [this, restart](const InstallLayout& given) {
            recorder.note("restart");
            return restart(given);
        };
    }

    void TearDown() override {
        supervisor = {};  // stopped and joined
        for (const char* name : {"DEMO_START_DELAY_MS", "DEMO_EXIT_AT_START", "DEMO_HANG", "VANTREL_HOME"})
            ::unsetenv(name);
        stop_server(layout);
        if (window) test::close_window(*window);
        window = nullptr;
        recorder.clear();
        spin_until([] { return !probe_server(); }, 10s);
    }

    void start(std::optional<std::string> loading = std::nullopt) {
        supervisor = start_supervisor_thread(recorder, loading ? loading : loading_page, services);
    }

    std::string location() { return evaluate(*window, "location.href"); }
    std::string status() { return evaluate(*window, "document.getElementById('status').textContent"); }

    std::string server_address() {
        auto key = test::read_file(layout.data_dir / "window.key");
        return "http://127.0.0.1:4317/?window=" + key;
    }

    bool reaches(const std::string& address, std::chrono::milliseconds limit = 30s) {
        return spin_until([&] { return location() == address; }, limit);
    }

    std::size_t count(const std::string& event) {
        auto events = recorder.events();
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
    }

    test::TempFolder temp;
    fs::path root = temp.path();
    InstallLayout layout;
    webview::Window* window = nullptr;
    std::string loading_page;
    RecordingWindow recorder{test::test_application()};
    SupervisorServices services;
    std::jthread supervisor;
};

TEST_F(Supervisor, AHealthyStartGoesStraightToTheServerWithTheWindowKey) {
    start();
    ASSERT_TRUE(spin_until([&] { return fs::exists(layout.data_dir / "window.key"); }, 30s));
    const auto address = server_address();
    ASSERT_TRUE(reaches(address));
    EXPECT_EQ(count("navigate " + address), 1u);
    EXPECT_TRUE(recorder.scripts().empty());
    EXPECT_EQ(last_startup_error::get(), "");
}

TEST_F(Supervisor, AKilledServerGetsTheDownPageAndARestartInTheSameIteration) {
    start();
    ASSERT_TRUE(spin_until([&] { return fs::exists(layout.data_dir / "window.key"); }, 30s));
    ASSERT_TRUE(reaches(server_address()));
    const auto first_pid = read_server_pid(layout);
    ASSERT_TRUE(first_pid.has_value());

    // The next server takes a few seconds, long enough to read the page meanwhile.
    ::setenv("DEMO_START_DELAY_MS", "4000", 1);
    ::kill(static_cast<pid_t>(*first_pid), SIGKILL);

    const std::string down_page = loading_page + "?down=1";
    ASSERT_TRUE(reaches(down_page));
    EXPECT_TRUE(spin_until([&] { return status() == "Vantrel stopped. Starting it again…"; }, 5s));
    EXPECT_EQ(evaluate(*window, "document.getElementById('restart').hidden"), "false");

    // Back on the new server, with its new key.
    ASSERT_TRUE(spin_until(
        [&] {
            auto pid = read_server_pid(layout);
            return pid && pid != first_pid && probe_server();
        },
        30s));
    ASSERT_TRUE(reaches(server_address()));

    // The down page and the restart came from the fourth failed probe, with nothing between.
    auto events = recorder.events();
    auto down = std::find(events.begin(), events.end(), "navigate " + down_page);
    ASSERT_NE(down, events.end());
    ASSERT_NE(down + 1, events.end());
    EXPECT_EQ(*(down + 1), "restart");
    ASSERT_GE(down - events.begin(), 4);
    for (auto probe = down - 4; probe != down; ++probe) EXPECT_EQ(*probe, "probe failed");
    EXPECT_EQ(count("restart"), 1u);
}

TEST_F(Supervisor, AStoppedServerGetsTheBusyPageAndNoRestart) {
    start();
    ASSERT_TRUE(spin_until([&] { return fs::exists(layout.data_dir / "window.key"); }, 30s));
    const auto address = server_address();
    ASSERT_TRUE(reaches(address));
    const auto pid = read_server_pid(layout);
    ASSERT_TRUE(pid.has_value());

    // Accepts connections (the kernel does) but never answers: each probe waits out its limit.
    ::kill(static_cast<pid_t>(*pid), SIGSTOP);
    const std::string busy_page = loading_page + "?busy=1";
    bool busy_shown = reaches(busy_page, 60s);
    std::string busy_status = busy_shown ? status() : "";
    // Two more failed iterations while busy: still no restart, still the busy page.
    auto failures_then = count("probe failed");
    bool kept_failing = spin_until([&] { return count("probe failed") >= failures_then + 2; }, 30s);
    std::string location_then = location();
    ::kill(static_cast<pid_t>(*pid), SIGCONT);

    ASSERT_TRUE(busy_shown);
    EXPECT_EQ(busy_status,
              "Vantrel is busy. It opens again as soon as it answers; your agents keep working.");
    EXPECT_TRUE(kept_failing);
    EXPECT_EQ(count("restart"), 0u);
    EXPECT_EQ(location_then, busy_page);

    // Once it answers again the window goes back, to the same server.
    ASSERT_TRUE(reaches(address));
    EXPECT_EQ(read_server_pid(layout), pid);
}

// Each start-up failure: one showError call, the page shows the message, startup_error has it,
// and the supervisor ends.
TEST_F(Supervisor, StartUpFailuresAreShownOnceAndKeptForThePage) {
    const fs::path error_log = layout.data_dir / "server-error.log";
    const fs::path not_a_program = root / "node-not-executable";
    test::write_file(not_a_program, "not a program");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"no layout",
         [&] {
             services.resolve_layout = [&] {
                 return resolve_install_layout_in({root / "no-install", std::nullopt, root / "no-tree"},
                                                  true);
             };
         },
         "Vantrel files are missing. Reinstall Vantrel."},
        {"the launch fails",
         [&] {
             services.resolve_layout = [&] {
                 return InstallLayout{not_a_program, root, layout.data_dir, false};
             };
         },
         "Could not start Vantrel: Permission denied (os error 13)"},
        {"the server exits with error lines",
         [&] {
             ::setenv("DEMO_EXIT_AT_START",
                      "Error: one\nError: two\nError: three\nError: four\nError: five\nError: six", 1);
         },
         "Vantrel stopped while starting:\nError: three\nError: four\nError: five\nError: six"},
        {"the server never answers",
         [&] {
             ::setenv("DEMO_HANG", "1", 1);
             // The product waits 360 s; the same wait with a shorter limit shows the same message.
             services.wait_for_start = [](const InstallLayout& given, platform::Process& process) {
                 return wait_for_server_start(given, process, 6s);
             };
         },
         "Vantrel did not start. See " + error_log.string()},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!std::exchange(first, false)) {
            TearDown();
            SetUp();
        }
        c.arrange();
        start();
        const std::string expected_script = show_error_script(c.message);
        ASSERT_TRUE(spin_until([&] { return !recorder.scripts().empty(); }, 60s));
        // The thread ended after its report.
        supervisor.join();
        EXPECT_EQ(recorder.scripts(), std::vector<std::string>{expected_script});
        EXPECT_EQ(last_startup_error::get(), c.message);
        EXPECT_TRUE(spin_until([&] { return status() == c.message; }, 10s)) << status();
        EXPECT_EQ(evaluate(*window, "document.getElementById('status').className"), "error");
        EXPECT_EQ(
            test::evaluate_async(
                *window, "return await window.webkit.messageHandlers.vantrel.postMessage('startup_error');"),
            c.message);
    }
}

// Another user's program on the port, answering as a server would, with a window key left from an
// earlier run: the window stays on the loading page, which says why, also after its own poll found
// the program and after the restart button; the program is never sent the window, nor the key,
// and no server of ours is launched.
TEST_F(Supervisor, AnotherUsersProgramOnThePortNeverGetsTheWindowOrTheKey) {
    if (!test::OtherUsersListener::possible()) GTEST_SKIP() << "needs root to run a listener as another user";
    const std::string message(PORT_HELD_BY_ANOTHER_USER_MESSAGE);
    test::write_file(layout.data_dir / "window.key", "earlier-key");
    test::OtherUsersListener other(temp.path(), "127.0.0.1", 4317);

    start();
    ASSERT_TRUE(spin_until([&] { return status() == message; }, 30s)) << status();
    EXPECT_EQ(last_startup_error::get(), message);

    // The page's poll reaches the program every 2 s and tries to leave for it: held back each time.
    ASSERT_TRUE(spin_until([&] { return other.request_lines().size() >= 2; }, 20s));
    // The supervisor told the page once and sent the window nowhere.
    EXPECT_EQ(recorder.scripts(), std::vector<std::string>{show_error_script(message)});
    for (const auto& event : recorder.events()) EXPECT_FALSE(event.starts_with("navigate ")) << event;
    evaluate(*window, "document.getElementById('restart').click()");
    EXPECT_TRUE(spin_until(
        [&] { return status() == message && evaluate(*window, "document.getElementById('restart').disabled") == "false"; },
        30s))
        << status();
    ASSERT_TRUE(spin_until([&] { return other.request_lines().size() >= 4; }, 20s));
    EXPECT_EQ(location(), loading_page);
    // The page's poll, and its reach for the bare start page: the engine judges a top-level
    // navigation by its response, so that request goes out (and the engine's cache may ask ahead
    // for the files that page used before), but its answer is never shown and no request
    // carries a window key.
    const auto lines = other.request_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "GET /api/boot HTTP/1.1"), lines.end());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("window="), std::string::npos) << line;
        EXPECT_EQ(line.find("earlier-key"), std::string::npos) << line;
    }
    EXPECT_FALSE(fs::exists(layout.data_dir / "server-error.log"));  // nothing was launched
}

TEST_F(Supervisor, TheRestartButtonBringsUpTheServerAfterAStartUpFailure) {
    ::setenv("DEMO_EXIT_AT_START", "Error: not today", 1);
    start();
    ASSERT_TRUE(
        spin_until([&] { return status() == "Vantrel stopped while starting:\nError: not today"; }, 60s));
    supervisor.join();  // ended after its report
    ::unsetenv("DEMO_EXIT_AT_START");

    evaluate(*window, "document.getElementById('restart').click()");
    // The page command restarts the server off the UI thread; the page then leaves by itself.
    EXPECT_TRUE(reaches("http://127.0.0.1:4317/", 60s)) << status();
    EXPECT_EQ(last_startup_error::get(), "");
    EXPECT_TRUE(read_server_pid(layout).has_value());
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    vantrel::webview::ApplicationConfig config;
    config.application_id = "com.vantrel.desktop.tests.supervisor";
    config.pages = vantrel::shell_config().pages;
    config.page_command = [](vantrel::webview::Application& app, vantrel::webview::PageCommandCall call) {
        return vantrel::handle_page_command(app, std::move(call));
    };
    return vantrel::test::run_tests_in_application(argc, argv, config);
}
