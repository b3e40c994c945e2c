// The stand-in engine under a small host that uses it as a window module does: what it records,
// the order of its events, its deferrals, and the commands a test sends it from another process.
// Before anything that brings in windows.h, which would bring the older winsock.h.
#include <winsock2.h>

#include "support/temp_folder.hpp"
#include "support/win32_child.hpp"
#include "webview2_standin/protocol.hpp"
#include "webview2_standin/standin_client.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::standin::Engine;
using test::standin::Record;

class StandInEngine : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(test::program_folder() / "webview2_standin_host.exe", root_ / "host.exe");
        fs::copy_file(test::program_folder().parent_path() / "webview2-standin" / "WebView2Loader.dll",
                      root_ / "WebView2Loader.dll");
        ::SetEnvironmentVariableW(standin::JOURNAL_VARIABLE, journal().c_str());
        host_ = std::make_unique<test::RunningChild>(root_ / "host.exe", std::vector<std::wstring>{});
        engine_ = std::make_unique<Engine>(host_->id(), journal());
        ASSERT_TRUE(engine_->wait_for_event("navigation_completed", {{"view", "1"}}))
            << "the host never loaded its first page";
    }

    void TearDown() override {
        if (engine_) {
            auto misuse = engine_->misuse(0, misuse_on_purpose_);
            EXPECT_TRUE(misuse.empty()) << "the host misused the engine:\n"
                                        << test::standin::describe(misuse);
        }
        host_.reset();
        ::SetEnvironmentVariableW(standin::JOURNAL_VARIABLE, nullptr);
    }

    fs::path journal() const { return root_ / "journal.jsonl"; }

    Record expect_event(const std::string& event, const test::standin::Fields& matching = {}) {
        auto record = engine_->wait_for_event(event, matching);
        EXPECT_TRUE(record) << "no " << event << " record";
        return record.value_or(Record{});
    }

    test::TempFolder root_;
    std::unique_ptr<test::RunningChild> host_;
    std::unique_ptr<Engine> engine_;
    // The misuse records a test raises on purpose, by event.
    std::vector<std::string> misuse_on_purpose_;
};

TEST_F(StandInEngine, RecordsTheEnvironmentTheControllerAndTheSettings) {
    auto environment = expect_event("environment_requested");
    EXPECT_EQ(environment.get("answer"), "created");
    EXPECT_EQ(environment.get("additional_browser_arguments"), "--autoplay-policy=no-user-gesture-required");
    auto controller = expect_event("controller_created", {{"view", "1"}});
    EXPECT_EQ(controller.get("thread"), environment.get("thread")) << "not on the module's UI thread";
    expect_event("controller_property", {{"name", "DefaultBackgroundColor"}, {"value", "255,10,14,25"}});
    expect_event("controller_property", {{"name", "Bounds"}, {"value", "0,0,800,600"}});
    expect_event("setting", {{"name", "AreDevToolsEnabled"}, {"value", "false"}});
    expect_event("handler_added", {{"object", "webview"}, {"name", "WebResourceRequested"}});
    expect_event("script", {{"view", "1"}, {"script", "window.ready = 1"}});
}

TEST_F(StandInEngine, ServesAFilteredDocumentThroughTheModulesDeferredResponse) {
    // The host answers later, through a deferral: the document loads only then.
    auto request = expect_event("web_resource_request");
    EXPECT_EQ(request.get("uri"), "https://host.test/index.html");
    auto response = expect_event("web_resource_response");
    EXPECT_EQ(response.number("status"), 200);
    EXPECT_EQ(response.get("reason"), "OK");
    EXPECT_EQ(response.get("headers"),
              "Content-Type: text/html\r\nContent-Security-Policy: default-src 'none'");
    EXPECT_EQ(response.get("body"), "<title>Host page</title><p>served</p>");
    auto completed = expect_event("navigation_completed", {{"view", "1"}});
    EXPECT_EQ(completed.get("uri"), "https://host.test/index.html");
    EXPECT_TRUE(completed.flag("success"));
    EXPECT_GT(completed.number("seq"), response.number("seq"));

    // A reload asks again: every load is a request of its own.
    const auto before = engine_->count();
    EXPECT_TRUE(engine_->command("reload", {{"view", "1"}}).flag("ok"));
    EXPECT_TRUE(engine_->wait_for_event("web_resource_response", {}, std::chrono::seconds(30), before));
}

// A listener on 127.0.0.1 at a port of the system's choosing that answers one request with
// `response` and records the request line.
class OneAnswerServer {
public:
    explicit OneAnswerServer(std::string response) {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ::ntohs(address.sin_port);
        thread_ = std::thread([this, response = std::move(response)] {
            // A stand-in that never connects must fail the test, not hang it.
            fd_set waiting;
            FD_ZERO(&waiting);
            FD_SET(listener_, &waiting);
            timeval limit{20, 0};
            if (::select(0, &waiting, nullptr, nullptr, &limit) != 1) return;
            SOCKET client = ::accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            request_line_ = request.substr(0, request.find("\r\n"));
            ::send(client, response.data(), static_cast<int>(response.size()), 0);
            ::closesocket(client);
        });
    }
    ~OneAnswerServer() {
        ::closesocket(listener_);
        if (thread_.joinable()) thread_.join();
        ::WSACleanup();
    }
    unsigned short port() const { return port_; }
    // Once the request has been answered.
    std::string request_line() {
        if (thread_.joinable()) thread_.join();
        return request_line_;
    }

private:
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::thread thread_;
    std::string request_line_;
};

TEST_F(StandInEngine, LoopbackAddressesLoadWhatTheServerAnswers) {
    struct Case {
        const char* name;
        const char* response;  // nothing: no server at that port
        bool success;
        long long status;
    };
    const Case cases[] = {
        {"a page", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<title>Served</title>", true, 200},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\nnothing here", false, 404},
        {"a server error", "HTTP/1.1 503 Service Unavailable\r\n\r\n", false, 503},
        {"nothing listening", nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OneAnswerServer> server;
        unsigned short port = 0;
        if (c.response != nullptr) {
            server.emplace(c.response);
            port = server->port();
        } else {
            // A port that was just free: nothing answers there.
            port = OneAnswerServer("").port();
        }
        const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/tasks?x=1";
        const auto before = engine_->count();
        ASSERT_TRUE(engine_->command("navigate", {{"view", "1"}, {"uri", uri}}).flag("ok"));
        auto completed = engine_->wait_for_event("navigation_completed", {{"view", "1"}, {"uri", uri}},
                                                 std::chrono::seconds(40), before);
        ASSERT_TRUE(completed);
        EXPECT_EQ(completed->flag("success"), c.success);
        EXPECT_EQ(completed->number("http_status"), c.status);
        if (server)
            EXPECT_EQ(server->request_line(), "GET /tasks?x=1 HTTP/1.0");
        else
            EXPECT_TRUE(engine_->wait_for_event("navigation_failed", {{"uri", uri}}, std::chrono::seconds(1),
                                                before));
    }
}

TEST_F(StandInEngine, OtherNetworkAddressesAreRecordedAndCountAsLoaded) {
    const auto before = engine_->count();
    ASSERT_TRUE(engine_->command("navigate", {{"view", "1"}, {"uri", "https://example.test"}}).flag("ok"));
    auto completed =
        engine_->wait_for_event("navigation_completed", {{"view", "1"}}, std::chrono::seconds(30), before);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->get("uri"), "https://example.test/");
    EXPECT_TRUE(completed->flag("success"));
}

TEST_F(StandInEngine, ANewWindowRequestGetsTheWebViewTheModuleMadeAndLoadsThere) {
    auto done = engine_->command("new_window", {{"view", "1"},
                                                {"uri", "http://127.0.0.1:4317/page"},
                                                {"left", "100"},
                                                {"top", "120"},
                                                {"user_initiated", "1"}});
    EXPECT_TRUE(done.flag("ok")) << done.get("error");
    auto answer = expect_event("new_window_answer");
    EXPECT_EQ(answer.get("answer"), "new_window");
    EXPECT_EQ(answer.get("new_view"), "2");
    expect_event("navigate", {{"view", "2"}, {"uri", "http://127.0.0.1:4317/page"}, {"how", "new_window"}});
}

TEST_F(StandInEngine, PermissionRequestsAreAnsweredThroughTheDeferral) {
    engine_->command("permission",
                     {{"view", "1"}, {"kind", "microphone"}, {"uri", "http://127.0.0.1:4317/"}});
    auto microphone = expect_event("permission_answer", {{"kind", "1"}});
    EXPECT_EQ(microphone.get("state"), "deny");
    EXPECT_FALSE(microphone.flag("saves_in_profile"));

    // The host leaves the camera alone: the engine's default stands, saved as usual.
    engine_->command("permission", {{"view", "1"}, {"kind", "camera"}});
    auto camera = expect_event("permission_answer", {{"kind", "2"}});
    EXPECT_EQ(camera.get("state"), "default");
    EXPECT_TRUE(camera.flag("saves_in_profile"));
    EXPECT_EQ(camera.get("uri"), "https://host.test/index.html");
}

TEST_F(StandInEngine, WebMessagesReachTheModuleWithTheirSender) {
    engine_->command("web_message", {{"view", "1"}, {"json", "{\"call\":\"startup_error\",\"id\":7}"}});
    auto posted = expect_event("posted_message", {{"view", "1"}});
    EXPECT_EQ(posted.get("json"), "{\"call\":\"startup_error\",\"id\":7}");

    engine_->command("web_message", {{"view", "1"}, {"text", "say \"hi\"\n\u00e9"}});
    auto echoed = engine_->wait_for([](const Record& record) {
        return record.event() == "posted_message" && record.get("json").starts_with("\"say");
    });
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->get("json"), "\"say \\\"hi\\\"\\u000a\u00e9\"");
}

TEST_F(StandInEngine, ACallFromAnotherThreadIsRefusedAndRecorded) {
    misuse_on_purpose_ = {"wrong_thread"};
    engine_->command("web_message", {{"view", "1"}, {"text", "call from another thread"}});
    auto answer =
        expect_event("posted_message", {{"view", "1"}, {"text", "off the engine's thread: 0x8001010E"}});
    auto refused = expect_event("wrong_thread", {{"method", "ICoreWebView2::PostWebMessageAsString"}});
    EXPECT_NE(refused.get("thread"), refused.get("engine_thread"));
    // Refused, not done: the page never got the message sent from the other thread.
    for (const auto& record : engine_->records())
        EXPECT_NE(record.get("text"), "from another thread") << "a call from another thread went through";
    EXPECT_EQ(engine_->misuse().size(), 1u);
}

TEST_F(StandInEngine, CommandsForAViewThatDoesNotExistFailVisibly) {
    auto done = engine_->command("title", {{"view", "9"}, {"title", "x"}});
    EXPECT_FALSE(done.flag("ok"));
    EXPECT_EQ(done.get("error"), "no open web view 9");
}

}  // namespace
}  // namespace vantrel
