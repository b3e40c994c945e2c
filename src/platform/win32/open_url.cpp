// Opening a URL in the user's default program: rundll32.exe url.dll,FileProtocolHandler URL, from
// the system folder, without a console window. Nobody waits for it.
#include "platform/platform.hpp"

#include "platform/win32/child_process.hpp"
#include "platform/win32/command_line.hpp"

#include <windows.h>

namespace vantrel::platform {

std::error_code open_with_default_handler(const std::string& url) {
    ChildStart start;
    start.application = system_program(L"rundll32.exe");
    // The URL is one quoted argument: a blank or a quote in it cannot add another.
    start.command_line = build_command_line(start.application.native(), open_url_arguments(url));
    start.creation_flags = CREATE_NO_WINDOW;
    auto process = start_child(start);
    if (!process) return process.error();
    process->release();
    return {};
}

}  // namespace vantrel::platform
