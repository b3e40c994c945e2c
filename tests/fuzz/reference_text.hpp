// Reference readings of text for the fuzz targets, written from the definitions and not from the
// product's code: UTF-8 decoded by its bit patterns and the ranges of the Unicode standard's
// well-formed byte sequences, and Unicode White_Space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::fuzz {

// The code points of well-formed UTF-8, or nothing when any byte sequence is malformed.
inline std::optional<std::u32string> decode_utf8(std::string_view bytes) {
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        char32_t value;
        char32_t minimum;
        if (b0 < 0x80) {
            length = 1, value = b0, minimum = 0;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2, value = b0 & 0x1Fu, minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, value = b0 & 0x0Fu, minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, value = b0 & 0x07u, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > bytes.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            value = (value << 6) | (b & 0x3Fu);
        }
        // No overlong forms, no surrogates, nothing past the last code point.
        if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
        out += value;
        i += length;
    }
    return out;
}

inline std::string encode_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline bool white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

inline std::u32string_view trim_white_space(std::u32string_view text) {
    while (!text.empty() && white_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && white_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace vantrel::fuzz

namespace vantrel::fuzz {

// Whether the bytes are the beginning of a well-formed UTF-8 sequence (the whole of one included),
// by the table of well-formed byte sequences: a lead byte and the range its second byte must fall in.
inline bool starts_well_formed_sequence(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 4) return false;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    struct Row {
        unsigned char lead_low, lead_high, second_low, second_high;
        std::size_t length;
    };
    static constexpr Row rows[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    for (const Row& row : rows) {
        if (lead < row.lead_low || lead > row.lead_high) continue;
        if (bytes.size() > row.length) return false;
        for (std::size_t i = 1; i < bytes.size(); ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            const unsigned char low = i == 1 ? row.second_low : 0x80;
            const unsigned char high = i == 1 ? row.second_high : 0xBF;
            if (b < low || b > high) return false;
        }
        return true;
    }
    return false;
}

// How many bytes the malformed sequence at the start of `bytes` takes: its longest beginning that
// could still have become a well-formed sequence, at least one byte.
inline std::size_t maximal_subpart(std::string_view bytes) {
    std::size_t length = 1;
    for (std::size_t l = 2; l <= 3 && l <= bytes.size(); ++l)
        if (starts_well_formed_sequence(bytes.substr(0, l))) length = l;
    return length;
}

// Every malformed sequence replaced by U+FFFD, the well-formed ones kept.
inline std::string replace_malformed(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        std::size_t length = 0;
        for (std::size_t l = 1; l <= 4 && l <= bytes.size(); ++l)
            if (decode_utf8(bytes.substr(0, l))) {
                length = l;
                break;
            }
        if (length != 0) {
            out.append(bytes.substr(0, length));
        } else {
            length = maximal_subpart(bytes);
            out += "\xEF\xBF\xBD";
        }
        bytes.remove_prefix(length);
    }
    return out;
}

}  // namespace vantrel::fuzz
