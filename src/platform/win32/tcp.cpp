// Loopback TCP with time limits, for the readiness probe, over Winsock.
#include "platform/platform.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace vantrel::platform {

namespace {

std::error_code socket_error(int value) {
    // Callers tell a free port from other failures the same way on every system.
    if (value == WSAECONNREFUSED) return std::make_error_code(std::errc::connection_refused);
    return {value, std::system_category()};
}
std::error_code last_socket_error() {
    return socket_error(::WSAGetLastError());
}

// Winsock is started once per process and left running until the process ends.
std::error_code start_winsock() {
    static const int started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return started == 0 ? std::error_code() : socket_error(started);
}

bool set_blocking(SOCKET socket, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

// Waits until a non-blocking connect has finished or the deadline passes. A refused connect
// shows in the exception set, not the write set.
std::error_code finish_connect(SOCKET socket, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval limit{};
        limit.tv_sec = static_cast<long>(left.count() / 1000);
        limit.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
        int ready = ::select(0, nullptr, &writable, &failed, &limit);
        if (ready == SOCKET_ERROR) {
            if (::WSAGetLastError() == WSAEINTR) continue;
            return last_socket_error();
        }
        if (ready == 0) return std::make_error_code(std::errc::timed_out);
        int error = 0;
        int length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
            return last_socket_error();
        if (error != 0) return socket_error(error);
        if (FD_ISSET(socket, &failed)) return socket_error(WSAECONNREFUSED);
        return {};
    }
}

}  // namespace

OwnedSocket& OwnedSocket::operator=(OwnedSocket&& other) noexcept {
    if (this != &other) {
        if (socket_ != INVALID_NATIVE_SOCKET) ::closesocket(static_cast<SOCKET>(socket_));
        socket_ = std::exchange(other.socket_, INVALID_NATIVE_SOCKET);
    }
    return *this;
}

OwnedSocket::~OwnedSocket() {
    if (socket_ != INVALID_NATIVE_SOCKET) ::closesocket(static_cast<SOCKET>(socket_));
}

std::expected<TcpStream, std::error_code> TcpStream::connect_loopback(std::uint16_t port,
                                                                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (auto error = start_winsock()) return std::unexpected(error);
    // Not inheritable: no child process may keep the probe's connection open. Overlapped as
    // socket() makes them: the send and receive limits work only on such sockets.
    OwnedSocket socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!socket) return std::unexpected(last_socket_error());
    const auto native = static_cast<SOCKET>(socket.get());
    if (!set_blocking(native, false)) return std::unexpected(last_socket_error());

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(native, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_socket_error());
        if (auto error = finish_connect(native, deadline)) return std::unexpected(error);
    }

    // Sends and receives block from here on, bounded by set_timeouts.
    if (!set_blocking(native, true)) return std::unexpected(last_socket_error());
    return TcpStream(socket.release());
}

std::error_code TcpStream::set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send) {
    const auto native = static_cast<SOCKET>(socket_.get());
    std::error_code first;
    // Winsock takes the limits as milliseconds in a DWORD.
    DWORD receive_limit = static_cast<DWORD>(receive.count());
    if (::setsockopt(native, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_limit),
                     sizeof receive_limit) != 0)
        first = last_socket_error();
    DWORD send_limit = static_cast<DWORD>(send.count());
    if (::setsockopt(native, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_limit),
                     sizeof send_limit) != 0 &&
        !first)
        first = last_socket_error();
    return first;
}

std::expected<std::size_t, std::error_code> TcpStream::send_some(std::span<const std::byte> bytes) {
    const int size = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
    for (;;) {
        int sent =
            ::send(static_cast<SOCKET>(socket_.get()), reinterpret_cast<const char*>(bytes.data()), size, 0);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        int error = ::WSAGetLastError();
        if (error == WSAEINTR) continue;
        if (error == WSAETIMEDOUT) return std::unexpected(std::make_error_code(std::errc::timed_out));
        return std::unexpected(socket_error(error));
    }
}

std::expected<std::size_t, std::error_code> TcpStream::receive_some(std::span<std::byte> buffer) {
    const int size = buffer.size() > INT_MAX ? INT_MAX : static_cast<int>(buffer.size());
    for (;;) {
        int got = ::recv(static_cast<SOCKET>(socket_.get()), reinterpret_cast<char*>(buffer.data()), size, 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        int error = ::WSAGetLastError();
        if (error == WSAEINTR) continue;
        if (error == WSAETIMEDOUT) return std::unexpected(std::make_error_code(std::errc::timed_out));
        return std::unexpected(socket_error(error));
    }
}

}  // namespace vantrel::platform
