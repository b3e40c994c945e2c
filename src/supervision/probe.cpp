#include "supervision/probe.hpp"

#include "install/server_contract.hpp"
#include "platform/platform.hpp"

#include <array>
#include <cstring>
#include <span>

namespace vantrel {

bool probe_server() {
    return probe_server_on_port(server_contract::PORT);
}

bool probe_server_on_port(std::uint16_t port) {
    auto stream = platform::TcpStream::connect_loopback(port, PROBE_CONNECT_LIMIT);
    if (!stream) return false;
    // Without the limits the probe could only be slower, never wrong: go on.
    (void)stream->set_timeouts(PROBE_RECEIVE_LIMIT, PROBE_SEND_LIMIT);

    auto request = std::as_bytes(std::span(PROBE_REQUEST.data(), PROBE_REQUEST.size()));
    while (!request.empty()) {
        auto sent = stream->send_some(request);
        if (!sent || *sent == 0) return false;
        request = request.subspan(*sent);
    }

    // Exactly the five bytes of the prefix; the rest of the reply is never read.
    std::array<std::byte, PROBE_REPLY_PREFIX.size()> reply{};
    std::size_t received = 0;
    while (received < reply.size()) {
        auto got = stream->receive_some(std::span(reply).subspan(received));
        if (!got || *got == 0) return false;
        received += *got;
    }
    return std::memcmp(reply.data(), PROBE_REPLY_PREFIX.data(), reply.size()) == 0;
}

ServerAnswer probe_own_server() {
    return probe_own_server_on_port(server_contract::PORT);
}

ServerAnswer probe_own_server_on_port(std::uint16_t port) {
    auto owner = [port] {
        auto found = platform::loopback_listener_owner(port);
        // A listener whose owner cannot be told is not ours.
        return found ? *found : platform::ListenerOwner::another_user;
    };
    auto before = owner();
    if (before == platform::ListenerOwner::another_user) return ServerAnswer::not_ours;
    if (before == platform::ListenerOwner::nobody || !probe_server_on_port(port)) return ServerAnswer::none;
    switch (owner()) {
        case platform::ListenerOwner::current_user:
            return ServerAnswer::ours;
        case platform::ListenerOwner::nobody:  // the listener went away just after answering
            return ServerAnswer::none;
        case platform::ListenerOwner::another_user:
            break;
    }
    return ServerAnswer::not_ours;
}

bool server_port_is_ours() {
    auto owner = platform::loopback_listener_owner(server_contract::PORT);
    return owner && *owner == platform::ListenerOwner::current_user;
}

bool server_port_held() {
    return port_held(server_contract::PORT);
}

bool port_held(std::uint16_t port) {
    auto stream = platform::TcpStream::connect_loopback(port, PROBE_CONNECT_LIMIT);
    return stream || stream.error() != std::errc::connection_refused;
}

}  // namespace vantrel
