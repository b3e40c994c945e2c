// A TCP listener run by another user of the machine: a small Python server started as "nobody"
// through setpriv. Starting a process as another user needs root, which the CI runs as; other
// callers skip (see possible()).
#pragma once

#include "platform/platform.hpp"
#include "support/polling.hpp"

#include <unistd.h>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::test {

class OtherUsersListener {
public:
    static constexpr std::uint32_t UID = 65534;  // nobody

    static bool possible() { return ::geteuid() == 0; }

    // Listens on address:port (an IPv6 address listens for IPv4 too). One that answers writes an
    // HTTP reply to whatever it receives and notes each request line; one that does not keeps
    // every connection open and silent. `folder` holds its notes.
    OtherUsersListener(const std::filesystem::path& folder, const std::string& address, std::uint16_t port,
                       bool answers = true)
        : notes_(folder / ("listener-" + std::to_string(port) + ".txt")) {
        auto output = platform::open_truncated(notes_);
        if (!output) throw std::runtime_error("cannot create " + notes_.string());
        platform::SpawnRequest request;
        request.program = "setpriv";
        request.arguments = {"--reuid=" + std::to_string(UID), "--regid=" + std::to_string(UID), "--clear-groups",
                             "/usr/bin/python3", "-c", SCRIPT, address, std::to_string(port), answers ? "1" : "0"};
        request.working_folder = "/";
        request.stdin_from_null = true;
        request.standard_output = &*output;
        auto started = platform::spawn(request);
        if (!started) throw std::runtime_error("cannot start setpriv: " + started.error().message());
        process_ = std::move(*started);
        if (!wait_until([&] { return notes().starts_with("listening\n") || process_.has_exited() != false; }) ||
            !notes().starts_with("listening\n"))
            throw std::runtime_error("the other user's listener did not start: " + notes());
    }
    ~OtherUsersListener() {
        ::kill(static_cast<pid_t>(process_.id()), SIGKILL);
        (void)process_.wait();
    }
    OtherUsersListener(const OtherUsersListener&) = delete;
    OtherUsersListener& operator=(const OtherUsersListener&) = delete;

    // The first line of every request it answered, in order ("GET /api/boot HTTP/1.0").
    std::vector<std::string> request_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(notes());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("request ")) lines.push_back(line.substr(8));
        return lines;
    }

private:
    std::string notes() const {
        std::ifstream in(notes_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static constexpr const char* SCRIPT = R"(
import socket, sys
address, port, answers = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
family = socket.AF_INET6 if ":" in address else socket.AF_INET
listener = socket.socket(family, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if family == socket.AF_INET6:
    listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
listener.bind((address, port))
listener.listen(16)
print("listening", flush=True)
held = []
while True:
    connection, _ = listener.accept()
    if not answers:
        held.append(connection)
        continue
    received = b""
    connection.settimeout(5)
    try:
        while b"\r\n" not in received:
            chunk = connection.recv(4096)
            if not chunk:
                break
            received += chunk
    except OSError:
        pass
    print("request " + received.split(b"\r\n")[0].decode("latin-1"), flush=True)
    try:
        connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")
    except OSError:
        pass
    connection.close()
)";

    std::filesystem::path notes_;
    platform::Process process_;
};

}  // namespace vantrel::test
