// Child processes as the server launch uses them: start, exit status, reaping, liveness,
// program name, and killing a whole tree.
#include "support/install_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace vantrel {
namespace {

using test::read_file;
namespace fs = std::filesystem;

// Failure to start throws with the system's message, so a test stops at once instead of going on
// with no process.
platform::Process start_shell(const std::string& script, bool detach = false) {
    platform::SpawnRequest request;
    request.program = "sh";
    request.arguments = {"-c", script};
    request.detach = detach;
    auto process = platform::spawn(request);
    if (!process) throw std::runtime_error("cannot start sh: " + process.error().message());
    return std::move(*process);
}

// A /proc entry stays until the process is reaped, so its absence means neither running nor
// zombie; process_exists is already false for a zombie.
bool is_gone(platform::ProcessId pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

TEST(Spawn, ReportsExitCodesAndSignalsAndWhetherTheChildHasEnded) {
    auto exits = start_shell("exit 3");
    EXPECT_EQ(exits.wait(), 3);
    EXPECT_EQ(exits.has_exited(), true);

    auto sleeper = start_shell("exec sleep 30");
    EXPECT_EQ(sleeper.has_exited(), false);
    EXPECT_TRUE(platform::process_exists(sleeper.id()));
    ASSERT_EQ(::kill(static_cast<pid_t>(sleeper.id()), SIGKILL), 0);
    // value_or(false) treats an empty answer from has_exited as not ended yet.
    EXPECT_TRUE(test::wait_until([&] { return sleeper.has_exited().value_or(false); }));
    EXPECT_EQ(sleeper.wait(), -SIGKILL);
    EXPECT_TRUE(is_gone(sleeper.id()));  // reaped by has_exited
}

TEST(Spawn, ReturnsTheSystemErrorForAProgramOrFolderThatIsNotThere) {
    platform::SpawnRequest request;
    request.program = "/nonexistent/program";
    // A missing absolute path, a name not found on the search path, and a missing working folder
    // all come back from spawn itself as ENOENT.
    EXPECT_EQ(platform::spawn(request).error(), std::error_code(ENOENT, std::system_category()));
    request.program = "vantrel-no-such-program-on-the-path";
    EXPECT_EQ(platform::spawn(request).error(), std::error_code(ENOENT, std::system_category()));
    request.program = "sh";
    request.working_folder = "/nonexistent/folder";
    EXPECT_EQ(platform::spawn(request).error(), std::error_code(ENOENT, std::system_category()));
}

TEST(Spawn, AReleasedChildIsReapedWhenItEnds) {
    test::TempFolder folder;
    // The fifo blocks the child on its read until the test writes, so it is surely still alive
    // when it is released.
    ASSERT_EQ(::mkfifo((folder / "go").c_str(), 0600), 0);
    auto child = start_shell("read line < " + (folder / "go").string() + "; exit 0");
    const auto pid = child.id();
    child.release();
    EXPECT_FALSE(is_gone(pid));
    std::ofstream(folder / "go") << "go\n";
    // Neither running nor a zombie: somebody reaped it.
    EXPECT_TRUE(test::wait_until([&] { return is_gone(pid); }));
}

TEST(Spawn, DetachedChildLeadsASessionOfItsOwnAndSeesNoneOfOurDescriptors) {
    test::TempFolder folder;
    // Without close-on-exec a plain exec would pass this descriptor on, so the child seeing it
    // would mean that detached spawning did not close it.
    platform::OwnedFile ours(
        ::open((folder / "ours").c_str(), O_WRONLY | O_CREAT, 0600));  // not close-on-exec
    ASSERT_TRUE(ours);
    const std::string fd = std::to_string(ours.get());
    auto child = start_shell("ps -o sid= -p $$ > " + (folder / "sid").string() + "; [ -e /proc/$$/fd/" + fd +
                                 " ] && echo open > " + (folder / "fd").string() + "; exit 0",
                             true);
    EXPECT_EQ(child.wait(), 0);
    // A session id equal to the child's pid means the child leads its own session.
    EXPECT_EQ(std::stol(read_file(folder / "sid")), static_cast<long>(child.id()));
    EXPECT_FALSE(fs::exists(folder / "fd"));
}

TEST(ProcessExists, IsFalseForAZombieAndForNoProcess) {
    auto child = start_shell("exit 0");
    // Not reaped yet: a zombie has ended.
    EXPECT_TRUE(test::wait_until([&] { return !platform::process_exists(child.id()); }));
    // The /proc entry is still there, so process_exists reported a zombie as ended and not as
    // missing.
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(child.id())));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(platform::process_exists(child.id()));
    // Pid 0 names no process here and must be false.
    EXPECT_FALSE(platform::process_exists(0));
    EXPECT_TRUE(platform::process_exists(static_cast<platform::ProcessId>(::getpid())));
}

TEST(ProcessExists, IsTrueWhileAnyThreadRunsAfterTheMainThreadEnded) {
    auto process = test::start_child(INSTALL_TEST_HELPER, {"leader-exits"});
    struct Cleanup {
        pid_t pid;
        ~Cleanup() { ::kill(pid, SIGKILL); }
    } cleanup{static_cast<pid_t>(process.id())};
    const std::string stat_file = "/proc/" + std::to_string(process.id()) + "/stat";
    ASSERT_TRUE(test::wait_until([&] {
        std::string text = read_file(stat_file);
        // Field three of stat is the state; "Z" for the leader means the main thread has ended
        // while the helper's other thread keeps the process alive.
        return text.substr(text.rfind(')') + 2, 1) == "Z";
    }));
    EXPECT_TRUE(platform::process_exists(process.id()));
    platform::kill_process_tree(process.id());
    EXPECT_FALSE(platform::process_exists(process.id()));
}

// What a held process is: the program file it runs, its current folder and when it started.
TEST(ProcessIdentity, IsTheProgramTheFolderAndTheStartOfAHeldProcess) {
    test::TempFolder folder;
    const auto before = std::chrono::system_clock::now();
    platform::SpawnRequest request;
    request.program = "sh";
    request.arguments = {"-c", "exec sleep 30"};
    request.working_folder = folder.path();
    auto child = platform::spawn(request);
    ASSERT_TRUE(child.has_value());
    auto held = platform::open_process(child->id(), platform::ProcessAccess::inspect_and_stop);
    ASSERT_TRUE(held.has_value());
    const auto sleep = platform::resolve_program("sleep");
    ASSERT_TRUE(sleep.has_value());
    // sh execs sleep only some time after spawn returns, so the identity is polled until its
    // program is the resolved sleep binary.
    ASSERT_TRUE(test::wait_until([&] {
        auto identity = platform::process_identity(*held);
        return identity && platform::same_file(identity->program, *sleep);
    }));

    auto identity = platform::process_identity(*held);
    ASSERT_TRUE(identity.has_value());
    ASSERT_TRUE(identity->working_folder.has_value());
    EXPECT_TRUE(platform::same_file(*identity->working_folder, folder.path()));
    // Process start times count in ticks of the boot clock: allow for their resolution.
    EXPECT_GE(identity->started, before - std::chrono::milliseconds(50));
    EXPECT_LE(identity->started, std::chrono::system_clock::now());

    platform::kill_process_tree(*held);
    EXPECT_EQ(child->wait(), -SIGKILL);
    EXPECT_FALSE(platform::process_identity(*held).has_value());  // nothing runs any more
}

TEST(KillProcessTree, KillsDescendantsAndTheProcessGroupAndWaitsForThem) {
    test::TempFolder folder;
    auto pid_file = [&](const char* name) { return (folder / name).string(); };
    // A child, a grandchild that left for a session of its own, and one whose parent is gone
    // (found through the process group only).
    // The orphan's parent has ended before the last pid file is written.
    auto root = start_shell("sleep 300 & echo $! > " + pid_file("child") + "; sh -c 'sleep 300 & echo $! > " +
                                pid_file("orphan") + "'" + "; sh -c 'exec setsid sleep 300' & echo $! > " +
                                pid_file("own-session") + "; wait",
                            true);
    // The root comes first. Each pid file is read only once it is non-empty, because echo may not
    // have written it yet.
    std::vector<platform::ProcessId> members{root.id()};
    for (auto name : {"child", "orphan", "own-session"}) {
        ASSERT_TRUE(
            test::wait_until([&] { return fs::exists(folder / name) && !read_file(folder / name).empty(); }));
        members.push_back(static_cast<platform::ProcessId>(std::stol(read_file(folder / name))));
    }
    // Every member must be seen alive first, or the checks after the kill would prove nothing.
    for (auto pid : members)
        ASSERT_TRUE(test::wait_until([&] { return platform::process_exists(pid); })) << pid;

    platform::kill_process_tree(root.id());
    for (auto pid : members) EXPECT_FALSE(platform::process_exists(pid)) << pid;
    // The root's status shows it was killed by SIGKILL and did not just exit after its wait.
    EXPECT_EQ(root.wait(), -SIGKILL);
}

TEST(KillProcessTree, NeverKillsTheCaller) {
    // The caller's own pid and 0, which for kill() means the caller's own process group, must both
    // be left alone; reaching SUCCEED shows the test process survived both.
    platform::kill_process_tree(static_cast<platform::ProcessId>(::getpid()));
    platform::kill_process_tree(0);
    SUCCEED();
}

}  // namespace
}  // namespace vantrel
