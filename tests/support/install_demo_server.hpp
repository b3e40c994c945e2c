// Running the demo contract server in tests, and a small HTTP client for 127.0.0.1.
#pragma once

#include "support/install_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vantrel::test {

struct HttpReply {
    int status = 0;
    std::string head;
    std::string body;
};

inline platform::OwnedFile connect_loopback(std::uint16_t port) {
    platform::OwnedFile socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
}

// One request; nothing when the connection is refused or no complete reply comes within `limit`.
inline std::optional<HttpReply> http_get(std::uint16_t port, const std::string& path,
                                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto socket = connect_loopback(port);
    if (!socket) return std::nullopt;
    timeval timeout{static_cast<time_t>(limit.count() / 1000),
                    static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;  // timed out
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    auto head_end = text.find("\r\n\r\n");
    if (!text.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return std::nullopt;
    HttpReply reply;
    reply.status = std::stoi(text.substr(9, 3));
    reply.head = text.substr(0, head_end);
    reply.body = text.substr(head_end + 4);
    return reply;
}

// A port that was free a moment ago.
inline std::uint16_t free_port() {
    platform::OwnedFile socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

// The demo server run with `node`, its two streams in files, killed with its tree at the end.
class DemoServer {
public:
    DemoServer(const fs::path& script, const std::map<std::string, std::string>& variables,
               const fs::path& logs)
        : output_(logs / "demo-output.log"), errors_(logs / "demo-error.log") {
        auto environment = environment_map(platform::current_environment());
        for (auto name :
             {"PORT", "VANTREL_DATA_DIR", "VANTREL_VERSION", "DEMO_START_DELAY_MS", "DEMO_EXIT_AT_START",
              "DEMO_EXIT_CODE", "DEMO_HANG", "DEMO_MOVE_PENDING", "DEMO_SERVER_VERSION", "DEMO_RECORD_FILE"})
            environment.erase(name);
        for (const auto& [name, value] : variables) environment[name] = value;
        std::vector<std::string> entries;
        for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);

        auto output = platform::open_truncated(output_);
        auto errors = platform::open_truncated(errors_);
        if (!output || !errors) throw std::runtime_error("cannot create the demo server's logs");
        platform::SpawnRequest request;
        request.program = "node";
        request.arguments = {script.string()};
        request.environment = entries;
        request.stdin_from_null = true;
        request.standard_output = &*output;
        request.standard_error = &*errors;
        request.detach = true;
        auto process = platform::spawn(request);
        if (!process) throw std::runtime_error("cannot start node: " + process.error().message());
        process_ = std::move(*process);
    }
    ~DemoServer() { stop(); }
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    void stop() {
        if (stopped_) return;
        stopped_ = true;
        platform::kill_process_tree(process_.id());
        (void)process_.wait();
    }

    // The exit status once it has ended by itself within the limit.
    std::optional<int> wait_for_exit() {
        if (!wait_until([&] { return process_.has_exited().value_or(true); })) return std::nullopt;
        stopped_ = true;
        auto status = process_.wait();
        return status ? std::optional<int>(*status) : std::nullopt;
    }

    platform::ProcessId id() const { return process_.id(); }
    std::string output() const { return read_file(output_); }
    std::string errors() const { return read_file(errors_); }

private:
    fs::path output_;
    fs::path errors_;
    platform::Process process_;
    bool stopped_ = false;
};

inline bool answers_boot(std::uint16_t port) {
    auto reply = http_get(port, "/api/boot", std::chrono::seconds(2));
    return reply && reply->status == 200;
}

}  // namespace vantrel::test
