// A reference reading of whether an address is an http address on host 127.0.0.1, and of its
// port, written from the WHATWG URL standard's steps and not from the product's parser: the
// input's trimming, the scheme, the slashes a special scheme skips, the authority (credentials up
// to the last "@"), percent-decoding, the "ends in a number" check and the IPv4 parser with its
// hexadecimal, octal and shortened forms, and the port with http's default dropped.
//
// One rule is the shell's own: a host with a non-ASCII character after percent-decoding is never
// 127.0.0.1 (the engine reports hosts in their ASCII form), where the standard would first map it
// through IDNA.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::fuzz {

struct LoopbackHttp {
    std::optional<std::uint16_t> port;  // none when not written or http's default 80
};

// The standard's percent-decoding: "%" and two hexadecimal digits is that byte; anything else
// stays as it is. Also the oracle of other fuzz targets.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace reference_host_detail {

// The IPv4 number parser: a value, or nothing on failure.
inline std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        // Anything past 2^32 fails later whatever follows; stop growing there.
        value = value * radix + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;
    }
    return value;
}

inline std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        parts.push_back(
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// The host 127.0.0.1 as the standard reaches it from an ASCII domain: true only when the host
// ends in a number and the IPv4 parser gives 0x7F000001.
inline bool is_loopback_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    // Ends in a number: the last label, a trailing empty one aside.
    std::vector<std::string_view> labels = parts;
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    const std::string_view last = labels.back();
    bool ends_in_number = !last.empty();
    for (char c : last) ends_in_number = ends_in_number && c >= '0' && c <= '9';
    if (!ends_in_number && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        ends_in_number = true;
        for (char c : last.substr(2)) ends_in_number = ends_in_number && hex_value(c) >= 0;
    }
    if (!ends_in_number) return false;  // a domain, never this address
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return false;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number) return false;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return false;
    const unsigned shift = 8u * static_cast<unsigned>(5 - numbers.size());
    if (numbers.back() >= (1ull << shift)) return false;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8u * (3 - i));
    return address == 0x7F000001u;
}

}  // namespace reference_host_detail

// The port of an http address whose host is 127.0.0.1; nothing for any other address, or for
// text that is no URL.
inline std::optional<LoopbackHttp> loopback_http(std::string_view input) {
    using namespace reference_host_detail;
    // Leading and trailing C0 controls and spaces go; tabs and newlines go from everywhere.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string text;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') text += c;

    // The scheme: a letter, then letters, digits, "+", "-" and ".", up to ":".
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other)) return std::nullopt;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (scheme != "http") return std::nullopt;

    // A special scheme skips every slash and backslash before its authority, which ends at the
    // next slash, backslash, "?" or "#".
    std::string_view rest = std::string_view(text).substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    // The host ends at the first ":"; brackets would make it IPv6 (or no URL), never 127.0.0.1.
    if (authority.find('[') != std::string_view::npos) return std::nullopt;
    const std::size_t port_colon = authority.find(':');
    const std::string_view host_text = authority.substr(0, port_colon);
    if (host_text.empty()) return std::nullopt;
    LoopbackHttp found;
    if (port_colon != std::string_view::npos) {
        const std::string_view port = authority.substr(port_colon + 1);
        std::uint32_t value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) return std::nullopt;
        }
        if (!port.empty() && value != 80) found.port = static_cast<std::uint16_t>(value);
    }

    const std::string host = percent_decoded(host_text);
    for (char c : host)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (!is_loopback_ipv4(host)) return std::nullopt;
    return found;
}

}  // namespace vantrel::fuzz
