// Starting child processes and watching them through a pidfd.
#include "platform/platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace vantrel::platform {

namespace {

// glibc 2.36 knows waitid on a pidfd but its headers do not name the id type yet.
constexpr auto ID_TYPE_PIDFD = static_cast<idtype_t>(3);

std::error_code errno_code(int value) {
    return {value, std::system_category()};
}

int exit_status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return -info.si_status;  // killed or dumped: the signal number, negated
}

// One waitid call on the child, by pidfd when there is one. Returns the exit status when the
// child was reaped, an empty optional when it still runs (only with WNOHANG), or the error.
std::expected<std::optional<int>, std::error_code> wait_child(ProcessId pid, int pidfd, int options) {
    for (;;) {
        siginfo_t info{};
        int result = pidfd >= 0 ? ::waitid(ID_TYPE_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | options)
                                : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | options);
        if (result == 0) {
            if (info.si_pid == 0) return std::optional<int>{};  // WNOHANG and still running
            return std::optional<int>{exit_status_of(info)};
        }
        if (errno == EINTR) continue;
        return std::unexpected(errno_code(errno));
    }
}

// For a process that is not our child: its pidfd turns readable once it has ended.
bool pidfd_reports_exit(int pidfd, int timeout_ms) {
    pollfd entry{pidfd, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

}  // namespace

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_status_(std::exchange(other.exit_status_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::exchange(other.pidfd_, -1);
        exit_status_ = std::exchange(other.exit_status_, std::nullopt);
    }
    return *this;
}

Process::~Process() {
    release();
}

std::expected<bool, std::error_code> Process::has_exited() {
    if (exit_status_) return true;
    if (pid_ == 0) return std::unexpected(errno_code(EINVAL));
    auto reaped = wait_child(pid_, pidfd_, WNOHANG);
    if (reaped) {
        if (!*reaped) return false;
        exit_status_ = **reaped;
        return true;
    }
    if (reaped.error().value() == ECHILD && pidfd_ >= 0) return pidfd_reports_exit(pidfd_, 0);
    return std::unexpected(reaped.error());
}

std::expected<int, std::error_code> Process::wait() {
    if (exit_status_) return *exit_status_;
    if (pid_ == 0) return std::unexpected(errno_code(EINVAL));
    auto reaped = wait_child(pid_, pidfd_, 0);
    if (!reaped) return std::unexpected(reaped.error());
    exit_status_ = **reaped;
    return *exit_status_;
}

void Process::release() noexcept {
    if (pid_ == 0) return;
    ProcessId pid = std::exchange(pid_, 0);
    int pidfd = std::exchange(pidfd_, -1);
    bool reaped = exit_status_.has_value();
    exit_status_.reset();
    if (reaped) {
        if (pidfd >= 0) ::close(pidfd);
        return;
    }
    // Nobody waits for the child any more; a small thread reaps it when it ends.
    try {
        std::thread([pid, pidfd] {
            (void)wait_child(pid, pidfd, 0);
            if (pidfd >= 0) ::close(pidfd);
        }).detach();
    } catch (...) {
        if (pidfd >= 0) ::close(pidfd);
    }
}

std::expected<Process, std::error_code> spawn(const SpawnRequest& request) {
    std::string program = request.program.native();
    if (program.empty()) return std::unexpected(errno_code(ENOENT));
    const bool search_path = program.find('/') == std::string::npos;
    // A relative program path means the caller's current folder, not the child's working folder.
    if (!search_path && request.program.is_relative() && request.working_folder) {
        std::error_code error;
        auto absolute = std::filesystem::absolute(request.program, error);
        if (error) return std::unexpected(error);
        program = absolute.native();
    }

    std::vector<std::string> argument_texts;
    argument_texts.reserve(request.arguments.size() + 1);
    argument_texts.push_back(request.program.native());
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argument_texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment_texts;
    std::vector<char*> envp;
    char** environment = environ;
    if (request.environment) {
        environment_texts = *request.environment;
        for (auto& entry : environment_texts) envp.push_back(entry.data());
        envp.push_back(nullptr);
        environment = envp.data();
    }

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return std::unexpected(errno_code(ENOMEM));

    OwnedFile null_input;
    if (request.stdin_from_null) {
        null_input = OwnedFile(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!null_input) return std::unexpected(errno_code(errno));
    }
    // The sources are at descriptor 3 or above: ours are opened after the standard three.
    auto redirect = [&](int source, int target) -> int {
        if (source == target) return 0;
        return ::posix_spawn_file_actions_adddup2(actions.get(), source, target);
    };
    int failure = 0;
    if (null_input) failure = redirect(null_input.get(), STDIN_FILENO);
    if (!failure && request.standard_output)
        failure = redirect(request.standard_output->get(), STDOUT_FILENO);
    if (!failure && request.standard_error) failure = redirect(request.standard_error->get(), STDERR_FILENO);
    // Nothing else of ours reaches the child: no sockets, locks or logs of other operations.
    if (!failure) failure = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (!failure && request.working_folder)
        failure = ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_folder->c_str());
    if (failure) return std::unexpected(errno_code(failure));

    // The child starts with default signal handling and nothing blocked, whatever this thread has.
    sigset_t all_signals;
    sigset_t no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.detach) flags = static_cast<short>(flags | POSIX_SPAWN_SETSID);
    failure = ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
    if (!failure) failure = ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    if (!failure) failure = ::posix_spawnattr_setflags(attributes.get(), flags);
    if (failure) return std::unexpected(errno_code(failure));

    pid_t pid = 0;
    failure =
        search_path
            ? ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environment)
            : ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environment);
    if (failure) return std::unexpected(errno_code(failure));

    // The child cannot have been reaped yet, so the pid still names it. Without pidfd support
    // the pid alone serves.
    // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, hence the raw system call.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return Process(static_cast<ProcessId>(pid), pidfd);
}

}  // namespace vantrel::platform
