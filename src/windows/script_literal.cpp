#include "windows/script_literal.hpp"

#include "install/utf8_text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vantrel {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Control characters, combining marks and non-printable characters (unassigned, private use,
// format characters, surrogates), taken from GLib's Unicode tables by
// scripts/generate-script-escapes.
constexpr CodePointRange ESCAPED_RANGES[] = {
#include "windows/script_escapes.inc"
};

bool needs_escape(char32_t code_point) {
    auto range = std::ranges::lower_bound(ESCAPED_RANGES, code_point, {}, &CodePointRange::last);
    return range != std::end(ESCAPED_RANGES) && range->first <= code_point;
}

}  // namespace

std::string script_literal(std::string_view utf8_text) {
    std::string literal = "\"";
    while (!utf8_text.empty()) {
        // Bytes that are not UTF-8 become U+FFFD: never a raw invalid byte in the script.
        const utf8::Decoded decoded = utf8::decode_first(utf8_text);
        const char32_t character = decoded.code_point;
        switch (character) {
            case '\\': literal += "\\\\"; break;
            case '"': literal += "\\\""; break;
            case '\t': literal += "\\t"; break;
            case '\r': literal += "\\r"; break;
            case '\n': literal += "\\n"; break;
            // "\0" before a digit would read as an octal escape ("\01" is U+0001, an error in strict
            // mode): the two-digit form keeps its meaning whatever follows.
            case 0:
                literal += "\\x00";
                break;
            default:
                if (needs_escape(character)) {
                    std::array<char, 16> escape;
                    std::snprintf(escape.data(), escape.size(), "\\u{%x}", static_cast<unsigned>(character));
                    literal += escape.data();
                } else if (decoded.valid) {
                    literal.append(utf8_text.substr(0, decoded.length));
                } else {
                    literal += "\uFFFD";
                }
        }
        utf8_text.remove_prefix(decoded.length);
    }
    literal += '"';
    return literal;
}

std::string show_error_script(std::string_view message) {
    return "showError(" + script_literal(message) + ")";
}

}  // namespace vantrel
