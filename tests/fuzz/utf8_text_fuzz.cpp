// The UTF-8 reading under every text file the shell takes in: validity, the character at either
// end, and the replacement of malformed bytes must agree with the Unicode standard's definitions
// for any bytes.
#include "fuzz/fuzz_check.hpp"
#include "fuzz/reference_text.hpp"
#include "install/utf8_text.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const auto reference = fuzz::decode_utf8(bytes);
    FUZZ_CHECK(utf8::is_valid(bytes) == reference.has_value());

    const std::string lossy = utf8::to_valid_lossy(bytes);
    FUZZ_CHECK(lossy == fuzz::replace_malformed(bytes));
    FUZZ_CHECK(utf8::is_valid(lossy));

    // Forward, character by character: well-formed ones as the reference reads them, malformed
    // ones as long as their maximal subpart.
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const utf8::Decoded first = utf8::decode_first(rest);
        FUZZ_CHECK(first.length >= 1 && first.length <= 4 && first.length <= rest.size());
        auto one = fuzz::decode_utf8(rest.substr(0, first.length));
        if (first.valid) {
            FUZZ_CHECK(one && one->size() == 1 && (*one)[0] == first.code_point);
        } else {
            FUZZ_CHECK(first.code_point == U'\uFFFD');
            FUZZ_CHECK(first.length == fuzz::maximal_subpart(rest));
            FUZZ_CHECK(!(one && one->size() == 1));
        }
        rest.remove_prefix(first.length);
    }
    FUZZ_CHECK(utf8::decode_first({}).length == 0);

    // The last character: the shortest suffix that is one well-formed character, if any.
    const utf8::Decoded last = utf8::decode_last(bytes);
    std::size_t expected_length = 0;
    char32_t expected_code_point = 0;
    for (std::size_t l = 1; l <= 4 && l <= bytes.size(); ++l) {
        auto suffix = fuzz::decode_utf8(bytes.substr(bytes.size() - l));
        if (suffix && suffix->size() == 1) {
            expected_length = l;
            expected_code_point = (*suffix)[0];
            break;
        }
    }
    FUZZ_CHECK(last.length == expected_length);
    if (expected_length != 0) FUZZ_CHECK(last.valid && last.code_point == expected_code_point);
    if (reference && !reference->empty()) FUZZ_CHECK(last.code_point == reference->back());

    // White space is exactly Unicode's White_Space, for every character found here.
    if (reference)
        for (char32_t c : *reference) FUZZ_CHECK(utf8::is_white_space(c) == fuzz::white_space(c));
    return 0;
}
