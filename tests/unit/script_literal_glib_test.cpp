// The table of escaped characters behind script literals, checked on every code point against
// GLib's Unicode classification, which the table was generated from.
#include "windows/script_literal.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ScriptLiteral, EscapesExactlyWhatGlibCallsControlMarkOrNonPrintable) {
    int mismatches = 0;
    for (gunichar c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // not characters: no UTF-8 form
        if (c == '\\' || c == '"' || c == '\t' || c == '\r' || c == '\n') continue;  // escaped by name
        char utf8[8];
        const auto length = static_cast<std::size_t>(g_unichar_to_utf8(c, utf8));
        const bool glib_escapes = g_unichar_iscntrl(c) || g_unichar_ismark(c) || !g_unichar_isprint(c);
        const bool escaped = script_literal(std::string_view(utf8, length)).starts_with("\"\\u{");
        if (escaped != glib_escapes && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << c << ": escaped " << escaped << ", GLib " << glib_escapes;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vantrel
