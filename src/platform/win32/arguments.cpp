// The process's arguments as UTF-8 texts. The argv of main holds them in the ANSI code page, which
// loses what it cannot represent; the UTF-16 command line holds them whole.
#include "platform/platform.hpp"

#include "platform/win32/wide_text.hpp"

#include <windows.h>

// Needs the types of windows.h.
#include <shellapi.h>

namespace vantrel::platform {

std::vector<std::string> process_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

}  // namespace vantrel::platform
