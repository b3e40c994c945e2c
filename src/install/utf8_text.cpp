#include "install/utf8_text.hpp"

namespace vantrel::utf8 {

namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

Decoded decode_first(std::string_view text) {
    if (text.empty()) return {};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {U'\uFFFD', 1, false};
    }
    std::size_t i = 1;
    for (; i <= needed; ++i) {
        if (i >= text.size()) return {U'\uFFFD', i, false};
        unsigned char next = byte(i);
        if (i == 1 ? (next < low || next > high) : !is_continuation(next)) return {U'\uFFFD', i, false};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, i, true};
}

Decoded decode_last(std::string_view text) {
    // A character is at most four bytes long: try the shortest well-formed ending first.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        auto decoded = decode_first(text.substr(text.size() - length));
        if (decoded.valid && decoded.length == length) return decoded;
    }
    return {U'\uFFFD', 0, false};
}

bool is_valid(std::string_view text) {
    while (!text.empty()) {
        auto decoded = decode_first(text);
        if (!decoded.valid) return false;
        text.remove_prefix(decoded.length);
    }
    return true;
}

std::string to_valid_lossy(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    while (!bytes.empty()) {
        auto decoded = decode_first(bytes);
        if (decoded.valid)
            result.append(bytes.substr(0, decoded.length));
        else
            result.append("\xEF\xBF\xBD");
        bytes.remove_prefix(decoded.length);
    }
    return result;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace vantrel::utf8
