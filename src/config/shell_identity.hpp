// The shell's identity, fixed at build time.
#pragma once

#include <string_view>

namespace vantrel {

inline constexpr std::string_view PRODUCT_NAME = "Vantrel";
inline constexpr std::string_view PACKAGE_NAME = "vantrel";
inline constexpr std::string_view SHELL_VERSION = "0.0.173";
inline constexpr std::string_view APPLICATION_ID = "com.vantrel.desktop";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Vantrel desktop window";

// The reserved host that pages open to ask for window actions. It lies under ".invalid", which
// no network resolves. The build takes it from resources/window-action-host, the same file
// that the loading page and the demo server read.
inline constexpr std::string_view WINDOW_ACTION_HOST = VANTREL_WINDOW_ACTION_HOST;

}  // namespace vantrel
