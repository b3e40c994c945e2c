// "vantrel --background" as the server runs it: the real executable, copied beside a payload of
// its own, with a private home and data folder.
#include "install/server_contract.hpp"
#include "supervision/probe.hpp"
#include "supervision/server_control.hpp"
#include "support/child_processes.hpp"
#include "support/loopback_listener.hpp"
#include "support/polling.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace vantrel {
namespace {

using test::environment_with;
using test::spawn_request;
using test::wait_until;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using test::write_file;

// An installed shell: bin/vantrel beside bin/payload/{node/node, app/src/server.js}, its data
// folder under a private XDG_DATA_HOME.
class BackgroundStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(probe_server()) << "something already answers on 127.0.0.1:4317";
        fs::create_directories(root / "bin");
        fs::copy_file(VANTREL_EXECUTABLE, executable());
        fs::create_directories(root / "bin" / "payload" / "node");
        fs::create_symlink(NODE_EXECUTABLE, root / "bin" / "payload" / "node" / "node");
        write_file(root / "bin" / "payload" / "app" / "src" / "server.js",
                   std::string("require(") + '"' + DEMO_SERVER_SCRIPT + '"' + ");\n");
        fs::create_directories(root / "home");
        layout = {root / "bin" / "payload" / "node" / "node", root / "bin" / "payload" / "app",
                  root / "share" / "Vantrel", true};
    }
    void TearDown() override {
        stop_server(layout);
        if (old_server && old_server->has_exited() == false) {
            ::kill(static_cast<pid_t>(old_server->id()), SIGKILL);
            (void)old_server->wait();
        }
    }

    fs::path executable() const { return root / "bin" / "vantrel"; }

    std::vector<std::string> shell_environment() const {
        return environment_with(
            {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "share").string()},
            {"VANTREL_HOME", "DEMO_SERVER_VERSION", "DEMO_START_DELAY_MS"});
    }

    // A server that an earlier run left, in the data folder the shell will find, started as the
    // launch starts it: in the payload's application folder.
    void start_old_server(const std::vector<std::string>& demo_settings) {
        auto settings = demo_settings;
        settings.push_back("VANTREL_DATA_DIR=" + layout.data_dir.string());
        settings.push_back("PORT=4317");
        auto request = spawn_request(NODE_EXECUTABLE, {DEMO_SERVER_SCRIPT}, environment_with(settings), true);
        request.working_folder = layout.app_dir;
        auto started = platform::spawn(request);
        ASSERT_TRUE(started.has_value());
        old_server = std::move(*started);
        ASSERT_TRUE(
            wait_until([&] { return probe_server() && read_server_pid(layout) == old_server->id(); }));
    }

    int run_background(const std::vector<std::string>& environment) {
        auto shell = platform::spawn(spawn_request(executable(), {"--background"}, environment));
        EXPECT_TRUE(shell.has_value());
        if (!shell) return -1;
        auto code = shell->wait();
        return code ? *code : -1;
    }

    TempFolder temp;
    fs::path root = temp.path();
    InstallLayout layout;
    std::optional<platform::Process> old_server;
};

TEST_F(BackgroundStart, ACurrentServerIsLeftAlone) {
    start_old_server({});
    ASSERT_EQ(read_file(layout.data_dir / "server.version"), "0.0.173");

    EXPECT_EQ(run_background(shell_environment()), 0);

    EXPECT_EQ(old_server->has_exited(), false);
    EXPECT_EQ(read_server_pid(layout), old_server->id());
    EXPECT_FALSE(fs::exists(layout.data_dir / "server.log"));  // no launch wrote its header
}

TEST_F(BackgroundStart, AnOutdatedServerIsReplaced) {
    start_old_server({"DEMO_SERVER_VERSION=0.0.100"});

    EXPECT_EQ(run_background(shell_environment()), 0);

    // The restart waited for the new server: it answers now, with this shell's version.
    EXPECT_TRUE(old_server->wait().has_value());
    auto pid = read_server_pid(layout);
    ASSERT_TRUE(pid.has_value());
    EXPECT_NE(*pid, old_server->id());
    EXPECT_TRUE(platform::process_exists(*pid));
    EXPECT_TRUE(probe_server());
    EXPECT_EQ(read_file(layout.data_dir / "server.version"), "0.0.173");
    EXPECT_TRUE(read_file(layout.data_dir / "server.log").starts_with("=== Vantrel server starting"));
}

// An outdated server answers, but runtime.lock names an unrelated node process with a child: the
// replacement stops nothing of it.
TEST_F(BackgroundStart, AnUnrelatedNodeProcessNamedInTheLockSurvivesTheReplacement) {
    test::LoopbackListener outdated_server(4317, {.reply_pieces = {test::LoopbackListener::http_reply(200)}});
    write_file(layout.data_dir / "server.version", "0.0.100");
    TempFolder elsewhere;
    test::ProgramWithChild unrelated(test::ProgramWithChild::Kind::node, elsewhere.path(), NODE_EXECUTABLE);
    write_file(layout.data_dir / "runtime.lock", std::to_string(unrelated.id()));

    EXPECT_EQ(run_background(shell_environment()), 0);
    // The replacement meets the port still taken and gives up. Ended before that, the test would
    // free the port for it, and it would answer the next test in this one's place.
    EXPECT_TRUE(wait_until([&] {
        return read_file(layout.data_dir / "server-error.log").find("already running") != std::string::npos;
    }));

    EXPECT_GT(outdated_server.connections(), 1);  // it was found outdated and waited for
    EXPECT_TRUE(unrelated.running());
    EXPECT_TRUE(unrelated.child_running());
}

TEST_F(BackgroundStart, NothingAnswersSoTheServerIsLaunchedAndLeftRunning) {
    EXPECT_EQ(run_background(shell_environment()), 0);
    // The background start does not wait for the server; it comes up on its own.
    EXPECT_TRUE(wait_until([] { return probe_server(); }));
    auto pid = read_server_pid(layout);
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(platform::process_exists(*pid));
    EXPECT_EQ(read_file(layout.data_dir / "new-install"), "1");
}

// A relative VANTREL_HOME means the current folder's: the shell's logs and the server's
// runtime.lock end up in one data folder, where a stop finds the server.
TEST_F(BackgroundStart, ARelativeVantrelHomeKeepsOneDataFolder) {
    fs::remove_all(root / "bin" / "payload");
    write_file(root / "work" / "tree" / "src" / "server.js",
               std::string("require(") + '"' + DEMO_SERVER_SCRIPT + '"' + ");\n");
    auto environment = shell_environment();
    environment.push_back("VANTREL_HOME=tree");
    auto request = spawn_request(executable(), {"--background"}, environment);
    request.working_folder = root / "work";
    auto shell = platform::spawn(request);
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(shell->wait(), 0);

    const InstallLayout tree{"node", root / "work" / "tree", root / "work" / "tree" / ".local", false};
    ASSERT_TRUE(wait_until([&] { return probe_server() && read_server_pid(tree).has_value(); }));
    EXPECT_TRUE(fs::exists(tree.data_dir / "server.log"));
    EXPECT_FALSE(fs::exists(tree.app_dir / "tree"));
    stop_server(tree);
    EXPECT_TRUE(wait_until([] { return !probe_server(); }));
}

TEST_F(BackgroundStart, NothingInstalledEndsAtOnceWithCodeZero) {
    // No payload beside the copy, and the build's own source tree hidden from it in a mount
    // namespace of its own.
    fs::remove_all(root / "bin" / "payload");
    fs::create_directories(root / "empty");
    const std::string script = "mount --bind \"$1\" \"$2\" && exec \"$3\" --background";
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespaces here";
    auto shell = platform::spawn(spawn_request("unshare",
                                               {"-m", "sh", "-c", script, "sh", (root / "empty").string(),
                                                VANTREL_SOURCE_TREE_ROOT, executable().string()},
                                               shell_environment()));
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(shell->wait(), 0);
    EXPECT_FALSE(probe_server());
    EXPECT_TRUE(fs::is_empty(root / "empty"));
    EXPECT_FALSE(fs::exists(layout.data_dir));
}

}  // namespace
}  // namespace vantrel
