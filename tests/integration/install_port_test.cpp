// The launched server outlives the process that launched it. Binds the server's fixed port.
#include "support/install_demo_server.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace vantrel {
namespace {

using test::read_file;
namespace fs = std::filesystem;

const fs::path helper_program = INSTALL_TEST_HELPER;
const fs::path demo_root = DEMO_SERVER_ROOT;
// The tests bind this port themselves, so each one first checks that nothing answers on it;
// otherwise a stranger's server could make the later checks pass.
constexpr std::uint16_t server_port = 4317;

struct Stat {
    long parent = 0;
    long session = 0;
};

// The stat line reads "pid (comm) state ppid pgrp session ...". The search for the last ')' skips
// a command name that may hold spaces or parentheses, and +2 skips ") ". For "812 (node) S 1 812
// 812", parent is 1 and session is 812. A missing process leaves the text empty, which gives
// nullopt.
std::optional<Stat> read_stat(platform::ProcessId pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    long group = 0;
    Stat stat;
    fields >> state >> stat.parent >> group >> stat.session;
    return stat;
}

TEST(LaunchedServer, OutlivesItsLauncherKilledWithSigkill) {
    test::InstallSandbox sandbox;
    const fs::path data = sandbox.root / "data";
    ASSERT_FALSE(test::answers_boot(server_port)) << "another server holds port 4317";

    platform::OwnedFile output;
    auto launcher = test::start_child(helper_program,
                                      {"launch", "node", demo_root.string(), data.string(), "0"}, &output);
    // The launcher's first output line is either the server's pid or a line starting with "error";
    // stoul throws on anything else.
    const std::string line = test::read_line(output);
    ASSERT_FALSE(line.empty() || line.starts_with("error")) << line;
    const auto server = static_cast<platform::ProcessId>(std::stoul(line));
    // This runs on every way out of the test, including a failed ASSERT, so a started server is
    // never left holding the port.
    struct Cleanup {
        platform::ProcessId pid;
        ~Cleanup() { platform::kill_process_tree(pid); }
    } cleanup{server};

    ASSERT_TRUE(test::wait_until([] { return test::answers_boot(server_port); }))
        << read_file(data / "server-error.log");
    EXPECT_EQ(read_file(data / "runtime.lock"), std::to_string(server));

    // SIGKILL gives the launcher no chance to take its child down with it, and wait reports it as
    // the negated signal number.
    ASSERT_EQ(::kill(static_cast<pid_t>(launcher.id()), SIGKILL), 0);
    EXPECT_EQ(launcher.wait(), -SIGKILL);

    EXPECT_TRUE(test::answers_boot(server_port));
    auto stat = read_stat(server);
    ASSERT_TRUE(stat);
    // The server must have been reparented away from the dead launcher and must lead a session of
    // its own, where its session id equals its pid.
    EXPECT_NE(stat->parent, static_cast<long>(launcher.id()));
    EXPECT_EQ(stat->session, static_cast<long>(server));
    EXPECT_NE(read_file(data / "server.log").find("listening"), std::string::npos);

    // Killing here instead of leaving it to Cleanup lets the test check that the process and the
    // port are both gone.
    platform::kill_process_tree(server);
    EXPECT_FALSE(platform::process_exists(server));
    EXPECT_FALSE(test::connect_loopback(server_port));
}

TEST(DemoServer, ListensOnTheServersPortWhenNoneIsGiven) {
    test::TempFolder folder;
    ASSERT_FALSE(test::answers_boot(server_port)) << "another server holds port 4317";
    test::DemoServer server(demo_root / "src" / "server.js",
                            {{"VANTREL_DATA_DIR", (folder / "data").string()}}, folder.path());
    EXPECT_TRUE(test::wait_until([] { return test::answers_boot(server_port); })) << server.errors();
}

}  // namespace
}  // namespace vantrel
