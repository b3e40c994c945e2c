// The server's logs, its environment and the launch failure message.
#include "install/server_launch.hpp"
#include "support/install_sandbox.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace vantrel {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

TEST(ServerLogHeader, HasTheFixedFormat) {
    EXPECT_EQ(server_log_header(1700000000),
              "=== Vantrel server starting (app 0.0.173, unix time 1700000000) ===\n");
    EXPECT_EQ(server_log_header(0), "=== Vantrel server starting (app 0.0.173, unix time 0) ===\n");
    EXPECT_EQ(server_log_header(-5), "=== Vantrel server starting (app 0.0.173, unix time 0) ===\n");
}

TEST(ErrorLogSinceLatestStart, ReturnsWhatFollowsTheLastHeaderLine) {
    const std::string first = server_log_header(100);
    const std::string second = server_log_header(200);
    struct Case {
        const char* name;
        std::optional<std::string> log;  // nullopt: no file
        std::string expected;
    };
    const Case cases[] = {
        {"two launches", first + "old error\n" + second + "Error: new\n    at x\n", "Error: new\n    at x\n"},
        {"no header line", "plain error\n", "plain error\n"},
        {"header last without a line feed", "old\n=== Vantrel server starting (app 0.0.173", ""},
        {"header with nothing after it", first, ""},
        {"not UTF-8", first + "bad \xFF byte\n", ""},
        {"no log at all", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        test::TempFolder data;
        if (c.log) write_file(data / "server-error.log", *c.log);
        EXPECT_EQ(error_log_since_latest_start(data.path()), c.expected) << c.name;
    }
}

TEST(ErrorLogSinceLatestStart, AFolderInTheLogsPlaceReadsAsNoLog) {
    test::TempFolder data;
    std::filesystem::create_directory(data / "server-error.log");
    EXPECT_EQ(error_log_since_latest_start(data.path()), "");
}

// POSIX error numbers and paths.
#ifndef _WIN32
TEST(LaunchFailureMessage, NamesTheSystemErrorAndItsNumber) {
    EXPECT_EQ(launch_failure_message(std::error_code(ENOENT, std::system_category())),
              "Could not start Vantrel: No such file or directory (os error 2)");
    EXPECT_EQ(launch_failure_message(std::error_code(EACCES, std::system_category())),
              "Could not start Vantrel: Permission denied (os error 13)");
}

TEST(ServerEnvironment, AddsTheContractVariablesForEachKindOfLayout) {
    test::InstallSandbox sandbox;
    const std::vector<std::string> base = {"PATH=/usr/bin", "PORT=1", "VANTREL_DATA_DIR=/stale", "LANG=C"};
    const auto executable = platform::current_executable();
    ASSERT_TRUE(executable);

    InstallLayout installed{"/opt/v/payload/node/node", "/opt/v/payload/app", "/data/Vantrel", true};
    EXPECT_EQ(test::environment_map(server_environment(installed, base)),
              (std::map<std::string, std::string>{
                  {"PATH", "/usr/bin"},
                  {"LANG", "C"},
                  {"PORT", "4317"},
                  {"VANTREL_DATA_DIR", "/data/Vantrel"},
                  {"VANTREL_LINKS", "vantrel"},
                  {"VANTREL_VERSION", "0.0.173"},
                  {"VANTREL_EXE", executable->string()},
                  {"VANTREL_CLONE_DIR", (sandbox.home() / "Vantrel repositories").string()},
              }));
    // Replaced, not repeated.
    EXPECT_EQ(server_environment(installed, base).size(), 8u);

    InstallLayout source_tree{"node", "/src/vantrel", "/src/vantrel/.local", false};
    EXPECT_EQ(test::environment_map(server_environment(source_tree, base)),
              (std::map<std::string, std::string>{
                  {"PATH", "/usr/bin"},
                  {"LANG", "C"},
                  {"PORT", "4317"},
                  {"VANTREL_DATA_DIR", "/src/vantrel/.local"},
              }));

    // Without HOME the user database names the home folder, the clone folder's too.
    sandbox.environment.unset("HOME");
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(test::environment_map(server_environment(installed, base))["VANTREL_CLONE_DIR"],
              (fs::path(user->pw_dir) / "Vantrel repositories").string());
}

#endif

TEST(OpenServerLog, MovesAsideOnlyLogsAboveFiveMebibytes) {
    constexpr std::uintmax_t limit = 5 * 1024 * 1024;
    const std::pair<std::uintmax_t, bool> cases[] = {{1024 * 1024, false}, {limit, false}, {limit + 1, true}};
    for (const auto& [size, rotated] : cases) {
        test::TempFolder data;
        write_file(data / "server.log", std::string(size, 'x'));
        write_file(data / "server.log.old", "older");
        auto log = open_server_log(data.path(), "server.log");
        ASSERT_TRUE(log) << size;
        const std::string header_start = "=== Vantrel server starting (app 0.0.173, unix time ";
        std::string text = read_file(data / "server.log");
        if (rotated) {
            EXPECT_EQ(fs::file_size(data / "server.log.old"), size);
            EXPECT_TRUE(text.starts_with(header_start)) << size;
        } else {
            EXPECT_EQ(read_file(data / "server.log.old"), "older");
            EXPECT_EQ(text.size(), size + server_log_header(1700000000).size())
                << size;  // one header appended
            EXPECT_EQ(text.substr(size, header_start.size()), header_start);
        }
        EXPECT_TRUE(text.ends_with(") ===\n"));
    }
}

TEST(OpenServerLog, ReturnsTheSystemErrorWhenTheLogCannotBeOpened) {
    test::TempFolder data;
    fs::create_directories(data / "server.log");
    auto log = open_server_log(data.path(), "server.log");
    ASSERT_FALSE(log);
#ifndef _WIN32
    EXPECT_EQ(log.error(), std::error_code(EISDIR, std::system_category()));
#else
    EXPECT_EQ(log.error().category(), std::system_category());
#endif
}

}  // namespace
}  // namespace vantrel
