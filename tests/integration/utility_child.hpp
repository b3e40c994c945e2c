// Child processes for the utility tests: the real executable and its helpers, run with pipes and
// an environment of the test's choosing.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

struct ChildOptions {
    // NAME=VALUE entries that replace or add to the test's own environment; "NAME" alone removes.
    std::vector<std::string> environment;
    // Standard input: the bytes to feed, then end of file. Absent: the descriptor is closed.
    std::optional<std::string> input = std::string();
    // Standard output goes into a pipe whose reading end is already closed.
    bool output_closed = false;
};

struct ChildResult {
    int exit_code = -1;  // a negative signal number when a signal ended it
    std::string output;
    std::string error_output;
};

// Runs a program to its end, feeding and draining its streams together.
ChildResult run_child(const std::vector<std::string>& command, const ChildOptions& options = {});

// A program left running, its standard output readable line by line.
class RunningChild {
public:
    RunningChild(const std::vector<std::string>& command, const std::vector<std::string>& environment = {});
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild();  // kills what still runs

    pid_t pid() const { return pid_; }
    // The next line of standard output, without its line feed; empty optional at end of output or
    // when none arrives within the limit.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // The exit code once the process ended within the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    void kill_and_wait();

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int output_ = -1;
    std::string pending_;
    std::optional<int> exit_code_;
};

}  // namespace vantrel::test
