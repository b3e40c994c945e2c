// Stopping, checking and restarting real server processes on the server's own port.
#include "app/page_commands.hpp"
#include "supervision/probe.hpp"
#include "supervision/server_control.hpp"
#include "supervision/startup_error.hpp"
#include "supervision/supervisor.hpp"
#include "support/child_processes.hpp"
#include "support/loopback_listener.hpp"
#include "support/polling.hpp"
#include "support/temp_folder.hpp"
#include "unit/supervision_fake_application.hpp"
#include "unit/windows_fakes.hpp"
#include "windows/tray.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <mutex>

namespace vantrel {
namespace {

using test::environment_with;
using test::spawn_request;
using test::wait_until;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

std::optional<platform::ProcessId> pid_in(const fs::path& file) {
    std::ifstream in(file);
    platform::ProcessId pid = 0;
    if (in >> pid) return pid;
    return std::nullopt;
}

// The state letter of /proc/<pid>/stat ("R", "S", "Z"…).
char process_state(platform::ProcessId pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

platform::Process spawn_or_fail(platform::SpawnRequest request) {
    auto process = platform::spawn(request);
    if (!process)
        throw std::runtime_error("cannot start " + request.program.string() + ": " +
                                 process.error().message());
    return std::move(*process);
}

class ServerProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(probe_server()) << "something already answers on 127.0.0.1:4317";
        fs::create_directories(layout.data_dir);
    }

    TempFolder folder;
    InstallLayout layout{"node", folder.path(), folder / ".local", false};
};

TEST_F(ServerProcesses, StopEndsTheWholeTreeAndFreesThePort) {
    // Started as the launch starts it: the layout's program, in its application folder.
    auto request =
        spawn_request("node", {SUPERVISION_TREE_SERVER},
                      environment_with({"VANTREL_DATA_DIR=" + layout.data_dir.string(), "PORT=4317"}), true);
    request.working_folder = layout.app_dir;
    auto server = spawn_or_fail(request);
    ASSERT_TRUE(wait_until([&] { return fs::exists(layout.data_dir / "grandchild.pid") && probe_server(); }));
    const auto server_pid = read_server_pid(layout);
    const auto child_pid = pid_in(layout.data_dir / "child.pid");
    const auto grandchild_pid = pid_in(layout.data_dir / "grandchild.pid");
    ASSERT_TRUE(server_pid && child_pid && grandchild_pid);
    ASSERT_EQ(*server_pid, server.id());
    ASSERT_TRUE(server_process_alive(layout));

    stop_server(layout);

    for (auto pid : {*server_pid, *child_pid, *grandchild_pid}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(platform::process_exists(pid));
    }
    EXPECT_FALSE(server_process_alive(layout));
    EXPECT_FALSE(probe_server());
    EXPECT_NO_THROW(test::LoopbackListener(4317, {}));          // the port is free again
    EXPECT_TRUE(fs::exists(layout.data_dir / "runtime.lock"));  // the server's file stays
    EXPECT_EQ(server.wait(), -SIGKILL);
}

// runtime.lock outlives its server, and its id may pass to any program. Only a process that runs
// the layout's node program in the layout's application folder, and that started before
// runtime.lock was last written, is the server: anything else is left alone, children and all.
TEST_F(ServerProcesses, OnlyTheLayoutsOwnServerIsStopped) {
    using Kind = test::ProgramWithChild::Kind;
    struct Case {
        const char* name;
        Kind kind;
        bool in_app_folder;
        bool lock_older_than_process;
        bool stopped;
    };
    const Case cases[] = {
        {"node in the application folder, started before the lock was written", Kind::node, true, false,
         true},
        {"node in another folder", Kind::node, false, false, false},
        {"node in the application folder, started after the lock was last written", Kind::node, true, true,
         false},
        {"another program in the application folder", Kind::shell, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder elsewhere;
        test::ProgramWithChild program(c.kind, c.in_app_folder ? layout.app_dir : elsewhere.path());
        const auto lock = layout.data_dir / "runtime.lock";
        write_file(lock, std::to_string(program.id()));
        if (c.lock_older_than_process) fs::last_write_time(lock, fs::last_write_time(lock) - 1h);
        // Liveness asks the same question: another program is no busy server.
        EXPECT_EQ(server_process_alive(layout), c.stopped);

        stop_server(layout);

        EXPECT_EQ(program.running(), !c.stopped);
        EXPECT_EQ(program.child_running(), !c.stopped);
        EXPECT_FALSE(server_process_alive(layout));
    }
}

// A wall-clock step while the server runs moves the lock's time and the process's start apart,
// one way or the other. The server that holds the port's listener stays ours either way; a process
// that does not, with the lock written "in the future" (the clock was set back since), cannot be
// placed in time and is not ours.
TEST_F(ServerProcesses, TheServerSurvivesAWallClockStepAndAnImpostorStillDoesNot) {
    struct Case {
        const char* name;
        bool listens;
        std::chrono::hours lock_moved;
        bool ours;
    };
    const Case cases[] = {
        {"the server, the clock stepped forward since it wrote the lock", true, -1h, true},
        {"the server, the clock set back since it wrote the lock", true, 1h, true},
        {"not the server, the clock set back since the lock was written", false, 1h, false},
    };
    const auto lock = layout.data_dir / "runtime.lock";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string code = c.listens ? "require('net').createServer((s) => s.end('HTTP/1.0 200 OK\\r\\n\\r\\n'))"
                                             ".listen(4317, '127.0.0.1');"
                                           : "setInterval(() => {}, 1 << 30);";
        auto request = spawn_request("node", {"-e", code}, std::nullopt, true);
        request.working_folder = layout.app_dir;
        auto program = spawn_or_fail(request);
        if (c.listens) {
            ASSERT_TRUE(wait_until([] { return probe_server(); }));
        }
        // Written after the start, then moved in time as a step of the clock would move it.
        write_file(lock, std::to_string(program.id()));
        fs::last_write_time(lock, fs::last_write_time(lock) + c.lock_moved);

        EXPECT_EQ(server_process_alive(layout), c.ours);
        stop_server(layout);
        EXPECT_EQ(program.has_exited(), c.ours);
        if (!c.ours) {
            ::kill(static_cast<pid_t>(program.id()), SIGKILL);
            (void)program.wait();
        }
        ASSERT_TRUE(wait_until([] { return !probe_server(); }));
    }
}

// The fault as it was seen: an unrelated node process with a child, its id in runtime.lock,
// survives a restart and the tray's "quit-all" (the background start has its own test).
TEST_F(ServerProcesses, AnUnrelatedNodeProcessSurvivesARestartAndQuitAll) {
    write_file(folder / "src" / "server.js",
               std::string("require(") + '"' + DEMO_SERVER_SCRIPT + '"' + ");\n");
    TempFolder elsewhere;
    test::ProgramWithChild unrelated(test::ProgramWithChild::Kind::node, elsewhere.path());
    const auto lock = layout.data_dir / "runtime.lock";

    write_file(lock, std::to_string(unrelated.id()));
    ASSERT_TRUE(restart_local_server(layout));
    EXPECT_TRUE(unrelated.running());
    EXPECT_TRUE(unrelated.child_running());
    // The restart's own server is ours: stopped for real.
    ASSERT_NE(read_server_pid(layout), unrelated.id());
    stop_server(layout);
    EXPECT_TRUE(wait_until([] { return !probe_server(); }));

    write_file(lock, std::to_string(unrelated.id()));
    ::setenv("VANTREL_HOME", folder.path().c_str(), 1);
    test::FakeApplication app;
    handle_tray_menu(app, "quit-all");
    ::unsetenv("VANTREL_HOME");
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_TRUE(unrelated.running());
    EXPECT_TRUE(unrelated.child_running());
}

TEST_F(ServerProcesses, AServerThatEndedIsNotAliveEvenAsAZombie) {
    auto ended = spawn_or_fail(spawn_request("true", {}));
    // Not reaped: the child stays a zombie of this process until waited for.
    ASSERT_TRUE(wait_until([&] { return process_state(ended.id()) == 'Z'; }));
    write_file(layout.data_dir / "runtime.lock", std::to_string(ended.id()));
    EXPECT_FALSE(server_process_alive(layout));

    {
        test::ProgramWithChild running(test::ProgramWithChild::Kind::node, layout.app_dir);
        write_file(layout.data_dir / "runtime.lock", std::to_string(running.id()));
        EXPECT_TRUE(server_process_alive(layout));
    }
    EXPECT_FALSE(server_process_alive(layout));  // killed and reaped: the id names nothing

    EXPECT_EQ(ended.wait(), 0);
}

// Restarts asked for at the same moment from a page, a tray-style thread and the supervisor.
TEST_F(ServerProcesses, OfThreeRestartsAtOnceExactlyOneRuns) {
    write_file(folder / "src" / "server.js",
               std::string("require(") + '"' + DEMO_SERVER_SCRIPT + '"' + ");\n");
    // The winner's server takes its time, so the others surely ask while it runs.
    ::setenv("DEMO_START_DELAY_MS", "3000", 1);
    last_startup_error::set("an earlier failure");

    struct Outcome {
        std::string who;
        std::expected<void, std::string> result;
        bool others_restart_still_running;
    };
    std::mutex lock;
    std::vector<Outcome> outcomes;
    std::latch ready(3);
    auto restart_as = [&](std::string who) {
        ready.arrive_and_wait();
        auto result = restart_local_server(layout);
        std::lock_guard guard(lock);
        outcomes.push_back({std::move(who), result, restart_in_progress.load()});
        return result;
    };

    // The tray's way: a thread of its own.
    std::thread tray([&] { restart_as("tray"); });

    // The supervisor: a healthy start, then four failed probes with the process gone.
    class Recorder final : public MainWindowTarget {
    public:
        void navigate(std::string) override {}
        void run_script(std::string script) override { scripts.push_back(std::move(script)); }
        std::vector<std::string> scripts;
    } window;
    std::atomic<int> probes{0};
    std::atomic<bool> supervisor_restarted{false};
    auto services = SupervisorServices::real();
    services.resolve_layout = [&] { return layout; };
    services.probe = [&] { return ++probes <= 2 ? ServerAnswer::ours : ServerAnswer::none; };
    services.process_alive = [](const InstallLayout&) { return false; };
    services.restart_running = [] { return false; };  // it looked just before the others began
    services.server_page_url = [](const InstallLayout&) { return std::string("http://127.0.0.1:4317/"); };
    services.restart = [&](const InstallLayout&) {
        auto result = restart_as("supervisor");
        supervisor_restarted = true;
        return result;
    };
    services.sleep = [&](std::chrono::milliseconds, std::stop_token stop) {
        while (supervisor_restarted && !stop.stop_requested()) std::this_thread::sleep_for(10ms);
    };
    auto supervisor = start_supervisor_thread(window, std::nullopt, services);

    // The loading page's restart button.
    test::QueuedTaskApplication app;
    auto reply = std::make_shared<test::RecordingReply>();
    PageCommandServices page_services{
        .resolve_layout = [&] { return layout; },
        .restart = [&](const InstallLayout&) { return restart_as("page"); },
    };
    ASSERT_TRUE(handle_page_command(app, {"restart_server", "vantrel-app://localhost/index.html", reply},
                                    page_services));
    ASSERT_TRUE(app.run_posted_until([&] { return reply->settlements > 0; }, 60s));

    tray.join();
    ASSERT_TRUE(wait_until([&] { return supervisor_restarted.load(); }, 60s));
    supervisor.request_stop();
    supervisor.join();
    ::unsetenv("DEMO_START_DELAY_MS");

    ASSERT_EQ(outcomes.size(), 3u);
    int successes = 0;
    for (const auto& outcome : outcomes) {
        SCOPED_TRACE(outcome.who);
        if (outcome.result) {
            ++successes;
            continue;
        }
        EXPECT_EQ(outcome.result.error(), "Vantrel is already restarting.");
        EXPECT_TRUE(outcome.others_restart_still_running);  // refused at once, not after waiting
    }
    EXPECT_EQ(successes, 1);

    // Each refusal reached its caller in its own way.
    const bool page_won = reply->kind == test::RecordingReply::Kind::null;
    if (!page_won) {
        EXPECT_EQ(reply->kind, test::RecordingReply::Kind::rejected);
        EXPECT_EQ(reply->text, "Vantrel is already restarting.");
    }
    const bool supervisor_won = window.scripts.empty();
    if (!supervisor_won) {
        EXPECT_EQ(window.scripts,
                  (std::vector<std::string>{"showError(\"Vantrel is already restarting.\")"}));
    }

    EXPECT_FALSE(restart_in_progress);
    EXPECT_EQ(last_startup_error::get(), "");  // the winner's success; refusals leave it alone
    EXPECT_TRUE(probe_server());
    stop_server(layout);
    EXPECT_TRUE(wait_until([] { return !probe_server(); }));
}

}  // namespace
}  // namespace vantrel
