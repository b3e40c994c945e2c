// Reading the server's files, the start-failure message, the wait for a fresh server on a
// scripted clock, and the restart's guard.
#include "supervision/server_control.hpp"
#include "supervision/startup_error.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;
using test::write_file;

constexpr const char* HEADER = "=== Vantrel server starting (app 0.0.173, unix time 1700000000) ===\n";

InstallLayout layout_in(const TempFolder& folder, bool installed = false) {
    return {"node", folder.path(), folder / "data", installed};
}

TEST(ReadServerPid, ParsesOnlyPlainDecimalIds) {
    struct Case {
        std::string text;
        std::optional<platform::ProcessId> pid;
    };
    const Case cases[] = {
        {"1234", 1234},
        {"  1234 \r\n", 1234},
        {"\t\n42\n\n", 42},
        {"+77", 77},
        {"0", 0},
        {"4294967295", 4294967295u},
        {"\u00a0\u30001234\u2028", 1234},  // Unicode white space trims too
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-5", std::nullopt},
        {"++5", std::nullopt},
        {"+", std::nullopt},
        {"12a", std::nullopt},
        {"abc", std::nullopt},
        {"12 34", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
        {"   \n", std::nullopt},
        {"\xff"
         "12",
         std::nullopt},                  // not UTF-8
        {"\u0661\u0662", std::nullopt},  // digits of another script
    };
    TempFolder folder;
    const auto layout = layout_in(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        write_file(layout.data_dir / "runtime.lock", c.text);
        EXPECT_EQ(read_server_pid(layout), c.pid);
    }
}

TEST(ReadServerPid, MissingFileOrFolderNamesNoProcess) {
    TempFolder folder;
    const auto layout = layout_in(folder);
    EXPECT_EQ(read_server_pid(layout), std::nullopt);
    std::filesystem::create_directories(layout.data_dir / "runtime.lock");
    EXPECT_EQ(read_server_pid(layout), std::nullopt);
}

TEST(ServerOutdated, OnlyAnInstalledLayoutWithAnotherVersionIsOutdated) {
    struct Case {
        const char* name;
        bool installed;
        std::optional<std::string> version_file;
        bool outdated;
    };
    const Case cases[] = {
        {"same version", true, "0.0.173", false},
        {"same version and a line break", true, "0.0.173\r\n", false},
        {"white space around", true, "  0.0.173\t", false},
        {"another version", true, "0.0.172", true},
        {"a longer version", true, "0.0.1730", true},
        {"empty file", true, "", true},
        {"missing file", true, std::nullopt, true},
        {"not UTF-8", true, "0.0.173\xff", true},
        {"source tree, another version", false, "9.9.9", false},
        {"source tree, missing file", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto layout = layout_in(folder, c.installed);
        if (c.version_file) write_file(layout.data_dir / "server.version", *c.version_file);
        EXPECT_EQ(server_outdated(layout), c.outdated);
    }
}

TEST(DescribeStartFailure, KeepsTheLastFourMeaningfulLines) {
    const std::filesystem::path log = "/data/server-error.log";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"six error lines, then a stack trace",
         "Error one\nError two\nError three\nError four\nError five\nError six\n"
         "    at start (server.js:1:1)\n    at main (server.js:2:2)\n",
         "Vantrel stopped while starting:\nError three\nError four\nError five\nError six"},
        {"fewer lines, trimmed, blank lines and CRs dropped", "\r\n  first line  \r\n\r\n\tsecond\r\n",
         "Vantrel stopped while starting:\nfirst line\nsecond"},
        {"a last line without a line feed counts", "a\nb", "Vantrel stopped while starting:\na\nb"},
        {"\"at\" without a space is not a frame", "attempt failed\nat line\n",
         "Vantrel stopped while starting:\nattempt failed"},
        {"only frames and blanks", "   at x (y)\n\n  \n",
         "Vantrel stopped while starting. See /data/server-error.log"},
        {"nothing", "", "Vantrel stopped while starting. See /data/server-error.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe_start_failure(c.text, log), c.message);
    }
}

TEST(DescribeStartFailure, ReadsOnlyWhatTheLatestStartWrote) {
    TempFolder folder;
    const auto layout = layout_in(folder);
    write_file(layout.data_dir / "server-error.log", std::string(HEADER) + "old failure\n" + HEADER +
                                                         "Error: port taken\n    at listen (net.js:1:1)\n");
    EXPECT_EQ(describe_start_failure(layout), "Vantrel stopped while starting:\nError: port taken");

    write_file(layout.data_dir / "server-error.log", std::string(HEADER) + "old failure\n" + HEADER);
    EXPECT_EQ(describe_start_failure(layout),
              "Vantrel stopped while starting. See " + (layout.data_dir / "server-error.log").string());
}

TEST(DescribeStartFailure, AnUnreadableLogGivesThePathMessage) {
    TempFolder folder;
    const auto layout = layout_in(folder);
    std::filesystem::create_directories(layout.data_dir / "server-error.log");  // a folder in its place
    EXPECT_EQ(describe_start_failure(layout),
              "Vantrel stopped while starting. See " + (layout.data_dir / "server-error.log").string());
}

// ---- The wait for a fresh server, on a scripted clock -----------------------------------------

struct ScriptedStart {
    std::chrono::steady_clock::time_point start{std::chrono::hours(1000)};
    std::chrono::steady_clock::time_point now = start;
    std::optional<std::chrono::milliseconds> answers_from;    // since start
    std::optional<std::chrono::milliseconds> exits_at;        // since start
    std::optional<std::chrono::milliseconds> port_free_from;  // since start; held until then
    // Since start: another user's program holds the port, answering or not.
    std::optional<std::chrono::milliseconds> not_ours_from;
    bool exit_question_fails = false;
    int probes = 0;

    ServerWaitSeams seams() {
        return {
            .probe =
                [this] {
                    ++probes;
                    if (not_ours_from && now - start >= *not_ours_from) return ServerAnswer::not_ours;
                    return answers_from && now - start >= *answers_from ? ServerAnswer::ours : ServerAnswer::none;
                },
            .now = [this] { return now; },
            .sleep = [this](std::chrono::milliseconds duration) { now += duration; },
            .port_held = [this] { return !port_free_from || now - start < *port_free_from; },
        };
    }
    ExitQuestion exit_question() {
        return [this]() -> std::expected<bool, std::error_code> {
            if (exit_question_fails)
                return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
            return exits_at && now - start >= *exits_at;
        };
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    }
};

TEST(WaitForServerStart, OutcomesAndHowLongTheyTake) {
    struct Case {
        const char* name;
        std::string log;  // since the header
        std::chrono::seconds limit;
        std::optional<std::chrono::milliseconds> answers_from;
        std::optional<std::chrono::milliseconds> exits_at;
        std::optional<std::chrono::milliseconds> port_free_from;
        bool exit_question_fails;
        bool succeeds;
        std::string message_start;
        std::chrono::milliseconds ended_at_least;
        std::chrono::milliseconds ended_before;
    };
    const std::string did_not_start = "Vantrel did not start. See ";
    const std::string stopped = "Vantrel stopped while starting:\n";
    const Case cases[] = {
        {"answers at once", "", 360s, 0ms, std::nullopt, std::nullopt, false, true, "", 0ms, 1ms},
        {"answers after 3 s", "", 360s, 3000ms, std::nullopt, std::nullopt, false, true, "", 3000ms, 3251ms},
        {"never answers, keeps running", "", 360s, std::nullopt, std::nullopt, std::nullopt, false, false,
         did_not_start, 360000ms, 360251ms},
        {"the exit question fails: as if still running", "", 10s, std::nullopt, 0ms, std::nullopt, true,
         false, did_not_start, 10000ms, 10251ms},
        {"exits at once with errors: 2 s grace", "Error: boom\n", 360s, std::nullopt, 0ms, std::nullopt,
         false, false, stopped + "Error: boom", 2000ms, 2251ms},
        {"exits, answers within the grace", "Error: boom\n", 360s, 1500ms, 0ms, std::nullopt, false, true, "",
         1500ms, 1751ms},
        {"exits, already running, 100 s left: the other server gets them", "Error: already running\n", 100s,
         90000ms, 0ms, std::nullopt, false, true, "", 90000ms, 90251ms},
        {"exits, already running, 100 s left, nobody answers", "Error: already running\n", 100s, std::nullopt,
         0ms, std::nullopt, false, false, stopped + "Error: already running", 100000ms, 100251ms},
        {"exits, already running with 2.5 s left: 2 s grace", "Error: already running\n", 10s, std::nullopt,
         7500ms, std::nullopt, false, false, stopped + "Error: already running", 9500ms, 9751ms},
        {"exits as the deadline arrives, already running: 2 s grace", "already running\n", 1s, std::nullopt,
         1000ms, std::nullopt, false, false, stopped + "already running", 3000ms, 3251ms},
        {"exits, already running, the other server lets go of the port after 30 s: told then",
         "Error: already running\n", 360s, std::nullopt, 0ms, 30000ms, false, false,
         stopped + "Error: already running", 30000ms, 30251ms},
        {"exits with errors, port free: the 2 s grace all the same", "Error: boom\n", 360s, 1500ms, 0ms, 0ms,
         false, true, "", 1500ms, 1751ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto layout = layout_in(folder);
        write_file(layout.data_dir / "server-error.log", std::string(HEADER) + c.log);
        ScriptedStart script;
        script.answers_from = c.answers_from;
        script.exits_at = c.exits_at;
        script.port_free_from = c.port_free_from;
        script.exit_question_fails = c.exit_question_fails;
        auto result = wait_for_server_start(layout, script.exit_question(), c.limit, script.seams());
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (!result) {
            EXPECT_TRUE(result.error().starts_with(c.message_start)) << result.error();
            if (c.message_start == did_not_start) {
                EXPECT_EQ(result.error(), did_not_start + (layout.data_dir / "server-error.log").string());
            }
        }
        EXPECT_GE(script.elapsed(), c.ended_at_least);
        EXPECT_LT(script.elapsed(), c.ended_before);
    }
}

// Another user's program on the port is never taken for the server, and the launched server can
// never listen there: the wait ends at the probe that finds it, with the reason.
TEST(WaitForServerStart, AnotherUsersProgramOnThePortEndsItAtOnce) {
    struct Case {
        const char* name;
        std::string log;
        std::optional<std::chrono::milliseconds> exits_at;
        std::chrono::milliseconds not_ours_from;
    };
    const Case cases[] = {
        {"there before the launch", "", std::nullopt, 0ms},
        {"taken while the server starts", "", std::nullopt, 3000ms},
        {"taken while an exited server's grace waits for another", "Error: already running\n", 0ms, 3000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto layout = layout_in(folder);
        write_file(layout.data_dir / "server-error.log", std::string(HEADER) + c.log);
        ScriptedStart script;
        script.exits_at = c.exits_at;
        script.not_ours_from = c.not_ours_from;
        auto result = wait_for_server_start(layout, script.exit_question(), 360s, script.seams());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), PORT_HELD_BY_ANOTHER_USER_MESSAGE);
        EXPECT_GE(script.elapsed(), c.not_ours_from);
        EXPECT_LT(script.elapsed(), c.not_ours_from + 251ms);
    }
}

// ---- The restart's guard and outcome -----------------------------------------------------------

class Restart : public ::testing::Test {
protected:
    void SetUp() override {
        restart_in_progress = false;
        last_startup_error::set("earlier failure");
        steps.stop = [this](const InstallLayout&) {
            log.push_back("stop");
            flag_seen_by_steps = restart_in_progress.load();
        };
        steps.launch = [this](const InstallLayout&) -> std::expected<platform::Process, std::error_code> {
            log.push_back("launch");
            if (launch_error) return std::unexpected(launch_error);
            return platform::Process();
        };
        steps.wait_for_start = [this](const InstallLayout&,
                                      platform::Process&) -> std::expected<void, std::string> {
            log.push_back("wait");
            if (wait_error.empty()) return {};
            return std::unexpected(wait_error);
        };
        steps.wait = script.seams();
    }
    void TearDown() override { restart_in_progress = false; }

    RestartSteps steps;
    ScriptedStart script;
    std::vector<std::string> log;
    std::error_code launch_error;
    std::string wait_error;
    bool flag_seen_by_steps = false;
    const InstallLayout layout{"node", "/srv/app", "/srv/data", false};
};

TEST_F(Restart, SuccessClearsTheStoredErrorAndTheFlag) {
    auto result = restart_local_server(layout, steps);
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "launch", "wait"}));
    EXPECT_TRUE(flag_seen_by_steps);
    EXPECT_FALSE(restart_in_progress);
    EXPECT_EQ(last_startup_error::get(), "");
}

TEST_F(Restart, FailuresAreStoredAndReturned) {
    launch_error = std::make_error_code(std::errc::no_such_file_or_directory);
    auto launch_failed = restart_local_server(layout, steps);
    ASSERT_FALSE(launch_failed);
    EXPECT_EQ(launch_failed.error(), "Could not start Vantrel: No such file or directory (os error 2)");
    EXPECT_EQ(last_startup_error::get(), launch_failed.error());
    EXPECT_FALSE(restart_in_progress);

    launch_error = {};
    wait_error = "Vantrel stopped while starting:\nError: boom";
    auto wait_failed = restart_local_server(layout, steps);
    ASSERT_FALSE(wait_failed);
    EXPECT_EQ(wait_failed.error(), wait_error);
    EXPECT_EQ(last_startup_error::get(), wait_error);
}

TEST_F(Restart, RefusedWhileAnotherRunsAndLeavesEverythingAlone) {
    restart_in_progress = true;
    auto result = restart_local_server(layout, steps);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Vantrel is already restarting.");
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(restart_in_progress);  // still owned by the running restart
    EXPECT_EQ(last_startup_error::get(), "earlier failure");
}

TEST_F(Restart, AnOldServerThatStillAnswersDelaysTheLaunchByFiveSecondsAtMost) {
    script.answers_from = 0ms;  // answers all along
    steps.wait = script.seams();
    EXPECT_TRUE(restart_local_server(layout, steps).has_value());
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "launch", "wait"}));
    EXPECT_GE(script.elapsed(), 5000ms);
    EXPECT_LT(script.elapsed(), 5201ms);
}

TEST_F(Restart, AnOldServerThatFallsSilentIsNotWaitedForLonger) {
    int answers_left = 3;
    steps.wait.probe = [&] { return answers_left-- > 0 ? ServerAnswer::ours : ServerAnswer::none; };
    EXPECT_TRUE(restart_local_server(layout, steps).has_value());
    EXPECT_EQ(script.elapsed(), 600ms);
}

TEST_F(Restart, AnotherUsersProgramOnThePortIsToldAndNothingLaunched) {
    script.not_ours_from = 0ms;
    steps.wait = script.seams();
    auto result = restart_local_server(layout, steps);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PORT_HELD_BY_ANOTHER_USER_MESSAGE);
    EXPECT_EQ(log, (std::vector<std::string>{"stop"}));
    EXPECT_EQ(last_startup_error::get(), PORT_HELD_BY_ANOTHER_USER_MESSAGE);
    EXPECT_FALSE(restart_in_progress);
}

TEST_F(Restart, AFailingStepNeverLeavesTheFlagSet) {
    steps.stop = [](const InstallLayout&) { throw std::runtime_error("no memory"); };
    auto result = restart_local_server(layout, steps);
    ASSERT_FALSE(result);
    EXPECT_FALSE(restart_in_progress);
    EXPECT_EQ(last_startup_error::get(), result.error());
}

}  // namespace
}  // namespace vantrel
