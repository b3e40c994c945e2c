// Where the user's data-protection key lives. Internal to the POSIX platform and its tests.
#pragma once

#include <filesystem>
#include <optional>

namespace vantrel::platform {

// The key file, in a private "vantrel" folder of $XDG_CONFIG_HOME when that is an absolute path,
// else of $HOME/.config. Empty when neither is known.
std::optional<std::filesystem::path> key_file_path();

}  // namespace vantrel::platform
