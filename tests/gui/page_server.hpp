// A small HTTP server on 127.0.0.1 for GUI tests, with a reply of its own for each path. It is
// served from the test's main loop (which the tests turn while they wait), so it needs no thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace vantrel::test {

class PageServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string location;  // a Location header, for redirects
        bool echo = false;
    };

    // Binds 127.0.0.1:port (0 picks a free port). Throws when the port cannot be bound.
    explicit PageServer(std::uint16_t port);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // An HTML page at `path`; a path without a reply gets the status 404.
    void page(const std::string& path, std::string html);
    // A redirect from `path` to `location` with status 302.
    void redirect(const std::string& path, std::string location);
    // A page at `path` whose body is the request's method, a space and the request's body.
    void echo(const std::string& path);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // The paths asked for so far, in order.
    const std::vector<std::string>& requested() const { return requested_; }

private:
    void answer(SoupServerMessage* message, const char* path);

    SoupServer* server_ = nullptr;
    std::uint16_t port_ = 0;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requested_;
};

}  // namespace vantrel::test
