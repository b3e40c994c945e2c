#include "integration/utility_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantrel::test {

namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    for (const auto& change : changes) {
        const auto name = change.substr(0, change.find('='));
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(name + "="); });
        if (change.find('=') != std::string::npos) entries.push_back(change);
    }
    return entries;
}

// Forks and execs; `prepare` runs in the child before the exec and may only make system calls.
template <typename Prepare>
pid_t start(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            Prepare prepare) {
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    auto entries = merged_environment(environment);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A test runner that ignores SIGPIPE must not hand that to the program under test.
        ::signal(SIGPIPE, SIG_DFL);
        prepare();
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
}

void make_pipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& command, const ChildOptions& options) {
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    pid_t pid = start(command, options.environment, [&] {
        if (options.input)
            ::dup2(in[0], STDIN_FILENO);
        else
            ::close(STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
    });
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (options.output_closed) {
        ::close(out[0]);
        out[0] = -1;
    }
    if (!options.input) {
        ::close(in[1]);
        in[1] = -1;
    }
    if (in[1] >= 0) ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    ChildResult result;
    std::size_t fed = 0;
    const std::string no_input;
    const std::string& input = options.input ? *options.input : no_input;
    if (in[1] >= 0 && input.empty()) {
        ::close(in[1]);
        in[1] = -1;
    }
    while (in[1] >= 0 || out[0] >= 0 || err[0] >= 0) {
        pollfd entries[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (in[1] >= 0 && entries[0].revents != 0) {
            ssize_t put = ::write(in[1], input.data() + fed, input.size() - fed);
            if (put > 0) fed += static_cast<std::size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || fed == input.size()) {
                ::close(in[1]);
                in[1] = -1;
            }
        }
        int* readers[2] = {&out[0], &err[0]};
        std::string* sinks[2] = {&result.output, &result.error_output};
        for (int i = 0; i < 2; ++i) {
            if (*readers[i] < 0 || entries[i + 1].revents == 0) continue;
            char buffer[65536];
            ssize_t got = ::read(*readers[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(*readers[i]);
                *readers[i] = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = decode_status(status);
    return result;
}

RunningChild::RunningChild(const std::vector<std::string>& command,
                           const std::vector<std::string>& environment) {
    int out[2];
    make_pipe(out);
    pid_ = start(command, environment, [&] {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
    });
    ::close(out[1]);
    output_ = out[0];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0U));
    if (pidfd_ < 0) throw std::runtime_error("pidfd_open failed");
}

RunningChild::~RunningChild() {
    if (!exit_code_) kill_and_wait();
    ::close(pidfd_);
    ::close(output_);
}

std::optional<std::string> RunningChild::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() < 0) return std::nullopt;
        pollfd entry{output_, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<int> RunningChild::wait_exit(std::chrono::milliseconds limit) {
    if (exit_code_) return exit_code_;
    pollfd entry{pidfd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exit_code_ = decode_status(status);
    return exit_code_;
}

void RunningChild::kill_and_wait() {
    if (exit_code_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = decode_status(status);
}

}  // namespace vantrel::test
