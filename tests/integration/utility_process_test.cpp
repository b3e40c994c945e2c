// "--vantrel-memory" and "--vantrel-awake" through the real executable.
#include "integration/utility_child.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// The cgroup v2 hierarchy's mount point, when it offers the memory controller (read here from
// the kernel's files, not through the shell's own reading of them).
std::optional<std::filesystem::path> unified_hierarchy_with_memory() {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, point, type, rest;
         mounts >> device >> point >> type && std::getline(mounts, rest);) {
        if (type != "cgroup2") continue;
        std::ifstream controllers(std::filesystem::path(point) / "cgroup.controllers");
        for (std::string controller; controllers >> controller;)
            if (controller == "memory") return std::filesystem::path(point);
        return std::nullopt;
    }
    return std::nullopt;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

// Where the machine gives cgroup v2 memory floors, a sleeper in a child cgroup of its own (made
// here, as root) gets one: exit 0 and memory.min reads back what was asked. Where it gives none,
// the call fails honestly with 1.
TEST(WorkingSetOperation, ALiveProcessGetsTheFloorWhereTheMachineHasOne) {
    const auto hierarchy = unified_hierarchy_with_memory();
    if (!hierarchy) {
        RunningChild sleeper({"/bin/sleep", "600"});
        EXPECT_EQ(run_exit_code({"--vantrel-memory", std::to_string(sleeper.pid()), "4096"}), 1)
            << "no cgroup v2 memory controller here: there is no floor to set";
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a cgroup of its own";
    // A leaf of our own with the memory controller: enabled in the root's subtree, where a
    // process may not live in a cgroup that hands controllers down.
    const auto cgroup = *hierarchy / ("vantrel-test-" + std::to_string(::getpid()));
    std::filesystem::create_directory(cgroup);
    { std::ofstream(*hierarchy / "cgroup.subtree_control") << "+memory"; }
    RunningChild sleeper({"/bin/sleep", "600"});
    // The sleeper goes back to the root and the cgroup goes, whatever the checks find.
    struct Cleanup {
        const std::filesystem::path& hierarchy;
        const std::filesystem::path& cgroup;
        pid_t pid;
        ~Cleanup() {
            { std::ofstream(hierarchy / "cgroup.procs") << pid; }
            std::error_code ignored;
            std::filesystem::remove(cgroup, ignored);
        }
    } cleanup{*hierarchy, cgroup, sleeper.pid()};
    { std::ofstream(cgroup / "cgroup.procs") << sleeper.pid(); }
    std::ifstream membership("/proc/" + std::to_string(sleeper.pid()) + "/cgroup");
    const std::string memberships{std::istreambuf_iterator<char>(membership),
                                  std::istreambuf_iterator<char>()};
    ASSERT_NE(memberships.find("0::/" + cgroup.filename().string()), std::string::npos) << memberships;

    EXPECT_EQ(run_exit_code({"--vantrel-memory", std::to_string(sleeper.pid()), "16777216"}), 0);
    EXPECT_EQ(read_text(cgroup / "memory.min"), "16777216");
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
