// Where the user's data-protection key lives. Internal to the POSIX platform and its tests.
#pragma once

#include <filesystem>
#include <optional>

namespace vantrel::platform {

// The folder that holds the private key folder: $XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config. Empty when neither is known.
std::optional<std::filesystem::path> key_folder_base();

// The key file itself, inside a private "vantrel" folder of that base.
std::optional<std::filesystem::path> key_file_path();

}  // namespace vantrel::platform
