#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vantrel::test {

LoopbackListener::LoopbackListener(std::uint16_t port, ListenerScript script) : script_(std::move(script)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 64) != 0) {
        ::close(socket_);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackListener::~LoopbackListener() {
    stopping_ = true;
    thread_.join();
    for (int connection : open_connections_) ::close(connection);
    ::close(socket_);
}

std::vector<std::string> LoopbackListener::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::string LoopbackListener::http_reply(int status) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Reply\r\nContent-Length: 2\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nok";
}

void LoopbackListener::serve() {
    while (!stopping_) {
        pollfd waiting{socket_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++connections_;
        std::size_t index;
        {
            std::lock_guard guard(lock_);
            requests_.emplace_back();
            index = requests_.size() - 1;
        }
        // Read what arrives within a short while: the requests in these tests are small.
        char buffer[4096];
        for (int rounds = 0; rounds < 20; ++rounds) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, rounds == 0 ? 2000 : 50) <= 0) break;
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            std::lock_guard guard(lock_);
            requests_[index].append(buffer, static_cast<std::size_t>(got));
        }
        for (std::size_t i = 0; i < script_.reply_pieces.size(); ++i) {
            if (i > 0 && script_.pause.count() > 0) std::this_thread::sleep_for(script_.pause);
            const auto& piece = script_.reply_pieces[i];
            (void)::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
        }
        if (script_.close_after_reply)
            ::close(connection);
        else
            open_connections_.push_back(connection);
    }
}

}  // namespace vantrel::test
