#include "windows/script_literal.hpp"

#include <glib.h>

#include <cstdio>

namespace vantrel {

std::string script_literal(std::string_view utf8_text) {
    std::string literal = "\"";
    const char* at = utf8_text.data();
    const char* end = at + utf8_text.size();
    while (at < end) {
        // GLib reports an embedded NUL as invalid; it is a character like any other here.
        gunichar character = *at == '\0' ? 0 : g_utf8_get_char_validated(at, end - at);
        std::size_t length = 1;
        bool valid = true;
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            valid = false;  // not UTF-8: never let a raw byte into the script
            character = 0xFFFD;
        } else {
            length = character == 0 ? 1 : static_cast<std::size_t>(g_utf8_next_char(at) - at);
        }
        switch (character) {
            case '\\': literal += "\\\\"; break;
            case '"': literal += "\\\""; break;
            case '\t': literal += "\\t"; break;
            case '\r': literal += "\\r"; break;
            case '\n': literal += "\\n"; break;
            case 0: literal += "\\0"; break;
            default:
                if (g_unichar_iscntrl(character) || g_unichar_ismark(character) || !g_unichar_isprint(character))
                {
                    char escape[16];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(character));
                    literal += escape;
                }
                else if (valid)
                    literal.append(at, length);
                else
                    literal += "\uFFFD";
        }
        at += length;
    }
    literal += '"';
    return literal;
}

}  // namespace vantrel
