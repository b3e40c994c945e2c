// Launching the server: its program, folder, environment, session and logs, with the helper
// program standing in for the runtime and reporting what it was given.
#include "install/server_launch.hpp"
#include "support/install_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vantrel {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

const fs::path helper_program = INSTALL_TEST_HELPER;

std::size_t count_headers(const std::string& log) {
    std::size_t count = 0;
    for (auto at = log.find("=== Vantrel server starting"); at != std::string::npos;
         at = log.find("=== Vantrel server starting", at + 1))
        ++count;
    return count;
}

bool starts_with_header(const std::string& log) {
    static const std::regex header(
        R"(=== Vantrel server starting \(app 0\.0\.173, unix time [1-9][0-9]*\) ===\n)");
    std::smatch match;
    return std::regex_search(log, match, header, std::regex_constants::match_continuous);
}

class ServerLaunch : public ::testing::Test {
protected:
    ServerLaunch() {
        fs::create_directories(payload / "node");
        fs::create_symlink(helper_program, payload / "node" / "node");
        write_file(payload / "app" / "src" / "server.js", "// server");
        sandbox.environment.set("FAKE_NODE_REPORT", report.string());
        for (auto name : {"VANTREL_LINKS", "VANTREL_VERSION", "VANTREL_EXE", "VANTREL_CLONE_DIR", "PORT",
                          "VANTREL_DATA_DIR", "FAKE_NODE_STAY"})
            sandbox.environment.unset(name);
    }

    InstallLayout installed_layout() const {
        return {payload / "node" / "node", payload / "app", data, true};
    }

    // Launches, waits for the stand-in to finish, and returns its report.
    std::optional<test::RuntimeReport> launch_and_wait(const InstallLayout& layout) {
        auto process = launch_server(layout);
        EXPECT_TRUE(process) << (process ? "" : process.error().message());
        if (!process) return std::nullopt;
        EXPECT_EQ(process->wait(), 0);
        return test::read_runtime_report(report);
    }

    test::InstallSandbox sandbox;
    const fs::path payload = sandbox.root / "inst" / "payload";
    const fs::path data = sandbox.root / "data" / "Vantrel";
    const fs::path report = sandbox.root / "report";
};

TEST_F(ServerLaunch, InstalledPayloadGetsTheProductVariablesItsFolderAndASessionOfItsOwn) {
    auto seen = launch_and_wait(installed_layout());
    ASSERT_TRUE(seen);

    auto expected = test::environment_map(platform::current_environment());
    expected["PORT"] = "4317";
    expected["VANTREL_DATA_DIR"] = data.string();
    expected["VANTREL_LINKS"] = "vantrel";
    expected["VANTREL_VERSION"] = "0.0.173";
    expected["VANTREL_EXE"] = platform::current_executable()->string();
    expected["VANTREL_CLONE_DIR"] = (sandbox.home() / "Vantrel repositories").string();
    EXPECT_EQ(seen->environment, expected);
    EXPECT_EQ(seen->arguments, std::vector<std::string>{"src/server.js"});
    EXPECT_EQ(seen->cwd, (payload / "app").string());
    EXPECT_TRUE(seen->stdin_from_null);
    EXPECT_EQ(seen->session, seen->pid);
}

TEST_F(ServerLaunch, SourceTreeGetsOnlyPortAndDataFolderAndNodeFromTheSearchPath) {
    const fs::path bin = sandbox.root / "bin";
    fs::create_directories(bin);
    fs::create_symlink(helper_program, bin / "node");
    sandbox.environment.set("PATH",
                            bin.string() + ":" + platform::environment_variable("PATH").value_or("/usr/bin"));
    const fs::path tree = sandbox.root / "tree";
    write_file(tree / "src" / "server.js", "// server");

    auto seen = launch_and_wait({"node", tree, tree / ".local", false});
    ASSERT_TRUE(seen);
    auto expected = test::environment_map(platform::current_environment());
    expected["PORT"] = "4317";
    expected["VANTREL_DATA_DIR"] = (tree / ".local").string();
    EXPECT_EQ(seen->environment, expected);
    EXPECT_EQ(seen->cwd, tree.string());
    EXPECT_EQ(seen->arguments, std::vector<std::string>{"src/server.js"});
}

TEST_F(ServerLaunch, FirstLaunchCreatesTheDataFolderMarksItAndBothLogsStartWithTheHeader) {
    ASSERT_TRUE(launch_and_wait(installed_layout()));
    EXPECT_EQ(read_file(data / "new-install"), "1");
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string output = read_file(data / "server.log");
    const std::string errors = read_file(data / "server-error.log");
    EXPECT_TRUE(starts_with_header(output)) << output;
    EXPECT_TRUE(starts_with_header(errors)) << errors;
    EXPECT_TRUE(output.ends_with(") ===\nfake node output\n")) << output;
    EXPECT_TRUE(errors.ends_with(") ===\nfake node error output\n")) << errors;

    // A later launch finds the folder: no new mark, one more header in each log.
    fs::remove(data / "new-install");
    fs::remove(report);
    ASSERT_TRUE(launch_and_wait(installed_layout()));
    EXPECT_FALSE(fs::exists(data / "new-install"));
    EXPECT_EQ(count_headers(read_file(data / "server.log")), 2u);
    EXPECT_EQ(count_headers(read_file(data / "server-error.log")), 2u);
}

TEST_F(ServerLaunch, ALargeErrorLogIsMovedAsideAndASmallOutputLogAppendedTo) {
    const std::string six_mib(6 * 1024 * 1024, 'e');
    const std::string one_mib(1024 * 1024, 'o');
    write_file(data / "server-error.log", six_mib);
    write_file(data / "server-error.log.old", "an older rotation");
    write_file(data / "server.log", one_mib);

    ASSERT_TRUE(launch_and_wait(installed_layout()));
    EXPECT_EQ(read_file(data / "server-error.log.old"), six_mib);
    const std::string errors = read_file(data / "server-error.log");
    EXPECT_TRUE(starts_with_header(errors));
    EXPECT_EQ(count_headers(errors), 1u);
    const std::string output = read_file(data / "server.log");
    EXPECT_EQ(output.substr(0, one_mib.size()), one_mib);
    EXPECT_TRUE(starts_with_header(output.substr(one_mib.size())));
    EXPECT_FALSE(fs::exists(data / "server.log.old"));
    EXPECT_FALSE(fs::exists(data / "new-install"));
}

TEST_F(ServerLaunch, ADataFolderPathThroughAFileFailsWithTheSystemErrorAndStartsNothing) {
    write_file(sandbox.root / "file", "not a folder");
    const std::pair<fs::path, int> cases[] = {{sandbox.root / "file", EEXIST},
                                              {sandbox.root / "file" / "sub", ENOTDIR}};
    for (const auto& [path, error] : cases) {
        InstallLayout layout = installed_layout();
        layout.data_dir = path;
        auto process = launch_server(layout);
        ASSERT_FALSE(process) << path;
        EXPECT_EQ(process.error(), std::error_code(error, std::system_category())) << path;
    }
    EXPECT_EQ(read_file(sandbox.root / "file"), "not a folder");
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(ServerLaunch, AStartThatFailsTwiceReturnsTheErrorAfterHeadersFromBothAttempts) {
    InstallLayout layout = installed_layout();
    layout.node_exe = payload / "node" / "missing";
    auto process = launch_server(layout);
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error(), std::error_code(ENOENT, std::system_category()));
    EXPECT_EQ(launch_failure_message(process.error()),
              "Could not start Vantrel: No such file or directory (os error 2)");
    EXPECT_EQ(count_headers(read_file(data / "server.log")), 2u);
    EXPECT_EQ(count_headers(read_file(data / "server-error.log")), 2u);
}

TEST_F(ServerLaunch, WhenANewSessionIsRefusedTheServerStartsInTheCallersSession) {
    const InstallLayout layout = installed_layout();
    auto run = test::run_child(helper_program, {"launch-without-new-session", layout.node_exe.string(),
                                                layout.app_dir.string(), layout.data_dir.string(), "1"});
    if (run.status == 77) GTEST_SKIP() << "no seccomp filter for this architecture";
    ASSERT_EQ(run.status, 0) << run.output;
    auto seen = test::read_runtime_report(report);
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->session, seen->pid);
    EXPECT_EQ(run.output, std::to_string(seen->pid) + "\n");
    // Each log was opened again for the second attempt, with its own header.
    EXPECT_EQ(count_headers(read_file(data / "server.log")), 2u);
    EXPECT_EQ(count_headers(read_file(data / "server-error.log")), 2u);
    EXPECT_TRUE(read_file(data / "server.log").ends_with(") ===\nfake node output\n"));
}

}  // namespace
}  // namespace vantrel
