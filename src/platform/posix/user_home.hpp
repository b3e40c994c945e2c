// The user's home folder as text. Internal to the POSIX platform: the seal builds its key's path
// from it without path objects.
#pragma once

#include <optional>
#include <string>

namespace vantrel::platform {

// $HOME when it is set and not empty, else the home that the user database names (absolute only).
// $HOME is taken as it is, relative or not; callers that need an absolute folder check.
std::optional<std::string> user_home_text();

}  // namespace vantrel::platform
