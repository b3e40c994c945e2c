// The stand-in's network: a document at a loopback http address (127.0.0.1 or localhost) is
// fetched for real, so that a page the engine "loaded" is one a server answered. Other network
// addresses are not fetched.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vantrel::standin {

struct FetchedDocument {
    bool connected = false;  // false: nothing answered (refused, reset, timed out)
    int status = 0;          // the response's status code
    std::string body;
};

// The host and port of a loopback http address; nothing for any other address.
struct LoopbackAddress {
    std::string host;
    unsigned short port = 80;
    std::string target;  // path and query, at least "/"
};
std::optional<LoopbackAddress> loopback_http_address(const std::wstring& uri);

// GETs the address on a thread of its own and hands what came back to `done` there.
void fetch_in_background(LoopbackAddress address, std::function<void(FetchedDocument)> done);

}  // namespace vantrel::standin
