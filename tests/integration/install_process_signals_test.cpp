// The signals a tree kill sends, seen at the system calls. This program's kill() and
// pidfd_send_signal() are the recorders below: each call is noted, and only a signal aimed at a
// process that the test started (or at its group) is delivered, so a wrong target never reaches
// anything else on the machine.
#include "platform/platform.hpp"
#include "support/polling.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

struct SentSignal {
    std::string call;  // "kill" or "pidfd"
    long target;       // the process id; negative: a process group
    int signal;

    bool operator==(const SentSignal&) const = default;
};

void PrintTo(const SentSignal& signal, std::ostream* out) {
    *out << signal.call << "(" << signal.target << ", " << signal.signal << ")";
}

std::mutex record_lock;
std::vector<SentSignal> sent;
std::set<long> deliverable;  // processes the test started; their groups as negative ids

// The process behind a pidfd, from its fdinfo; -1 once the process has been reaped.
long pid_behind(int pidfd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    for (std::string line; std::getline(info, line);)
        if (line.starts_with("Pid:")) return std::stol(line.substr(4));
    return -1;
}

// Probes with signal 0 only ask whether a process exists; they are not recorded.
bool note(const std::string& call, long target, int signal) {
    std::lock_guard guard(record_lock);
    if (signal != 0) sent.push_back({call, target, signal});
    return deliverable.contains(target);
}

}  // namespace

extern "C" int kill(pid_t pid, int signal) {
    if (!note("kill", pid, signal)) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_kill, pid, signal));
}

extern "C" int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned int flags) {
    if (!note("pidfd", pid_behind(pidfd), signal)) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, info, flags));
}

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::vector<SentSignal> take_sent() {
    std::lock_guard guard(record_lock);
    return std::exchange(sent, {});
}

void allow(std::initializer_list<long> targets) {
    std::lock_guard guard(record_lock);
    deliverable.insert(targets);
}

platform::ProcessId read_pid(const fs::path& file) {
    std::ifstream in(file);
    platform::ProcessId pid = 0;
    in >> pid;
    return pid;
}

// The command name of a process once it runs a program ("sleep"), so that everything before its
// exec (a new session, say) is done.
std::string command_of(platform::ProcessId pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A shell with a child in its own process group and one that left for a session of its own.
struct Tree {
    Tree(bool own_session) {
        platform::SpawnRequest request;
        request.program = "sh";
        request.arguments = {"-c", "sleep 300 & echo $! > child; setsid sleep 300 & echo $! > away; wait"};
        request.working_folder = folder.path();
        request.detach = own_session;
        auto started = platform::spawn(request);
        if (!started) throw std::runtime_error("cannot start the tree");
        root = std::move(*started);
        test::wait_until([&] {
            child = read_pid(folder / "child");
            away = read_pid(folder / "away");
            return child != 0 && away != 0 && command_of(child) == "sleep" && command_of(away) == "sleep";
        });
    }
    ~Tree() {
        for (auto pid : {root.id(), child, away})
            if (pid != 0) ::syscall(SYS_kill, pid, SIGKILL);
        (void)root.wait();
    }

    TempFolder folder;
    platform::Process root;
    platform::ProcessId child = 0;
    platform::ProcessId away = 0;
};

bool sends_stop(const std::vector<SentSignal>& signals) {
    for (const auto& signal : signals)
        if (signal.signal == SIGSTOP) return true;
    return false;
}

// An id above what a pid_t holds turns negative on its way to kill(): a process group, or with
// -1 every process there is. No such id is ever signalled.
TEST(TreeKillSignals, IdsNoProcessCanHaveAreNeverSignalled) {
    take_sent();
    for (platform::ProcessId pid : {0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(pid);
        platform::kill_process_tree(pid);
        EXPECT_EQ(take_sent(), std::vector<SentSignal>{});
    }
}

// The server leads its own session and group: one call kills the group, then each descendant
// that left it goes too. Nothing is ever stopped, so a shell that dies half-way leaves no frozen
// server behind.
TEST(TreeKillSignals, TheGroupGoesFirstInOneCallThenWhatLeftIt) {
    Tree tree(true);
    ASSERT_NE(tree.away, 0u);
    const long root = tree.root.id();
    allow({root, -root, static_cast<long>(tree.child), static_cast<long>(tree.away)});
    take_sent();

    platform::kill_process_tree(tree.root.id());

    const auto signals = take_sent();
    ASSERT_FALSE(signals.empty());
    EXPECT_EQ(signals.front(), (SentSignal{"kill", -root, SIGKILL}));
    EXPECT_FALSE(sends_stop(signals));
    bool away_killed = false;
    for (const auto& signal : signals)
        away_killed =
            away_killed || (signal.target == static_cast<long>(tree.away) && signal.signal == SIGKILL);
    EXPECT_TRUE(away_killed);
    for (auto pid : {tree.root.id(), tree.child, tree.away})
        EXPECT_FALSE(platform::process_exists(pid)) << pid;
    EXPECT_EQ(tree.root.wait(), -SIGKILL);
}

// A root that does not lead its group (here it shares ours) is killed with its descendants one
// by one: no group is signalled, least of all our own.
TEST(TreeKillSignals, ARootInAnotherGroupIsKilledWithoutAnyGroupSignal) {
    Tree tree(false);
    ASSERT_NE(tree.away, 0u);
    allow({static_cast<long>(tree.root.id()), static_cast<long>(tree.child), static_cast<long>(tree.away)});
    take_sent();

    platform::kill_process_tree(tree.root.id());

    const auto signals = take_sent();
    for (const auto& signal : signals) EXPECT_GT(signal.target, 0) << signal.call;
    EXPECT_FALSE(sends_stop(signals));
    for (auto pid : {tree.root.id(), tree.child, tree.away})
        EXPECT_FALSE(platform::process_exists(pid)) << pid;
}

}  // namespace
}  // namespace vantrel
