// Text that the shell writes into scripts run in a page: the literal must read back, by the
// JavaScript rules for string literals, as exactly the text given (malformed UTF-8 as U+FFFD),
// and must hold no raw character that could end the literal or the line.
#include "fuzz/fuzz_check.hpp"
#include "fuzz/reference_text.hpp"
#include "windows/script_literal.hpp"

namespace {

int hex_digit(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// A double-quoted JavaScript string literal read as the engine reads it, for the escapes the
// shell may write: \\ \" \t \r \n \xHH \u{H…}. Nothing when it is not such a literal.
std::optional<std::u32string> read_js_literal(std::u32string_view literal) {
    if (literal.size() < 2 || literal.front() != U'"' || literal.back() != U'"') return std::nullopt;
    literal = literal.substr(1, literal.size() - 2);
    std::u32string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        char32_t c = literal[i];
        // A raw quote ends the literal early; raw line terminators are a syntax error.
        if (c == U'"' || c == U'\n' || c == U'\r') return std::nullopt;
        if (c != U'\\') {
            out += c;
            continue;
        }
        if (++i == literal.size()) return std::nullopt;
        switch (literal[i]) {
            case U'\\': out += U'\\'; break;
            case U'"': out += U'"'; break;
            case U't': out += U'\t'; break;
            case U'r': out += U'\r'; break;
            case U'n': out += U'\n'; break;
            case U'x': {
                if (i + 2 >= literal.size()) return std::nullopt;
                int high = hex_digit(literal[i + 1]), low = hex_digit(literal[i + 2]);
                if (high < 0 || low < 0) return std::nullopt;
                out += static_cast<char32_t>(high * 16 + low);
                i += 2;
                break;
            }
            case U'u': {
                if (i + 1 >= literal.size() || literal[i + 1] != U'{') return std::nullopt;
                std::size_t close = literal.find(U'}', i + 2);
                if (close == std::u32string_view::npos || close == i + 2) return std::nullopt;
                char32_t value = 0;
                for (std::size_t k = i + 2; k < close; ++k) {
                    int digit = hex_digit(literal[k]);
                    if (digit < 0 || value > 0x10FFFF) return std::nullopt;
                    value = value * 16 + static_cast<char32_t>(digit);
                }
                if (value > 0x10FFFF) return std::nullopt;
                out += value;
                i = close;
                break;
            }
            default:
                return std::nullopt;  // not an escape the shell writes
        }
    }
    return out;
}

bool raw_character_allowed(char32_t c) {
    // C0 and C1 controls, DEL and the code points that are no characters must come escaped (the
    // line and paragraph separators may stand in a literal since ES2019).
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = vantrel::fuzz::as_text(data, size);
    const std::string literal = vantrel::script_literal(input);

    auto characters = vantrel::fuzz::decode_utf8(literal);
    FUZZ_CHECK(characters.has_value());
    for (char32_t c : *characters) FUZZ_CHECK(raw_character_allowed(c));

    auto read_back = read_js_literal(*characters);
    FUZZ_CHECK(read_back.has_value());
    auto expected = vantrel::fuzz::decode_utf8(vantrel::fuzz::replace_malformed(input));
    FUZZ_CHECK(expected && *read_back == *expected);
    return 0;
}
