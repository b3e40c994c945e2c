// What the URL parser makes of each input, for a comparison with another reader
// (tests/fuzz/url_compare.mjs). Reads one input a line on standard input, its bytes in hex, and
// writes one JSON line each: null when the parser refuses the input, else the href and every
// component. Absent components (no host, port, query or fragment) are null, not "".
#include "url/whatwg_url.hpp"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> from_hex(const std::string& line) {
    if (line.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < line.size(); i += 2) {
        const int high = hex_digit(line[i]);
        const int low = hex_digit(line[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// A JSON string; bytes from 0x80 up are written as they are (the reader decodes UTF-8).
std::string json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json(const std::optional<std::string>& text) { return text ? json(*text) : "null"; }

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        auto input = from_hex(line);
        if (!input) {
            std::cerr << "not an input in hex: " << line << "\n";
            return 2;
        }
        auto url = vantrel::url::parse(*input);
        if (!url) {
            std::cout << "null\n";
            continue;
        }
        std::cout << "{\"href\":" << json(url->serialize()) << ",\"scheme\":" << json(url->scheme)
                  << ",\"username\":" << json(url->username) << ",\"password\":" << json(url->password)
                  << ",\"host\":" << json(url->host)
                  << ",\"port\":" << (url->port ? std::to_string(*url->port) : "null")
                  << ",\"path\":" << json(url->path) << ",\"query\":" << json(url->query)
                  << ",\"fragment\":" << json(url->fragment) << "}\n";
    }
    return 0;
}
