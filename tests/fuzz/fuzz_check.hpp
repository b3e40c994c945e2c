// What the fuzz targets share: a property check that stops the run where it fails, and the
// splitting of one input into several texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::fuzz {

// A broken property is a crash for the fuzzer: it keeps the input that led there.
[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::vantrel::fuzz::property_failed(#condition, __FILE__, __LINE__))

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The texts between NUL bytes: a command line's arguments, or the files of one case.
inline std::vector<std::string> split_at_nul(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = text.find('\0', at);
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(at));
            return parts;
        }
        parts.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
}

}  // namespace vantrel::fuzz
