#include "url/whatwg_url.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace vantrel::url {

namespace {

// ---- Characters and percent-encoding ---------------------------------------------------------

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The standard's percent-encode sets, each a superset of the one before.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::c0_control: return false;
        case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query: return in_encode_set(c, EncodeSet::query) || c == '\'';
        case EncodeSet::path:
            return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::userinfo:
            return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= ']') || c == '|';
    }
    return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_encode_set(c, set)) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += ch;
        }
    }
}

// ---- Schemes ---------------------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// ---- Hosts -----------------------------------------------------------------------------------

bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char c) {
    const auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// One part of an IPv4 address: decimal, octal with a leading 0, hex with 0x. Nothing when it is
// not a number at all.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFULL * 256) value = 0xFFFFFFFFULL * 256;  // already too large; stop growing
    }
    return value;
}

// Whether the last label (a trailing empty one aside) is a number, which makes the host IPv4.
bool ends_in_a_number(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    if (std::ranges::all_of(last, is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
           (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!text.empty()) text += '.';
        text += std::to_string((address >> shift) & 255);
    }
    return text;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> pieces{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    auto c = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    if (c(at) == ':') {
        if (c(at + 1) != ':') return std::nullopt;
        at += 2;
        compress = ++piece;
    }
    while (at < input.size()) {
        if (piece == 8) return std::nullopt;
        if (c(at) == ':') {
            if (compress) return std::nullopt;
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(c(at))) {
            value = value * 16 + static_cast<unsigned>(hex_value(c(at)));
            ++at;
            ++length;
        }
        if (c(at) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            at -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at < input.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c(at) == '.' && numbers_seen < 4)
                        ++at;
                    else
                        return std::nullopt;
                }
                if (!is_ascii_digit(c(at))) return std::nullopt;
                while (is_ascii_digit(c(at))) {
                    const int number = c(at) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++at;
                }
                pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (c(at) == ':') {
            ++at;
            if (at >= input.size()) return std::nullopt;
        } else if (at < input.size()) {
            return std::nullopt;
        }
        pieces[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(pieces[piece], pieces[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The serialiser: the first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> run_start;
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string text = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && pieces[i] == 0) continue;
        ignore_zero = false;
        if (run_start == i) {
            text += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        char digits[8];
        auto end = std::to_chars(digits, digits + sizeof digits, pieces[i], 16).ptr;
        text.append(digits, end);
        if (i != 7) text += ':';
    }
    return text + "]";
}

// RFC 3492's decoding of the text after "xn--": the code points, or nothing when it is not
// Punycode (a digit missing, a number past the last code point, a basic code point encoded).
std::optional<std::u32string> decode_punycode(std::string_view input) {
    constexpr std::uint32_t BASE = 36, T_MIN = 1, T_MAX = 26, SKEW = 38, DAMP = 700, MAX = 0x10FFFF;
    auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / DAMP : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((BASE - T_MIN) * T_MAX) / 2) {
            delta /= BASE - T_MIN;
            k += BASE;
        }
        return k + (BASE - T_MIN + 1) * delta / (delta + SKEW);
    };
    std::u32string output;
    const std::size_t delimiter = input.rfind('-');
    if (delimiter != std::string_view::npos) {
        for (char c : input.substr(0, delimiter)) output += static_cast<char32_t>(static_cast<unsigned char>(c));
        input.remove_prefix(delimiter + 1);
    }
    std::uint32_t n = 128, i = 0, bias = 72;
    while (!input.empty()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = BASE;; k += BASE) {
            if (input.empty()) return std::nullopt;
            const char c = input.front();
            input.remove_prefix(1);
            std::uint32_t digit;
            if (c >= 'a' && c <= 'z') digit = static_cast<std::uint32_t>(c - 'a');
            else if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0') + 26;
            else return std::nullopt;
            if (digit > (UINT32_MAX - i) / w) return std::nullopt;
            i += digit * w;
            const std::uint32_t t = k <= bias ? T_MIN : k >= bias + T_MAX ? T_MAX : k - bias;
            if (digit < t) break;
            if (w > UINT32_MAX / (BASE - t)) return std::nullopt;
            w *= BASE - t;
        }
        const auto points = static_cast<std::uint32_t>(output.size() + 1);
        bias = adapt(i - old_i, points, old_i == 0);
        if (i / points > MAX - n) return std::nullopt;
        n += i / points;
        i %= points;
        if (n < 0x80 || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

// A label written "xn--…" stands for a non-ASCII label: it must be Punycode of one, as IDNA's
// processing has it. What the decoded code points may be is IDNA's table, which is not carried
// here: the label is kept in its ASCII form as the engine sent it.
bool is_valid_punycode_label(std::string_view label) {
    auto decoded = decode_punycode(label.substr(4));
    if (!decoded || std::ranges::all_of(*decoded, [](char32_t c) { return c < 0x80; })) return false;
    return !std::u32string_view(*decoded).starts_with(U"xn--");
}

bool punycode_labels_valid(std::string_view domain) {
    for (std::size_t start = 0; start <= domain.size();) {
        std::size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos) dot = domain.size();
        const std::string_view label = domain.substr(start, dot - start);
        if (label.starts_with("xn--") && !is_valid_punycode_label(label)) return false;
        start = dot + 1;
    }
    return true;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        // An opaque host: kept as written, with C0 controls and non-ASCII escaped.
        if (std::ranges::any_of(input, is_forbidden_host_code_point)) return std::nullopt;
        std::string host;
        append_encoded(host, input, EncodeSet::c0_control);
        return host;
    }
    std::string domain = percent_decode(input);
    if (std::ranges::any_of(domain, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;
    std::ranges::transform(domain, domain.begin(), ascii_lower);
    if (domain.empty() || std::ranges::any_of(domain, is_forbidden_domain_code_point)) return std::nullopt;
    if (!punycode_labels_valid(domain)) return std::nullopt;
    if (ends_in_a_number(domain)) return parse_ipv4(domain);
    return domain;
}

// ---- Paths -----------------------------------------------------------------------------------

bool is_single_dot(std::string_view segment) {
    return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
    std::string lower(segment);
    std::ranges::transform(lower, lower.begin(), ascii_lower);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// "C:" or "C|": a file URL's path that begins with one is a Windows path, whatever the platform.
bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// The segments of a hierarchical path (after its first "/"), with "." and ".." resolved. In a file
// URL a drive letter that begins the path is written "C:" and ".." never climbs above it.
std::vector<std::string> parse_path(std::string_view input, bool special, bool file = false) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
        const std::string_view segment = input.substr(start, end - start);
        const bool last = end >= input.size();
        if (is_double_dot(segment)) {
            const bool at_drive = file && segments.size() == 1 && is_windows_drive_letter(segments[0]);
            if (!segments.empty() && !at_drive) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            append_encoded(encoded, segment, EncodeSet::path);
            if (file && segments.empty() && is_windows_drive_letter(encoded)) encoded[1] = ':';
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        start = end + 1;
    }
    return segments;
}

std::string join_path(const std::vector<std::string>& segments) {
    std::string path;
    for (const auto& segment : segments) path += "/" + segment;
    return path;
}

// Removes the tab and newline characters anywhere and the C0 controls and spaces at both ends.
std::string clean_input(std::string_view text) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') clean += c;
    return clean;
}

// Reads "[userinfo@]host[:port]" into the URL.
bool parse_authority(std::string_view authority, Url& url) {
    const bool special = url.is_special();
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const std::size_t colon = userinfo.find(':');
        append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos)
            append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
        authority = authority.substr(at + 1);
        if (authority.empty()) return false;  // credentials without a host
    }
    std::size_t port_at = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            port_at = i;
            break;
        }
    }
    const std::string_view host_text = authority.substr(0, port_at);
    if (host_text.empty()) {
        if (special || port_at != std::string_view::npos || !url.username.empty() || !url.password.empty())
            return false;
        url.host = "";
        return true;
    }
    auto host = parse_host(host_text, special);
    if (!host) return false;
    url.host = std::move(*host);
    if (port_at != std::string_view::npos) {
        const std::string_view port_text = authority.substr(port_at + 1);
        if (!std::ranges::all_of(port_text, is_ascii_digit)) return false;
        if (!port_text.empty()) {
            std::uint32_t port = 0;
            for (char c : port_text) {
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return false;
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
        }
    }
    return true;
}

// A file URL's host: "localhost" is the empty host.
bool parse_file_host(std::string_view host_text, Url& url) {
    if (host_text.empty()) {
        url.host = "";
        return true;
    }
    auto host = parse_host(host_text, true);
    if (!host) return false;
    url.host = *host == "localhost" ? "" : std::move(*host);
    return true;
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::serialize() const {
    std::string text = scheme + ":";
    if (host) {
        text += "//";
        if (!username.empty() || !password.empty()) {
            text += username;
            if (!password.empty()) text += ":" + password;
            text += "@";
        }
        text += *host;
        if (port) text += ":" + std::to_string(*port);
    } else if (path.starts_with("//")) {
        text += "/.";  // keeps a path that begins with an empty segment from reading as a host
    }
    text += path;
    if (query) text += "?" + *query;
    if (fragment) text += "#" + *fragment;
    return text;
}

bool same_origin(const Url& a, const Url& b) {
    // A file URL's origin is opaque: no two are the same.
    return a.host && b.host && a.scheme != "file" && a.scheme == b.scheme && *a.host == *b.host &&
           a.port == b.port;
}

bool same_origin(std::string_view a, std::string_view b) {
    auto first = parse(a);
    auto second = parse(b);
    return first && second && same_origin(*first, *second);
}

std::optional<Url> parse(std::string_view text) {
    const std::string input = clean_input(text);
    std::string_view rest = input;

    // Scheme.
    if (rest.empty() || !is_ascii_alpha(rest.front())) return std::nullopt;
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = rest.substr(0, colon);
    if (!std::ranges::all_of(scheme, [](char c) {
            return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
        }))
        return std::nullopt;
    Url url;
    url.scheme.resize(scheme.size());
    std::ranges::transform(scheme, url.scheme.begin(), ascii_lower);
    rest.remove_prefix(colon + 1);
    const bool special = url.is_special();

    // Fragment and query come off the end first: nothing before them can contain a "#", and no
    // host or path can contain a "?".
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment.emplace();
        append_encoded(*url.fragment, rest.substr(hash + 1), EncodeSet::fragment);
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.query.emplace();
        append_encoded(*url.query, rest.substr(question + 1),
                       special ? EncodeSet::special_query : EncodeSet::query);
        rest = rest.substr(0, question);
    }

    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    auto authority_end = [&](std::string_view after) {
        const auto end = std::ranges::find_if(after, is_slash);
        return static_cast<std::size_t>(end - after.begin());
    };

    if (url.scheme == "file") {
        url.host = "";
        if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
            rest.remove_prefix(2);
            const std::size_t end = authority_end(rest);
            // "file://C:/x" names no host "C": the drive letter begins the path.
            if (!is_windows_drive_letter(rest.substr(0, end))) {
                if (!parse_file_host(rest.substr(0, end), url)) return std::nullopt;
                rest.remove_prefix(end);
            }
        }
        if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        url.path = join_path(parse_path(rest, true, true));
        return url;
    }
    if (special) {
        // Any run of slashes or backslashes leads to the authority.
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        const std::size_t end = authority_end(rest);
        if (!parse_authority(rest.substr(0, end), url)) return std::nullopt;
        rest.remove_prefix(end);
        if (!rest.empty()) rest.remove_prefix(1);
        url.path = join_path(parse_path(rest, true));
        return url;
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t end = authority_end(rest);
        if (!parse_authority(rest.substr(0, end), url)) return std::nullopt;
        rest.remove_prefix(end);
        if (!rest.empty()) url.path = join_path(parse_path(rest.substr(1), false));
        return url;
    }
    if (rest.starts_with('/')) {
        url.path = join_path(parse_path(rest.substr(1), false));
        return url;
    }
    append_encoded(url.path, rest, EncodeSet::c0_control);  // an opaque path: "mailto:a@b.c"
    return url;
}

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
    auto decode = [](std::string_view text) {
        std::string plus_as_space(text);
        std::ranges::replace(plus_as_space, '+', ' ');
        return percent_decode(plus_as_space);
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        pairs.emplace_back(decode(pair.substr(0, equals)),
                           decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1)));
    }
    return pairs;
}

}  // namespace vantrel::url
