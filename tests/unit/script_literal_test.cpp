#include "windows/script_literal.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ScriptLiteral, EscapesExactlyTheListedCharacters) {
    struct Case {
        std::string_view text;
        std::string_view literal;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"it's", R"("it's")"},  // a single quote stays
        {"a\\b\"c", R"("a\\b\"c")"},
        {"tab\there\r\nline", R"("tab\there\r\nline")"},
        {std::string_view("nul\0end", 7), R"("nul\x00end")"},
        // "\0" before a digit would read as an octal escape ("\01" is U+0001, and strict mode
        // rejects it): the two-digit form keeps its meaning whatever follows.
        {std::string_view("\0001", 2), R"("\x001")"},  // three octal digits: NUL, then "1"
        {std::string_view("\0007\0008\0009", 6), R"("\x007\x008\x009")"},
        {std::string_view("\0\0", 2), R"("\x00\x00")"},
        {"bell\x07", R"("bell\u{7}")"},
        {"del\x7f", R"("del\u{7f}")"},
        {"e\xcc\x81", R"("e\u{301}")"},                      // a combining acute accent
        {"line\xe2\x80\xa8sep", "\"line\xe2\x80\xa8sep\""},  // printable separators stay
        {"caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},  // never a raw invalid byte
    };
    for (const auto& c : cases) EXPECT_EQ(script_literal(c.text), c.literal) << c.text;
}

}  // namespace
}  // namespace vantrel
