// UTF-8 checks for the text files that the shell reads and writes (the hint file, the error log).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::utf8 {

// One decoded character, or the length of the malformed bytes at that place.
struct Decoded {
    char32_t code_point = 0;  // U+FFFD when malformed
    std::size_t length = 0;   // bytes consumed, at least 1 unless the input was empty
    bool valid = false;
};

// Decodes the character that starts `text`. A malformed sequence consumes its longest valid
// beginning (at least one byte), the usual rule for replacing bad bytes.
Decoded decode_first(std::string_view text);

// Decodes the character that ends `text`; `length` is 0 when it is not a well-formed ending.
Decoded decode_last(std::string_view text);

bool is_valid(std::string_view text);

// `bytes` with every malformed sequence replaced by U+FFFD.
std::string to_valid_lossy(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t code_point);

}  // namespace vantrel::utf8
