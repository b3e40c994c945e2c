// Text that the shell puts into a script run in a page, as a double-quoted literal.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Backslash, double quote, tab, CR, LF and NUL as \\ \" \t \r \n \x00; other control characters,
// combining marks and non-printable characters as \u{hex}; everything else unchanged.
std::string script_literal(std::string_view utf8_text);

// "showError(<message as a script literal>)": the loading page shows the message and offers its
// restart button.
std::string show_error_script(std::string_view message);

}  // namespace vantrel
