// A scripted TCP listener on 127.0.0.1 for tests: it records what each connection sent and
// answers with a fixed reply, in pieces, or not at all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

struct ListenerScript {
    // Sent after the first bytes of a request arrive, piece by piece with `pause` between.
    std::vector<std::string> reply_pieces;
    std::chrono::milliseconds pause{0};
    bool close_after_reply = true;  // false: keep the connection open and silent
};

class LoopbackListener {
public:
    // Binds 127.0.0.1:port (0 picks a free port). Throws when the port cannot be bound.
    LoopbackListener(std::uint16_t port, ListenerScript script);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Bytes received on each accepted connection so far, in order of acceptance.
    std::vector<std::string> requests() const;
    int connections() const { return connections_.load(); }

    // A reply of any status, e.g. http_reply(500).
    static std::string http_reply(int status);

private:
    void serve();

    int socket_ = -1;
    std::uint16_t port_ = 0;
    ListenerScript script_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<int> open_connections_;
    std::thread thread_;
};

}  // namespace vantrel::test
