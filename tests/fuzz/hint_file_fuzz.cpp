// The data-folder hint file as any program or person may have left it: the folder it names must
// be exactly what the file rules say (valid UTF-8 or no hint; the first line, its CR before the
// LF dropped; white space trimmed at both ends, then byte-order marks removed from its start;
// empty means no hint, and so does one holding a NUL, which no file name can).
#include "fuzz/fuzz_check.hpp"
#include "fuzz/reference_text.hpp"
#include "install/install_layout.hpp"

namespace {

std::optional<std::string> reference_hint(std::string_view bytes) {
    auto text = vantrel::fuzz::decode_utf8(bytes);
    if (!text) return std::nullopt;
    std::u32string_view line = *text;
    if (auto end = line.find(U'\n'); end != std::u32string_view::npos) {
        line = line.substr(0, end);
        if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
    }
    line = vantrel::fuzz::trim_white_space(line);
    while (!line.empty() && line.front() == 0xFEFF) line.remove_prefix(1);
    if (line.empty() || line.find(U'\0') != std::u32string_view::npos) return std::nullopt;
    return vantrel::fuzz::encode_utf8(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vantrel::fuzz::as_text(data, size);
    FUZZ_CHECK(vantrel::parse_data_folder_hint(bytes) == reference_hint(bytes));
    return 0;
}
