// What the shell and its extension in the engine's web processes say to each other.
//
// The shell's own pages get their initialisation script and their page-command bridge from the
// extension, not from a user content manager: the engine gives every view that a page's request
// creates the opener's content manager, so scripts kept there would follow the server's page into
// every window it opens. The extension serves only the pages the shell names, by page id.
#pragma once

namespace vantrel::webview::gtk::web_process {

// The file the engine loads into each of its web processes, in the folder "web-process" beside
// the window module (the GUI test programs: beside the program).
inline constexpr const char* EXTENSION_FOLDER = "web-process";
inline constexpr const char* EXTENSION_FILE = "libvantrel-web-process.so";

// The shell's pages: a{t(bms)}, page id → (page commands, initialisation script). Sent whole as
// the initialisation data of every new web process and to every running one at each change.
inline constexpr const char* SHELL_PAGES_MESSAGE = "vantrel.shell-pages";
inline constexpr const char* SHELL_PAGES_FORMAT = "a{t(bms)}";

// A page command, from a page's web process to its view: (ss), the command and the address of the
// top-level document that called. The answer, when the shell takes it: (bms), resolved or not,
// and the value (nothing for null) or the error's message.
inline constexpr const char* PAGE_COMMAND_MESSAGE = "vantrel.page-command";
inline constexpr const char* PAGE_COMMAND_FORMAT = "(ss)";
inline constexpr const char* PAGE_COMMAND_ANSWER_FORMAT = "(bms)";

}  // namespace vantrel::webview::gtk::web_process
