// UTF-8 and the UTF-16 of the Windows API. Internal to the Win32 platform.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::platform {

// Malformed UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// A lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace vantrel::platform
