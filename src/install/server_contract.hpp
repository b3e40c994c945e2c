// What the shell gives the local server and what it relies on from it, in one place.
//
// Given: the server runs as `node_exe src/server.js` in `app_dir`, its standard output in
// server.log and its standard error in server-error.log of the data folder, with PORT and
// VANTREL_DATA_DIR always and, for an installed payload, VANTREL_LINKS, VANTREL_VERSION,
// VANTREL_EXE and VANTREL_CLONE_DIR. It may be stopped at any moment with its process tree.
//
// Relied on: it listens on 127.0.0.1:PORT and answers GET /api/boot with any HTTP reply; its
// start page is "/", taking the window key in the query parameter `window` and a deep link in
// the fragment "/kind/id"; it writes runtime.lock (its pid in decimal), server.version,
// window.key (letters, digits, "-", "_"), move-pending.json while a data-folder move waits for
// the shell to quit, and its data (accounts.json or desk.sqlite); its error output says
// "already running" when another server holds its place.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel::server_contract {

inline constexpr std::uint16_t PORT = 4317;
inline constexpr std::string_view PORT_TEXT = "4317";
inline constexpr std::string_view HOST = "127.0.0.1";
inline constexpr std::string_view ADDRESS = "127.0.0.1:4317";
inline constexpr std::string_view SCRIPT_ARGUMENT = "src/server.js";
// The same script as components below `app_dir`, for building paths.
inline constexpr std::string_view SCRIPT_FOLDER = "src";
inline constexpr std::string_view SCRIPT_FILE = "server.js";
inline constexpr std::string_view LINK_SCHEME = "vantrel";

// Requests the shell makes: the readiness request and the start page with the window key.
inline constexpr std::string_view BOOT_PATH = "/api/boot";
inline constexpr std::string_view START_PAGE_PATH = "/";
inline constexpr std::string_view WINDOW_KEY_PARAMETER = "window";

// A window key is used only when every character is one of these.
constexpr bool is_window_key_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Environment given to the server.
inline constexpr const char* ENV_DATA_DIR = "VANTREL_DATA_DIR";
inline constexpr const char* ENV_PORT = "PORT";
inline constexpr const char* ENV_LINKS = "VANTREL_LINKS";
inline constexpr const char* ENV_VERSION = "VANTREL_VERSION";
inline constexpr const char* ENV_EXE = "VANTREL_EXE";
inline constexpr const char* ENV_CLONE_DIR = "VANTREL_CLONE_DIR";
inline constexpr std::string_view CLONE_FOLDER_NAME = "Vantrel repositories";

// Files in the data folder.
inline constexpr std::string_view SERVER_LOG = "server.log";
inline constexpr std::string_view SERVER_ERROR_LOG = "server-error.log";
inline constexpr std::string_view NEW_INSTALL_MARK = "new-install";
inline constexpr std::string_view BROWSER_INSTALL_LOG = "browser-install.log";
inline constexpr std::string_view RUNTIME_LOCK = "runtime.lock";
inline constexpr std::string_view SERVER_VERSION_FILE = "server.version";
inline constexpr std::string_view WINDOW_KEY_FILE = "window.key";
inline constexpr std::string_view MOVE_PENDING_FILE = "move-pending.json";
inline constexpr std::string_view ACCOUNTS_FILE = "accounts.json";
inline constexpr std::string_view DESK_DATABASE_FILE = "desk.sqlite";

// The text a server writes to its error output when another one already holds its place.
inline constexpr std::string_view ALREADY_RUNNING = "already running";

}  // namespace vantrel::server_contract
