// The stand-in engine under a small host that uses it as a window module does: what it records,
// the order of its events, its deferrals, and the commands a test sends it from another process.
#include "support/temp_folder.hpp"
#include "support/win32_child.hpp"
#include "webview2_standin/protocol.hpp"
#include "webview2_standin/standin_client.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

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

TEST_F(StandInEngine, AddressesOfTheNetworkAreRecordedAndCountAsLoaded) {
    const auto before = engine_->count();
    ASSERT_TRUE(engine_->command("navigate", {{"view", "1"}, {"uri", "http://127.0.0.1:4317"}}).flag("ok"));
    auto completed =
        engine_->wait_for_event("navigation_completed", {{"view", "1"}}, std::chrono::seconds(30), before);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->get("uri"), "http://127.0.0.1:4317/");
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

TEST_F(StandInEngine, CommandsForAViewThatDoesNotExistFailVisibly) {
    auto done = engine_->command("title", {{"view", "9"}, {"title", "x"}});
    EXPECT_FALSE(done.flag("ok"));
    EXPECT_EQ(done.get("error"), "no open web view 9");
}

}  // namespace
}  // namespace vantrel
