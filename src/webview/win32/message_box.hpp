// The shell's Yes/No question: a system message box, modal to its owner window.
#pragma once

#include <windows.h>

#include <string_view>

namespace vantrel::webview::win32 {

// Asks on the calling thread and waits for the answer (the box runs the thread's messages
// meanwhile); true for Yes. A box that cannot be shown counts as No.
bool ask_yes_no(HWND owner, std::string_view text, std::string_view caption);

}  // namespace vantrel::webview::win32
