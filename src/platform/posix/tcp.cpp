// Loopback TCP with time limits, for the readiness probe.
#include "platform/platform.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>

namespace vantrel::platform {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Splits the limit into whole seconds and the remaining microseconds: 1500 ms gives tv_sec 1 and
// tv_usec 500000.
timeval to_timeval(std::chrono::milliseconds limit) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    return value;
}

// Waits until a non-blocking connect has finished or the deadline passes. Interruptions
// wait again for what is left of the limit.
std::error_code finish_connect(int socket, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounding up turns a remainder under a millisecond (say 0.3 ms) into a 1 ms wait instead
        // of 0, which would report a time-out before the deadline had passed.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
        pollfd waiting{socket, POLLOUT, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // Zero ready descriptors means the time ran out before the socket became writable.
        if (ready == 0) return std::make_error_code(std::errc::timed_out);
        int error = 0;
        socklen_t length = sizeof error;
        // Writability says only that the connect has finished; SO_ERROR holds how it ended, for
        // example ECONNREFUSED when nothing listens on the port.
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return last_error();
        return error == 0 ? std::error_code{} : std::error_code(error, std::system_category());
    }
}

}  // namespace

std::expected<TcpStream, std::error_code> TcpStream::connect_loopback(std::uint16_t port,
                                                                      std::chrono::milliseconds limit) {
    // The deadline is fixed before anything else, so socket creation, connect and the wait
    // together stay within the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Non-blocking, so connect returns at once and poll can bound the wait; OwnedFile closes the
    // socket on every early return.
    OwnedFile socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return std::unexpected(last_error());

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect can succeed at once, and then there is nothing to wait for.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // EINTR on a non-blocking connect leaves it running, like EINPROGRESS.
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_error());
        if (auto error = finish_connect(socket.get(), deadline)) return std::unexpected(error);
    }

    // Sends and receives block from here on, bounded by set_timeouts.
    int flags = ::fcntl(socket.get(), F_GETFL);
    // Only O_NONBLOCK is cleared; the socket's other status flags are written back as they were.
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(last_error());
    // Release hands the descriptor to the stream, so OwnedFile does not close it here.
    return TcpStream(socket.release());
}

// Both limits are tried even when the first fails; the first error is the one reported. A limit of
// zero means no time limit for that direction.
std::error_code TcpStream::set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send) {
    std::error_code first;
    timeval receive_limit = to_timeval(receive);
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &receive_limit, sizeof receive_limit) != 0)
        first = last_error();
    timeval send_limit = to_timeval(send);
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit) != 0 && !first)
        first = last_error();
    return first;
}

std::expected<std::size_t, std::error_code> TcpStream::send_some(std::span<const std::byte> bytes) {
    for (;;) {
        // MSG_NOSIGNAL turns a peer that has gone into EPIPE rather than a SIGPIPE. The count
        // returned can be smaller than the span, and the caller sends the rest.
        ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        if (errno == EINTR) continue;
        // A send time limit that ran out reports EAGAIN: say what it was.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        return std::unexpected(last_error());
    }
}

std::expected<std::size_t, std::error_code> TcpStream::receive_some(std::span<std::byte> buffer) {
    for (;;) {
        ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
        // Zero bytes from a non-empty buffer means the peer closed its side.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        return std::unexpected(last_error());
    }
}

}  // namespace vantrel::platform
