// Shared pieces of the install tests on Linux: the sandbox of install_sandbox.hpp, the helper
// program and polling.
#pragma once

#include "platform/platform.hpp"
#include "support/install_sandbox.hpp"
#include "support/polling.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::test {

namespace fs = std::filesystem;

// A child program with its standard output captured.
struct ChildRun {
    int status = 0;  // exit code, or the negated signal number
    std::string output;
};

inline platform::Process start_child(const fs::path& program, std::vector<std::string> arguments,
                                     platform::OwnedFile* output_pipe = nullptr) {
    platform::SpawnRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    platform::OwnedFile write_end;
    if (output_pipe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        *output_pipe = platform::OwnedFile(fds[0]);
        write_end = platform::OwnedFile(fds[1]);
        request.standard_output = &write_end;
    }
    auto process = platform::spawn(request);
    if (!process)
        throw std::runtime_error("cannot start " + program.string() + ": " + process.error().message());
    return std::move(*process);
}

inline std::string read_all(const platform::OwnedFile& file) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// Reads one line (without its line feed) from a pipe, byte by byte so nothing after it is lost.
inline std::string read_line(const platform::OwnedFile& file) {
    std::string line;
    char c = 0;
    for (;;) {
        ssize_t count = ::read(file.get(), &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0 || c == '\n') return line;
        line += c;
    }
}

inline ChildRun run_child(const fs::path& program, std::vector<std::string> arguments) {
    platform::OwnedFile output;
    auto process = start_child(program, std::move(arguments), &output);
    ChildRun run;
    run.output = read_all(output);
    auto status = process.wait();
    run.status = status ? *status : -1000;
    return run;
}

}  // namespace vantrel::test

namespace vantrel::test {

// What the helper program saw when it stood in for the server runtime or the browser installer.
struct RuntimeReport {
    std::string cwd;
    long pid = 0;
    long parent = 0;
    long session = 0;
    bool stdin_from_null = false;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
};

inline std::optional<RuntimeReport> read_runtime_report(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    std::string text = read_file(file);
    RuntimeReport report;
    std::vector<std::string> environment;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        std::string record = text.substr(start, end - start);
        start = end + 1;
        auto equals = record.find('=');
        std::string key = record.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : record.substr(equals + 1);
        if (key == "cwd") report.cwd = value;
        if (key == "pid") report.pid = std::stol(value);
        if (key == "ppid") report.parent = std::stol(value);
        if (key == "sid") report.session = std::stol(value);
        if (key == "stdin") report.stdin_from_null = value == "null";
        if (key == "arg") report.arguments.push_back(value);
        if (key == "env") environment.push_back(value);
    }
    report.environment = environment_map(environment);
    return report;
}

inline std::optional<RuntimeReport> wait_for_runtime_report(const fs::path& file) {
    wait_until([&] { return fs::exists(file); });
    return read_runtime_report(file);
}

}  // namespace vantrel::test
