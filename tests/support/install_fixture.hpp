// Shared pieces of the install tests: environment changes that are undone, a private place for
// the user's folders and the update lock, payload folders, the helper program and polling.
#pragma once

#include "platform/platform.hpp"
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

// Sets and unsets environment variables; puts every one back as it was.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    }

    void set(const std::string& name, std::optional<std::string> value) {
        saved_.emplace_back(name, platform::environment_variable(name.c_str()));
        apply(name, value);
    }
    void unset(const std::string& name) { set(name, std::nullopt); }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR inside a temporary folder, VANTREL_HOME unset: the
// tests neither read nor write the real user's files, and their update lock is theirs alone.
class InstallSandbox {
public:
    InstallSandbox() {
        fs::create_directories(home());
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
        environment.set("HOME", home().string());
        environment.set("XDG_DATA_HOME", data_root().string());
        environment.set("XDG_RUNTIME_DIR", runtime().string());
        environment.unset("VANTREL_HOME");
    }

    fs::path home() const { return root.path() / "home"; }
    fs::path data_root() const { return root.path() / "xdg-data"; }
    fs::path runtime() const { return root.path() / "run"; }
    fs::path default_data_folder() const { return data_root() / "Vantrel"; }
    fs::path hint_file() const { return home() / ".vantrel" / "data-folder.txt"; }

    std::optional<std::string> hint() const {
        if (!fs::exists(hint_file())) return std::nullopt;
        return read_file(hint_file());
    }

    TempFolder root;
    ScopedEnvironment environment;
};

// A payload folder with the runtime and the server script; `marker` adds .vantrel-complete.
inline void make_payload(const fs::path& payload, bool marker, std::string_view tag = "payload") {
    write_file(payload / "node" / "node", "runtime");
    write_file(payload / "app" / "src" / "server.js", "// server");
    write_file(payload / "tag", tag);
    if (marker) write_file(payload / ".vantrel-complete", "");
}

// Every file below `folder` (relative path with "/" and content); folders end in "/" when empty.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), folder).generic_string();
        if (it->is_directory() && !it->is_symlink()) {
            if (fs::is_empty(it->path())) files[relative + "/"] = "";
        } else if (it->is_symlink()) {
            files[relative] = "-> " + fs::read_symlink(it->path()).string();
        } else {
            files[relative] = read_file(it->path());
        }
    }
    return files;
}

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

inline std::map<std::string, std::string> environment_map(const std::vector<std::string>& entries) {
    std::map<std::string, std::string> map;
    for (const auto& entry : entries) {
        auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        map.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return map;
}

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
