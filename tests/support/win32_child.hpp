// Running Windows programs from the Windows tests: a child with its standard streams on pipes, a
// child left running, and the facts about the system the tests run on.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::test {

struct ChildOutcome {
    int exit_code = -1;
    std::string output;  // standard output, bytes as written
    std::string error;   // standard error
};

struct ChildOptions {
    std::string input;                                     // written to standard input, then closed
    std::optional<std::vector<std::wstring>> environment;  // NAME=VALUE; empty: inherit ours
    std::optional<std::filesystem::path> working_folder;
    std::chrono::milliseconds limit{60'000};  // killed and reported past this
    HANDLE job = nullptr;                     // a job object to start it in
};

// Runs the program to its end. Throws when it cannot be started or outlives the limit.
ChildOutcome run_child(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                       const ChildOptions& options = {});

// A child that runs alongside the test: its standard input stays open until close_input(), its
// standard output can be read line by line. Killed when the object goes.
class RunningChild {
public:
    RunningChild(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild();

    DWORD id() const { return id_; }
    HANDLE handle() const { return process_; }
    // One line of its standard output, without the line end; empty at the end of the output.
    std::string read_line();
    void close_input();
    // Its exit code once it has ended within the limit.
    std::optional<DWORD> wait(std::chrono::milliseconds limit);

private:
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    DWORD id_ = 0;
};

// The environment of this process as NAME=VALUE entries.
std::vector<std::wstring> own_environment();

// The folder of this test program; the programs the tests run are built beside it.
std::filesystem::path program_folder();

// True under Wine, whose ntdll exports wine_get_version.
bool running_under_wine();

// Polls until the condition holds or the limit passes; returns the last answer.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(30'000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return condition();
        ::Sleep(50);
    }
}

}  // namespace vantrel::test
