#include "webview2_standin/loopback_fetch.hpp"

// Before anything that brings in windows.h, which would bring the older winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "webview2_standin/journal.hpp"

#include <charconv>
#include <thread>

namespace vantrel::standin {

namespace {

struct SocketOwner {
    SOCKET socket = INVALID_SOCKET;
    ~SocketOwner() {
        if (socket != INVALID_SOCKET) ::closesocket(socket);
    }
};

FetchedDocument fetch(const LoopbackAddress& address) {
    FetchedDocument document;
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return document;
    struct Cleanup {
        ~Cleanup() { ::WSACleanup(); }
    } cleanup;

    SocketOwner connection{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
    if (connection.socket == INVALID_SOCKET) return document;
    // A server that accepts and then says nothing fails the load, as the engine's timeout would.
    const DWORD limit_ms = 30'000;
    ::setsockopt(connection.socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms),
                 sizeof limit_ms);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = ::htons(address.port);
    server.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(connection.socket, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        return document;

    // HTTP/1.0: the answer ends where the connection does, never in chunks.
    const std::string request = "GET " + address.target + " HTTP/1.0\r\nHost: " + address.host + ":" +
                                std::to_string(address.port) +
                                "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"
                                "\r\nConnection: close\r\n\r\n";
    if (::send(connection.socket, request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size()))
        return document;
    std::string response;
    char buffer[16384];
    for (;;) {
        int got = ::recv(connection.socket, buffer, sizeof buffer, 0);
        if (got < 0) return document;
        if (got == 0) break;
        response.append(buffer, static_cast<std::size_t>(got));
    }
    // "HTTP/1.x NNN reason", then headers up to the blank line.
    if (!response.starts_with("HTTP/1.") || response.size() < 12 || response[8] != ' ') return document;
    int status = 0;
    auto [end, error] = std::from_chars(response.data() + 9, response.data() + 12, status);
    if (error != std::errc() || end != response.data() + 12) return document;
    const std::size_t headers_end = response.find("\r\n\r\n");
    if (headers_end == std::string::npos) return document;
    document.connected = true;
    document.status = status;
    document.body = response.substr(headers_end + 4);
    return document;
}

}  // namespace

std::optional<LoopbackAddress> loopback_http_address(const std::wstring& uri) {
    const std::string text = utf8(uri);
    constexpr std::string_view scheme = "http://";
    if (!text.starts_with(scheme)) return std::nullopt;
    const std::size_t authority_end = text.find_first_of("/?#", scheme.size());
    const std::string authority = text.substr(scheme.size(), authority_end - scheme.size());
    LoopbackAddress address;
    const std::size_t colon = authority.rfind(':');
    address.host = authority.substr(0, colon);
    if (address.host != "127.0.0.1" && address.host != "localhost") return std::nullopt;
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 ||
            value > 65535)
            return std::nullopt;
        address.port = static_cast<unsigned short>(value);
    }
    address.target = authority_end == std::string::npos ? "/" : text.substr(authority_end);
    if (address.target.starts_with('#')) address.target = "/";
    if (address.target.starts_with('?')) address.target = "/" + address.target;
    if (auto fragment = address.target.find('#'); fragment != std::string::npos)
        address.target.resize(fragment);
    return address;
}

void fetch_in_background(LoopbackAddress address, std::function<void(FetchedDocument)> done) {
    std::thread([address = std::move(address), done = std::move(done)] { done(fetch(address)); }).detach();
}

}  // namespace vantrel::standin
