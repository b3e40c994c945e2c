#include "webview/win32/message_box.hpp"

#include "platform/win32/wide_text.hpp"

namespace vantrel::webview::win32 {

bool ask_yes_no(HWND owner, std::string_view text, std::string_view caption) {
    return ::MessageBoxW(owner, platform::widen(text).c_str(), platform::widen(caption).c_str(),
                         MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

}  // namespace vantrel::webview::win32
