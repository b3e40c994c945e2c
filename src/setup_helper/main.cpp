// vantrel-setup-helper.exe: what the Windows installer and uninstaller ask before they replace or
// remove the shell's files. Shipped inside them only, never installed.
//
//   vantrel-setup-helper.exe quit INSTALL_DIR
//
// Asks the user's running shell to quit through its single-instance window, as "Quit Vantrel and
// stop agents" does, and waits for it to end; then stops a server that the payload in INSTALL_DIR
// still runs (one started in the background, or left by "Quit Vantrel window"), the same way.
// Exit codes: 0 nothing of ours was running, 10 a running shell ended (the installer starts the
// new one), 2 the shell is still running (its message on standard error), 1 wrong arguments.
#include "config/shell_identity.hpp"
#include "install/install_layout.hpp"
#include "platform/platform.hpp"
#include "supervision/server_control.hpp"
#include "webview/win32/quit_request.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int NOTHING_RAN = 0;
constexpr int WRONG_ARGUMENTS = 1;
constexpr int STILL_RUNNING = 2;
constexpr int SHELL_ENDED = 10;
// The shell stops its server before it ends, and a server's tree takes a moment to go.
constexpr std::chrono::seconds SHELL_END_LIMIT{120};

int quit_everything(const std::filesystem::path& install_dir) {
    using vantrel::webview::win32::QuitOutcome;
    auto outcome = vantrel::webview::win32::ask_running_shell_to_quit(vantrel::APPLICATION_ID, SHELL_END_LIMIT);
    if (!outcome) {
        (void)vantrel::platform::write_standard_error(outcome.error() + "\n");
        return STILL_RUNNING;
    }
    // A server left running by a shell that is gone, or by a background start. Without an
    // installed payload there is nothing of ours to stop (a source tree is a developer's).
    vantrel::InstallSearch search;
    search.install_dir = install_dir;
    if (auto layout = vantrel::resolve_install_layout_in(search, false); layout && layout->installed)
        vantrel::stop_server(*layout);
    return *outcome == QuitOutcome::ended ? SHELL_ENDED : NOTHING_RAN;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = vantrel::platform::process_arguments(argc, argv);
    if (arguments.size() != 3 || arguments[1] != "quit") {
        (void)vantrel::platform::write_standard_error("usage: vantrel-setup-helper quit INSTALL_DIR\n");
        return WRONG_ARGUMENTS;
    }
    return quit_everything(vantrel::platform::path_from_utf8(arguments[2]));
}
