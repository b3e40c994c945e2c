// The window module's test program runs its tests inside a running Win32Application (like the
// shell's setup step would), so that posts, the tray, message boxes and hand-overs meet a real
// message loop. It also plays the other launches that the tests start as child processes.
#pragma once

#include "webview/win32/win32_application.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {

// The application the tests run in, and the identifier it runs under (unique to this run).
webview::win32::Win32Application& window_test_application();
const std::string& window_test_application_id();

// Every second launch the test application has been handed, in order.
struct ReceivedLaunch {
    std::vector<std::string> arguments;
    std::string working_folder;
};
const std::vector<ReceivedLaunch>& received_launches();

// The page-command handler the test application was built with calls this one (empty: every
// command is unknown).
void set_page_command_handler(webview::PageCommandHandler handler);

// Runs the UI thread's messages until `done` holds or the limit passes; returns `done()`.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// The child process modes of the test program (first argument), for the tests that need
// another launch of an application:
//   --launch ID [ARGUMENT...]   runs an application with that identifier whose setup ends it
//                               with FIRST_INSTANCE_EXIT_CODE; a later launch hands over and ends
//                               with 0 when it made no window, NO_WINDOWS_BROKEN otherwise.
//   --open-main-window          runs an application that opens the shell's main window and prints
//                               the error it met ("error: ..."); exit code 0 when one was met.
//   --until-asked-to-quit ID    runs an application with that identifier until a quit request
//                               ends it with QUIT_REQUESTED_EXIT_CODE.
//   --ask-to-quit ID            asks the running application with that identifier to quit, as the
//                               installer does: 0 once it has ended, NOTHING_RAN_EXIT_CODE when
//                               none runs, 1 with "error: ..." when it would not.
inline constexpr int FIRST_INSTANCE_EXIT_CODE = 7;
inline constexpr int NO_WINDOWS_BROKEN = 3;
inline constexpr int QUIT_REQUESTED_EXIT_CODE = 9;
inline constexpr int NOTHING_RAN_EXIT_CODE = 4;

}  // namespace vantrel::test
