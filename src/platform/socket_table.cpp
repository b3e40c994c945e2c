#include "platform/socket_table.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace vantrel::platform {

namespace {

constexpr std::string_view LISTEN_STATE = "0A";

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base) {
    Number value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The words of an address as the table prints them: each 32-bit word of the address as it lies
// in memory, read as a number of this machine and written in hexadecimal.
std::optional<std::vector<std::uint32_t>> parse_address_words(std::string_view hex) {
    if (hex.size() % 8 != 0) return std::nullopt;
    std::vector<std::uint32_t> words;
    for (std::size_t at = 0; at < hex.size(); at += 8) {
        auto word = parse_number<std::uint32_t>(hex.substr(at, 8), 16);
        if (!word) return std::nullopt;
        words.push_back(*word);
    }
    return words;
}

// Whether a socket bound to this address takes connections to 127.0.0.1: bound to it, or to
// every address. An IPv6 socket on every address takes them unless it is IPv6-only, which the
// table does not tell: it counts.
bool takes_ipv4_loopback(const std::vector<std::uint32_t>& words) {
    auto word = [](std::array<unsigned char, 4> bytes) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    };
    const std::uint32_t loopback = word({127, 0, 0, 1});
    if (words.size() == 1) return words[0] == loopback || words[0] == 0;
    if (words.size() != 4) return false;
    const bool any = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool mapped_loopback =
        words[0] == 0 && words[1] == 0 && words[2] == word({0, 0, 0xff, 0xff}) && words[3] == loopback;
    return any || mapped_loopback;
}

}  // namespace

std::error_code add_loopback_listeners(std::string_view table, std::uint16_t port, std::vector<TableListener>& found) {
    std::string_view rest = table;
    bool header = true;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (std::exchange(header, false)) continue;

        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
        std::array<std::string_view, 10> fields;
        std::size_t count = 0;
        while (count < fields.size()) {
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            if (line.empty()) break;
            auto space = line.find(' ');
            fields[count++] = line.substr(0, space);
            line.remove_prefix(space == std::string_view::npos ? line.size() : space);
        }
        if (count < fields.size()) return std::make_error_code(std::errc::illegal_byte_sequence);
        if (fields[3] != LISTEN_STATE) continue;

        const std::string_view local = fields[1];
        auto colon = local.find(':');
        if (colon == std::string_view::npos) return std::make_error_code(std::errc::illegal_byte_sequence);
        auto local_port = parse_number<std::uint16_t>(local.substr(colon + 1), 16);
        auto words = parse_address_words(local.substr(0, colon));
        auto owner = parse_number<std::uint32_t>(fields[7], 10);
        auto inode = parse_number<std::uint64_t>(fields[9], 10);
        if (!local_port || !words || !owner || !inode) return std::make_error_code(std::errc::illegal_byte_sequence);
        if (*local_port == port && takes_ipv4_loopback(*words)) found.push_back({*owner, *inode});
    }
    return {};
}

ListenerOwner owner_of_listeners(const std::vector<TableListener>& listeners, std::uint32_t user) {
    if (listeners.empty()) return ListenerOwner::nobody;
    for (const auto& listener : listeners)
        if (listener.owner != user) return ListenerOwner::another_user;
    return ListenerOwner::current_user;
}

}  // namespace vantrel::platform
