// A payload whose server is there but whose runtime is not: its node/node is a link to a program
// that the system lacks (a package whose Node.js was removed or never installed). Such a payload
// is still the install: the shell says which program is missing instead of running anything else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

// The program that the payload's runtime link names, when the payload holds the server and the
// link points at nothing (the path as the link reads, made absolute against the link's folder).
std::optional<std::filesystem::path> missing_payload_runtime(const std::filesystem::path& payload);

// What the user reads about it.
std::string missing_runtime_message(const std::filesystem::path& program);

}  // namespace vantrel
