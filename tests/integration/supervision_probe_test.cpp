// The readiness probe against scripted listeners on free loopback ports.
#include "supervision/probe.hpp"
#include "support/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::ListenerScript;
using test::LoopbackListener;

bool probe(const LoopbackListener& listener) {
    return probe_server_on_port(listener.port());
}

TEST(Probe, VerdictOnWhatTheListenerReplies) {
    struct Case {
        const char* name;
        ListenerScript script;
        bool answers;
    };
    const Case cases[] = {
        {"200", {{LoopbackListener::http_reply(200)}}, true},
        {"500 counts too", {{LoopbackListener::http_reply(500)}}, true},
        {"404 counts too", {{LoopbackListener::http_reply(404)}}, true},
        {"exactly the five bytes, then close", {{"HTTP/"}}, true},
        {"the prefix in two pieces", {{"HT", "TP/1.0 200 OK\r\n\r\n"}, 300ms}, true},
        {"one byte at a time", {{"H", "T", "T", "P", "/"}, 50ms}, true},
        {"lower case", {{"http/1.1 200 OK\r\n\r\n"}}, false},
        {"something else", {{"SSH-2.0-OpenSSH\r\n"}}, false},
        {"fewer than five bytes, then close", {{"HTTP"}}, false},
        {"nothing, then close", {{}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackListener listener(0, c.script);
        EXPECT_EQ(probe(listener), c.answers);
    }
}

TEST(Probe, SendsExactlyTheFixedRequest) {
    LoopbackListener listener(0, {{LoopbackListener::http_reply(200)}});
    ASSERT_TRUE(probe(listener));
    const std::string expected =
        "GET /api/boot HTTP/1.0\r\nHost: 127.0.0.1:4317\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(expected.size(), 67u);
    ASSERT_EQ(listener.requests().size(), 1u);
    EXPECT_EQ(listener.requests()[0], expected);
}

TEST(Probe, ASilentListenerFailsAfterTheReceiveLimit) {
    LoopbackListener listener(0, {{}, 0ms, false});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe(listener));
    const auto took = std::chrono::steady_clock::now() - start;
    // The verdict must come from the 5 s receive limit, not from an early give-up.
    EXPECT_GE(took, 4900ms);
    EXPECT_EQ(listener.connections(), 1);
}

TEST(Probe, NothingListeningFailsWithoutWaiting) {
    std::uint16_t port;
    {
        LoopbackListener gone(0, {});
        port = gone.port();
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_server_on_port(port));
    // Refused at once: far below any of the probe's limits.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

// A listener that never answers still holds the port; once it closes, the port is free.
TEST(Probe, APortIsHeldByAnyListenerAndFreeOnceItCloses) {
    std::uint16_t port;
    {
        LoopbackListener silent(0, {{}, 0ms, false});
        port = silent.port();
        EXPECT_TRUE(port_held(port));
    }
    EXPECT_FALSE(port_held(port));
}

}  // namespace
}  // namespace vantrel
