// Other processes: whether one lives, what it is, and stopping it with everything it started.
//
// Processes that are acted on are held by pidfds: a signal sent through one reaches that process
// or nobody, even once its id has passed to another.
#include "platform/platform.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>

// In glibc since 2.36; its <sys/pidfd.h> lacks C linkage for C++.
extern "C" int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned int flags);

namespace vantrel::platform {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto TREE_GONE_LIMIT = 10s;
constexpr int MOST_SCAN_ROUNDS = 100;

struct ProcessStat {
    char state = '?';
    ProcessId parent = 0;
    ProcessId group = 0;
    std::uint64_t start_ticks = 0;  // clock ticks after boot
};

std::error_code last_error() {
    return {errno, std::system_category()};
}

// What kill() can name: a pid_t above 1. A larger id would turn negative on the way, which names
// a process group, or with -1 every process there is.
bool signallable(ProcessId pid) {
    return pid > 1 && pid <= static_cast<ProcessId>(INT32_MAX);
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<ProcessId> parse_pid(std::string_view text) {
    auto pid = parse_number<ProcessId>(text);
    if (!pid || *pid == 0) return std::nullopt;
    return pid;
}

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session ... starttime ...". The command name may
// hold spaces and parentheses, so the fields are read after its last ")".
std::optional<ProcessStat> read_stat(ProcessId pid) {
    // Read without streams: a process that ends meanwhile makes the read fail (ESRCH), which the
    // stream library reports by throwing.
    auto content = read_regular_file("/proc/" + std::to_string(pid) + "/stat");
    if (!content) return std::nullopt;
    const std::string& text = *content;
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest(text);
    rest.remove_prefix(close + 1);
    // Fields 3 (state) to 22 (starttime).
    std::string_view fields[20];
    for (auto& field : fields) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        auto end = rest.find(' ');
        if (end == std::string_view::npos) return std::nullopt;
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (fields[0].size() != 1) return std::nullopt;
    ProcessStat stat;
    stat.state = fields[0][0];
    stat.parent = parse_pid(fields[1]).value_or(0);
    stat.group = parse_pid(fields[2]).value_or(0);
    auto start = parse_number<std::uint64_t>(fields[19]);
    if (!start) return std::nullopt;
    stat.start_ticks = *start;
    return stat;
}

bool has_ended(const ProcessStat& stat) {
    return stat.state == 'Z' || stat.state == 'X' || stat.state == 'x';
}

std::map<ProcessId, ProcessStat> all_processes() {
    std::map<ProcessId, ProcessStat> processes;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        auto pid = parse_pid(it->path().filename().native());
        if (!pid) continue;
        if (auto stat = read_stat(*pid)) processes.emplace(*pid, *stat);
    }
    return processes;
}

OwnedFile open_pidfd(ProcessId pid) {
    if (!signallable(pid)) return OwnedFile();
    return OwnedFile(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U)));
}

// Holds the process that had this id when it was listed. The id may have passed to another
// process between the listing and the open: one that started later is not the same.
OwnedFile hold(ProcessId pid, std::uint64_t listed_start) {
    OwnedFile pidfd = open_pidfd(pid);
    if (!pidfd) return pidfd;
    auto stat = read_stat(pid);
    if (!stat || stat->start_ticks != listed_start) return OwnedFile();
    return pidfd;
}

bool still_running(int pidfd) {
    return ::pidfd_send_signal(pidfd, 0, nullptr, 0) == 0;
}

// Adds every process below the root or a held one (by parent) that is not held yet; true when it
// found any.
bool hold_new_descendants(ProcessId root, std::map<ProcessId, OwnedFile>& held, ProcessId self) {
    bool found = false;
    for (const auto& [pid, stat] : all_processes()) {
        if (pid == self || pid == root || held.contains(pid)) continue;
        if (stat.parent != root && !held.contains(stat.parent)) continue;
        if (OwnedFile pidfd = hold(pid, stat.start_ticks)) {
            held.emplace(pid, std::move(pidfd));
            found = true;
        }
    }
    return found;
}

// Kills the held root and everything below it without ever stopping anyone: a shell that dies
// half-way must not leave a frozen server behind. A root that leads its own group (the server
// leads its session) goes with its whole group in one call; what left the group was found
// before, since the group's end hands its children to another parent.
void kill_held_tree(ProcessId root, int root_pidfd) {
    const auto self = static_cast<ProcessId>(::getpid());
    if (!signallable(root) || root == self) return;

    // Everything below the root, and the members of the group it leads (whose parent may be gone):
    // all of them are waited for at the end.
    std::map<ProcessId, OwnedFile> below;
    {
        auto processes = all_processes();
        std::multimap<ProcessId, ProcessId> children;
        for (const auto& [pid, stat] : processes) children.emplace(stat.parent, pid);
        std::vector<ProcessId> pending{root};
        std::set<ProcessId> seen{root};
        for (const auto& [pid, stat] : processes) {
            if (stat.group != root || pid == self || !seen.insert(pid).second) continue;
            pending.push_back(pid);
            if (OwnedFile pidfd = hold(pid, stat.start_ticks)) below.emplace(pid, std::move(pidfd));
        }
        while (!pending.empty()) {
            ProcessId parent = pending.back();
            pending.pop_back();
            auto [first, last] = children.equal_range(parent);
            for (auto it = first; it != last; ++it) {
                const ProcessId pid = it->second;
                if (pid == self || !seen.insert(pid).second) continue;
                pending.push_back(pid);
                if (OwnedFile pidfd = hold(pid, processes.at(pid).start_ticks))
                    below.emplace(pid, std::move(pidfd));
            }
        }
    }

    // The id names the group only while the held root still runs (its id cannot pass on before).
    const pid_t group = ::getpgid(static_cast<pid_t>(root));
    if (group == static_cast<pid_t>(root) && group != ::getpgrp() && still_running(root_pidfd))
        ::kill(-group, SIGKILL);
    else
        ::pidfd_send_signal(root_pidfd, SIGKILL, nullptr, 0);

    // Descendants outside the group still run and may have started children since the first
    // look: those are held too before anything of them is killed.
    for (int round = 0; round < MOST_SCAN_ROUNDS && hold_new_descendants(root, below, self); ++round) {
    }
    for (const auto& [pid, pidfd] : below) ::pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0);

    // Wait until every one has ended: a pidfd turns readable once its process's last thread is
    // gone (a killed process's other threads may still hold its sockets and files). One stuck in
    // the kernel does not hold us for ever.
    std::vector<pollfd> waiting;
    waiting.push_back({root_pidfd, POLLIN, 0});
    for (const auto& [pid, pidfd] : below) waiting.push_back({pidfd.get(), POLLIN, 0});
    const auto limit = std::chrono::steady_clock::now() + TREE_GONE_LIMIT;
    for (auto& entry : waiting) {
        for (;;) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            if (left <= 0ms) return;
            int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            break;
        }
    }
}

// The path a /proc link names; a file deleted or replaced since (an upgraded program) carries a
// mark after its name.
std::expected<fs::path, std::error_code> read_proc_link(const std::string& link) {
    std::error_code error;
    auto target = fs::read_symlink(link, error);
    if (error) return std::unexpected(error);
    std::string text = target.native();
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted)) text.erase(text.size() - deleted.size());
    return fs::path(text);
}

std::chrono::system_clock::time_point from_timespec(const timespec& time) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// The wall-clock time of a moment given in clock ticks after boot: /proc counts on the boot
// clock, which also runs while the machine sleeps.
std::chrono::system_clock::time_point after_boot(std::uint64_t ticks) {
    timespec real{};
    timespec boot{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const auto booted = from_timespec(real) - from_timespec(boot).time_since_epoch();
    const long per_second = std::max(::sysconf(_SC_CLK_TCK), 1L);
    const auto whole = std::chrono::seconds(ticks / static_cast<std::uint64_t>(per_second));
    const auto part = std::chrono::nanoseconds((ticks % static_cast<std::uint64_t>(per_second)) *
                                               1'000'000'000 / static_cast<std::uint64_t>(per_second));
    return booted + std::chrono::duration_cast<std::chrono::system_clock::duration>(whole + part);
}

}  // namespace

bool process_exists(ProcessId pid) {
    if (pid == 0) return false;
    auto stat = read_stat(pid);
    if (!stat) return false;
    if (!has_ended(*stat)) return true;
    // The main thread of a killed process can be a zombie while its other threads still end
    // (and still hold its sockets and files): it has ended only once all of them have.
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
        auto content = read_regular_file(it->path() / "stat");
        if (!content) continue;
        const std::string& text = *content;
        auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
            text[close + 2] != 'X')
            return true;
    }
    return false;
}

std::expected<ProcessIdentity, std::error_code> process_identity(const ProcessHandle& process) {
    const std::string base = "/proc/" + std::to_string(process.id());
    auto program = read_proc_link(base + "/exe");
    if (!program) return std::unexpected(program.error());
    auto folder = read_proc_link(base + "/cwd");
    if (!folder) return std::unexpected(folder.error());
    auto stat = read_stat(process.id());
    if (!stat) return std::unexpected(std::make_error_code(std::errc::no_such_process));
    // All of that was read through the id: it belongs to the held process only if that one
    // still runs, since its id cannot pass to another before it has ended.
    if (::pidfd_send_signal(process.descriptor(), 0, nullptr, 0) != 0) return std::unexpected(last_error());
    return ProcessIdentity{std::move(*program), std::move(*folder), after_boot(stat->start_ticks)};
}

void kill_process_tree(ProcessId pid) {
    OwnedFile pidfd = open_pidfd(pid);
    if (!pidfd) return;
    kill_held_tree(pid, pidfd.get());
}

void kill_process_tree(const ProcessHandle& root) {
    if (!is_valid_native_handle(root.descriptor())) return;
    kill_held_tree(root.id(), root.descriptor());
}

}  // namespace vantrel::platform
