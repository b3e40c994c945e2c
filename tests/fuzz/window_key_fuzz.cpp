// window.key as the server (or anyone who can write the data folder) leaves it: the key must be
// exactly what the rules allow (valid UTF-8, Unicode white space trimmed, then only ASCII letters,
// digits, "-" and "_"), and the main window's address must carry an accepted key as the value of
// its "window" parameter, unchanged, and nothing else.
#include "fuzz/fuzz_check.hpp"
#include "fuzz/reference_text.hpp"
#include "install/install_layout.hpp"
#include "url/whatwg_url.hpp"
#include "windows/navigation.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

std::optional<std::string> reference_key(std::string_view bytes) {
    auto text = vantrel::fuzz::decode_utf8(bytes);
    if (!text) return std::nullopt;
    std::u32string_view key = vantrel::fuzz::trim_white_space(*text);
    if (key.empty()) return std::nullopt;
    for (char32_t c : key)
        if (!((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-' ||
              c == U'_'))
            return std::nullopt;
    return vantrel::fuzz::encode_utf8(key);
}

// A data folder of this one input, gone again afterwards.
class DataFolder {
public:
    DataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-window-key-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~DataFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vantrel::fuzz::as_text(data, size);
    DataFolder folder;
    {
        std::ofstream file(folder.path() / "window.key", std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        FUZZ_CHECK(file.good());
    }
    vantrel::InstallLayout layout;
    layout.data_dir = folder.path();

    auto key = vantrel::read_window_key(layout);
    FUZZ_CHECK(key == reference_key(bytes));

    auto address = vantrel::url::parse(vantrel::server_page_url(layout));
    FUZZ_CHECK(address && address->host == "127.0.0.1" && address->port == 4317 && address->path == "/");
    FUZZ_CHECK(!address->fragment);
    if (!key) {
        FUZZ_CHECK(!address->query);
        return 0;
    }
    FUZZ_CHECK(address->query);
    auto pairs = vantrel::url::parse_form_urlencoded(*address->query);
    FUZZ_CHECK(pairs.size() == 1 && pairs[0].first == "window" && pairs[0].second == *key);
    return 0;
}
