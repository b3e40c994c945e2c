// "--vantrel-memory" and "--vantrel-awake" through the real executable.
#include "integration/utility_child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::run_child;
using test::RunningChild;

// Far above any kernel's pid_max, so no process ever has it.
constexpr const char* ABSENT_PID = "2147483647";
constexpr auto GENEROUS = 20s;

int run_exit_code(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), VANTREL_EXECUTABLE);
    return run_child(arguments).exit_code;
}

TEST(WorkingSetOperation, ArgumentsAreCheckedBeforeAnyProcessIsOpened) {
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
    };
    // With an absent process, 2 shows that no open was tried and 1 that it was.
    const Case cases[] = {
        {{"--vantrel-memory"}, 2},
        {{"--vantrel-memory", ABSENT_PID}, 2},
        {{"--vantrel-memory", ABSENT_PID, "lots"}, 2},
        {{"--vantrel-memory", ABSENT_PID, "-1"}, 2},
        {{"--vantrel-memory", ABSENT_PID, ""}, 2},
        {{"--vantrel-memory", "", "4096"}, 2},
        {{"--vantrel-memory", "18446744073709551616", "4096"}, 2},
        {{"--vantrel-memory", ABSENT_PID, "18446744073709551616"}, 2},
        {{"--vantrel-memory", ABSENT_PID, "4096"}, 1},
        {{"--vantrel-memory", "+" + std::string(ABSENT_PID), "+4096", "ignored"}, 1},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += " '" + argument + "'";
        EXPECT_EQ(run_exit_code(c.arguments), c.exit_code) << shown;
    }
}

TEST(WorkingSetOperation, ALiveProcessGetsAnAnswerOfTheCall) {
    // Whether this machine gives the process's cgroup a writable memory floor decides between 0
    // and 1; the memory floor itself is covered against a folder of our own in the unit tests.
    RunningChild sleeper({"/bin/sleep", "600"});
    int code = run_exit_code({"--vantrel-memory", std::to_string(sleeper.pid()), "0"});
    EXPECT_TRUE(code == 0 || code == 1) << code;
}

TEST(KeepAwakeOperation, MissingOrMalformedProcessIdIsRefused) {
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
    };
    const Case cases[] = {
        {{"--vantrel-awake"}, 2},       {{"--vantrel-awake", ""}, 2},         {{"--vantrel-awake", "+"}, 2},
        {{"--vantrel-awake", "-"}, 2},  {{"--vantrel-awake", "-1"}, 2},       {{"--vantrel-awake", "12a"}, 2},
        {{"--vantrel-awake", " 1"}, 2}, {{"--vantrel-awake", ABSENT_PID}, 1},
    };
    for (const auto& c : cases) {
        std::string shown = c.arguments.size() > 1 ? c.arguments[1] : "(none)";
        EXPECT_EQ(run_exit_code(c.arguments), c.exit_code) << "'" << shown << "'";
    }
}

// The shell waits for the watched process however it names it, and ends right after it; a
// system without logind changes nothing about the wait.
TEST(KeepAwakeOperation, WaitsForTheProcessWithoutLogind) {
    const std::vector<std::string> no_bus{"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/vantrel-test-bus"};
    struct Form {
        const char* name;
        const char* prefix;
        std::uint64_t added;
    };
    const Form forms[] = {{"plain", "", 0}, {"plus", "+", 0}, {"above 32 bits", "", std::uint64_t{1} << 32}};
    for (const auto& form : forms) {
        RunningChild sleeper({"/bin/sleep", "600"});
        const std::string argument =
            form.prefix + std::to_string(form.added + static_cast<std::uint64_t>(sleeper.pid()));
        RunningChild awake({VANTREL_EXECUTABLE, "--vantrel-awake", argument}, no_bus);
        EXPECT_EQ(awake.wait_exit(300ms), std::nullopt) << form.name << ": ended while the process lives";
        sleeper.kill_and_wait();
        EXPECT_EQ(awake.wait_exit(GENEROUS), 0) << form.name;
    }
}

// A private bus stands in for the system bus, with a stand-in logind on it.
class PrivateSystemBus : public ::testing::Test {
protected:
    void SetUp() override {
        bus_.emplace(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        auto address = bus_->read_line(GENEROUS);
        ASSERT_TRUE(address && !address->empty()) << "the private bus did not start";
        environment_ = {"DBUS_SYSTEM_BUS_ADDRESS=" + *address};
    }

    std::optional<RunningChild> bus_;
    std::vector<std::string> environment_;
};

TEST_F(PrivateSystemBus, HoldsASleepInhibitorWhileTheProcessLives) {
    RunningChild logind({"/usr/bin/python3", VANTREL_LOGIND_STANDIN}, environment_);
    ASSERT_EQ(logind.read_line(GENEROUS), "ready");
    RunningChild sleeper({"/bin/sleep", "600"});

    RunningChild awake({VANTREL_EXECUTABLE, "--vantrel-awake", std::to_string(sleeper.pid())}, environment_);
    EXPECT_EQ(logind.read_line(GENEROUS), "inhibit sleep block Vantrel");
    EXPECT_EQ(logind.read_line(300ms), std::nullopt) << "the lock was let go while the process lives";
    EXPECT_EQ(awake.wait_exit(0ms), std::nullopt);

    sleeper.kill_and_wait();
    EXPECT_EQ(awake.wait_exit(GENEROUS), 0);
    EXPECT_EQ(logind.read_line(GENEROUS), "released");
}

TEST_F(PrivateSystemBus, WaitsWhenNoLogindAnswers) {
    RunningChild sleeper({"/bin/sleep", "600"});
    RunningChild awake({VANTREL_EXECUTABLE, "--vantrel-awake", std::to_string(sleeper.pid())}, environment_);
    EXPECT_EQ(awake.wait_exit(300ms), std::nullopt);
    sleeper.kill_and_wait();
    EXPECT_EQ(awake.wait_exit(GENEROUS), 0);
}

}  // namespace
}  // namespace vantrel
