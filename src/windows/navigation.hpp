// The windows and where they go: the main window's address on the server, the page windows that
// server pages open, and the operations other parts call on a window.
#pragma once

#include "install/install_layout.hpp"
#include "webview/webview.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view PAGE_WINDOW_LABEL_PREFIX = "page-";
inline constexpr webview::Size PAGE_WINDOW_SIZE{1200, 820};
inline constexpr std::string_view SOLID_HOOK_SCRIPT = "window.__vantrelSolid && window.__vantrelSolid(100)";
inline constexpr std::uint64_t MINIMUM_OPACITY_PERCENT = 20;

// The main window's address on the local server: "http://127.0.0.1:4317/", with
// "?window=<key>" when window.key in the data folder holds a usable key, and "#/<kind>[/<id>]"
// when a deep link was waiting (taken out here, so it is delivered at most once). Never fails.
// Any thread (the supervisor calls it).
std::string server_page_url(const InstallLayout& layout);

// The window key as read from window.key: whole file, valid UTF-8, Unicode white space trimmed,
// and only ASCII letters, digits, "-" and "_"; otherwise nothing.
std::optional<std::string> read_window_key(const InstallLayout& layout);

// A window for a page that a server page opened, labelled "page-<n>" from a process-wide counter
// whose numbers are never reused, also not when creation fails. UI thread.
webview::Result<webview::Window*> create_page_window(webview::Application& app,
                                                     const webview::NewWindowRequest& request);

// Shows, restores and focuses the main window; failures are ignored. UI thread.
void show_main_window(webview::Application& app);

// Maximizes a window that is not minimized and smaller than the main window's minimum inner
// size in logical pixels. UI thread.
void ensure_usable_size(webview::Window& window);

// Makes the window opaque and tells its page through its solid hook. UI thread.
void make_window_solid(webview::Window& window);

// The alpha for an opacity in percent: clamped to 20…100, alpha = percent × 255 / 100 rounded
// down; nothing (fully opaque) when the requested percentage is above 99.
std::optional<std::uint8_t> opacity_alpha(std::uint64_t percent);

// Sets the window's opacity; failures are ignored. UI thread.
void set_window_opacity(webview::Window& window, std::uint64_t percent);

}  // namespace vantrel
