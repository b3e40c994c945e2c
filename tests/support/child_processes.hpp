// Starting the test's own child processes: environments and spawn requests.
#pragma once

#include "platform/platform.hpp"

#include <optional>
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

}  // namespace vantrel::test
