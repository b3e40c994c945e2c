// The readiness probe against scripted listeners on free loopback ports.
#include "supervision/probe.hpp"
#include "support/loopback_listener.hpp"
#include "support/other_user_listener.hpp"
#include "support/temp_folder.hpp"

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

// Every user of the machine shares the loopback ports: an answer counts only when the listener is
// this user's, and another user's program is told as such, answering or not, without being sent
// anything. Only the sockets that take connections to 127.0.0.1 matter.
TEST(ProbeOwnServer, CountsOnlyAListenerOfThisUser) {
    if (!test::OtherUsersListener::possible()) GTEST_SKIP() << "needs root to run a listener as another user";
    enum class Holder { nobody, this_user, other_user };
    struct Case {
        const char* name;
        Holder holder;
        const char* address;
        bool answers;
        ServerAnswer expected;
        platform::ListenerOwner owner;
    };
    using Owner = platform::ListenerOwner;
    const Case cases[] = {
        {"nothing listens", Holder::nobody, "", false, ServerAnswer::none, Owner::nobody},
        {"this user's server answers", Holder::this_user, "127.0.0.1", true, ServerAnswer::ours, Owner::current_user},
        {"another user's server answers", Holder::other_user, "127.0.0.1", true, ServerAnswer::not_ours,
         Owner::another_user},
        {"another user's program holds the port silently", Holder::other_user, "127.0.0.1", false,
         ServerAnswer::not_ours, Owner::another_user},
        {"another user's server on every IPv4 address", Holder::other_user, "0.0.0.0", true,
         ServerAnswer::not_ours, Owner::another_user},
        {"another user's server on every address of both families", Holder::other_user, "::", true,
         ServerAnswer::not_ours, Owner::another_user},
        {"another user's server on another loopback address only", Holder::other_user, "127.0.0.2", true,
         ServerAnswer::none, Owner::nobody},
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t port;
        {
            LoopbackListener free_port(0, {});
            port = free_port.port();
        }
        std::optional<LoopbackListener> ours;
        std::optional<test::OtherUsersListener> other;
        if (c.holder == Holder::this_user) ours.emplace(port, ListenerScript{{LoopbackListener::http_reply(200)}});
        if (c.holder == Holder::other_user) other.emplace(folder.path(), c.address, port, c.answers);

        EXPECT_EQ(platform::loopback_listener_owner(port), c.owner);
        EXPECT_EQ(probe_own_server_on_port(port), c.expected);
        if (other) {
            EXPECT_TRUE(other->request_lines().empty());  // it was never sent the probe
        }
    }
}

}  // namespace
}  // namespace vantrel
