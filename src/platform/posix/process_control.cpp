// Other processes: whether one lives, what it runs, and stopping it with everything it started.
#include "platform/platform.hpp"

#include <unistd.h>
#include <charconv>
#include <csignal>
#include <map>
#include <set>
#include <thread>

namespace vantrel::platform {

namespace fs = std::filesystem;

namespace {

struct ProcessStat {
    char state = '?';
    ProcessId parent = 0;
    ProcessId group = 0;
};

std::optional<ProcessId> parse_pid(std::string_view text) {
    ProcessId value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

// /proc/<pid>/stat: "pid (comm) state ppid pgrp ...". The command name may hold spaces and
// parentheses, so the fields are read after its last ")".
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
    std::string_view fields[3];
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
    auto parent = parse_pid(fields[1]);
    auto group = parse_pid(fields[2]);
    stat.parent = parent.value_or(0);
    stat.group = group.value_or(0);
    return stat;
}

bool has_ended(const ProcessStat& stat) {
    return stat.state == 'Z' || stat.state == 'X' || stat.state == 'x';
}

std::map<ProcessId, ProcessStat> all_processes() {
    std::map<ProcessId, ProcessStat> processes;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        auto pid = parse_pid(it->path().filename().native());
        if (!pid) continue;
        if (auto stat = read_stat(*pid)) processes.emplace(*pid, *stat);
    }
    return processes;
}

// The process, every process below it, and the members of the process group it leads.
std::set<ProcessId> tree_members(ProcessId root, const std::map<ProcessId, ProcessStat>& processes) {
    std::multimap<ProcessId, ProcessId> children;
    for (const auto& [pid, stat] : processes) children.emplace(stat.parent, pid);
    std::set<ProcessId> members;
    std::vector<ProcessId> pending;
    if (processes.contains(root)) pending.push_back(root);
    for (const auto& [pid, stat] : processes)
        if (stat.group == root) pending.push_back(pid);
    while (!pending.empty()) {
        ProcessId pid = pending.back();
        pending.pop_back();
        if (!members.insert(pid).second) continue;
        auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it) pending.push_back(it->second);
    }
    return members;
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

std::optional<std::string> process_program_name(ProcessId pid) {
    if (pid == 0) return std::nullopt;
    std::string base = "/proc/" + std::to_string(pid);
    std::error_code error;
    auto program = std::filesystem::read_symlink(base + "/exe", error);
    if (!error && !program.empty()) {
        std::string name = program.filename().native();
        constexpr std::string_view deleted = " (deleted)";
        if (name.ends_with(deleted)) name.erase(name.size() - deleted.size());
        if (!name.empty()) return name;
    }
    // Another user's process hides its executable; its command name is still readable.
    auto comm = read_regular_file(base + "/comm");
    if (!comm) return std::nullopt;
    std::string name = comm->substr(0, comm->find('\n'));
    if (name.empty()) return std::nullopt;
    return name;
}

void kill_process_tree(ProcessId pid) {
    const auto self = static_cast<ProcessId>(::getpid());
    if (pid == 0 || pid == 1 || pid == self) return;

    // Stop the whole tree first, so that nobody starts new children or has its children handed
    // to another parent while we look; repeat until a look finds nobody new.
    std::set<ProcessId> members;
    for (int round = 0; round < 100; ++round) {
        auto processes = all_processes();
        bool found_new = false;
        for (ProcessId member : tree_members(pid, processes)) {
            if (member == self || !process_exists(member)) continue;
            if (members.insert(member).second) {
                found_new = true;
                ::kill(static_cast<pid_t>(member), SIGSTOP);
            }
        }
        if (!found_new) break;
    }
    for (ProcessId member : members) ::kill(static_cast<pid_t>(member), SIGKILL);
    if (::getpgid(static_cast<pid_t>(pid)) == static_cast<pid_t>(pid) &&
        static_cast<pid_t>(pid) != ::getpgrp())
        ::kill(-static_cast<pid_t>(pid), SIGKILL);

    // Wait until they are gone; a zombie has ended. A process stuck in the kernel does not
    // hold us for ever.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (ProcessId member : members) {
        while (process_exists(member) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace vantrel::platform
