// Windows command lines: how arguments are quoted, and the exact arguments of the system
// programs that the shell runs. Internal to the Win32 platform; pure functions, so that tests can
// check what Wine's own tools cannot show.
#pragma once

#include "platform/platform.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it back unchanged: left
// bare when it has no blank and no double quote, else quoted, with backslashes doubled only
// where they come before a quote.
std::wstring quote_argument(std::wstring_view argument);

// The program as the first word (quoted when it holds a blank; it cannot hold a quote), then each
// argument quoted as above, separated by single spaces.
std::wstring build_command_line(std::wstring_view program, std::span<const std::string> arguments);

// taskkill /PID n /T /F: the process and its whole tree, forced.
std::vector<std::string> taskkill_arguments(ProcessId pid);
// tasklist /FI "PID eq n" /NH /FO CSV: one filter argument, no header, comma-separated.
std::vector<std::string> tasklist_arguments(ProcessId pid);
// rundll32.exe url.dll,FileProtocolHandler URL
std::vector<std::string> open_url_arguments(std::string_view url);

// Whether tasklist's CSV output lists the process: its decimal id in double quotes anywhere in
// the text. The image name is not looked at: any process with that id counts.
bool tasklist_output_lists(std::string_view output, ProcessId pid);

}  // namespace vantrel::platform
