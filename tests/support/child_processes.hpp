// Starting the test's own child processes: environments and spawn requests.
#pragma once

#include "platform/platform.hpp"
#include "support/polling.hpp"

#include <unistd.h>
#include <csignal>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::test {

// This process's environment with `changes` ("NAME=value") set and the `removed` names gone.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes,
                                                 const std::vector<std::string>& removed = {}) {
    auto environment = platform::current_environment();
    auto drop = [&](const std::string& name) {
        std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    };
    for (const auto& name : removed) drop(name);
    for (const auto& entry : changes) {
        drop(entry.substr(0, entry.find('=')));
        environment.push_back(entry);
    }
    return environment;
}

inline platform::SpawnRequest spawn_request(std::filesystem::path program, std::vector<std::string> arguments,
                                            std::optional<std::vector<std::string>> environment = std::nullopt,
                                            bool detach = false) {
    platform::SpawnRequest request;
    request.program = std::move(program);
    request.arguments = std::move(arguments);
    request.environment = std::move(environment);
    request.stdin_from_null = true;
    request.detach = detach;
    return request;
}

// A long-running program with one child, leading a session of its own as a server does, in
// `folder`: what may hold the id of a stale runtime.lock. Both are killed at the end.
class ProgramWithChild {
public:
    enum class Kind { node, shell };

    ProgramWithChild(Kind kind, const std::filesystem::path& folder, const std::string& node = "node") {
        const std::string child_file = (folder / "child.pid").string();
        platform::SpawnRequest request =
            kind == Kind::node
                ? spawn_request(node,
                                {"-e",
                                 "const c = require('child_process').spawn(process.execPath, ['-e', "
                                 "'setInterval(() => {}, 1 << 30)'], { stdio: 'ignore' });"
                                 "require('fs').writeFileSync(process.argv[1], String(c.pid));"
                                 "setInterval(() => {}, 1 << 30);",
                                 child_file},
                                std::nullopt, true)
                : spawn_request("sh", {"-c", "sleep 300 & echo $! > \"$1\"; wait", "sh", child_file},
                                std::nullopt, true);
        request.working_folder = folder;
        auto started = platform::spawn(request);
        if (!started) throw std::runtime_error("cannot start the program: " + started.error().message());
        process_ = std::move(*started);
        if (!wait_until([&] {
                std::ifstream in(child_file);
                return static_cast<bool>(in >> child_) && child_ != 0 && platform::process_exists(child_);
            }))
            throw std::runtime_error("the program's child did not start");
    }
    ~ProgramWithChild() {
        ::kill(-static_cast<pid_t>(process_.id()), SIGKILL);
        (void)process_.wait();
    }
    ProgramWithChild(const ProgramWithChild&) = delete;
    ProgramWithChild& operator=(const ProgramWithChild&) = delete;

    platform::ProcessId id() const { return process_.id(); }
    platform::ProcessId child() const { return child_; }
    bool running() { return process_.has_exited() == false; }
    bool child_running() const { return platform::process_exists(child_); }

private:
    platform::Process process_;
    platform::ProcessId child_ = 0;
};

}  // namespace vantrel::test
