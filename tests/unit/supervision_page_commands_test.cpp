// The loading page's two commands: who may call them, what they answer, and that a restart
// runs off the UI thread and settles back on it.
#include "app/page_commands.hpp"
#include "supervision/startup_error.hpp"
#include "unit/supervision_fake_application.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vantrel {
namespace {

using test::QueuedTaskApplication;
using test::RecordingReply;

constexpr const char* LOADING_PAGE = "vantrel-app://localhost/index.html?down=1";

struct Call {
    webview::PageCommandCall call;
    std::shared_ptr<RecordingReply> reply;
};

Call make_call(std::string name, std::string caller = LOADING_PAGE) {
    auto reply = std::make_shared<RecordingReply>();
    return {{std::move(name), std::move(caller), reply}, reply};
}

PageCommandServices unused_services() {
    return {
        .resolve_layout = []() -> std::expected<InstallLayout, std::string> {
            ADD_FAILURE() << "the layout was resolved";
            return std::unexpected("unused");
        },
        .restart = [](const InstallLayout&) -> std::expected<void, std::string> {
            ADD_FAILURE() << "a restart ran";
            return {};
        },
    };
}

TEST(PageCommands, UnknownNamesAndForeignCallersAreNotHandled) {
    QueuedTaskApplication app;
    const std::pair<const char*, const char*> refused[] = {
        {"startup_error", "http://127.0.0.1:4317/"},
        {"restart_server", "http://127.0.0.1:4317/?window=k"},
        {"restart_server", "https://example.com/"},
        {"restart_server", ""},
        // The host of the shell's own scheme is opaque: its case is the engine's, not ours to fold.
        {"restart_server", "vantrel-app://LOCALHOST/index.html"},
        {"startup_error", "vantrel-app://localhost.evil.example/index.html"},
        {"Startup_error", LOADING_PAGE},
        {"restart-server", LOADING_PAGE},
        {"startup_error ", LOADING_PAGE},
        {"", LOADING_PAGE},
    };
    for (const auto& [name, caller] : refused) {
        SCOPED_TRACE(std::string(name) + " from " + caller);
        auto call = make_call(name, caller);
        EXPECT_FALSE(handle_page_command(app, std::move(call.call), unused_services()));
        EXPECT_EQ(call.reply->settlements, 0);
    }
}

TEST(PageCommands, StartupErrorAnswersWithTheStoredText) {
    QueuedTaskApplication app;
    for (const char* stored : {"", "Vantrel stopped while starting:\nError: boom"}) {
        last_startup_error::set(stored);
        auto call = make_call("startup_error");
        EXPECT_TRUE(handle_page_command(app, std::move(call.call), unused_services()));
        ASSERT_EQ(call.reply->kind, RecordingReply::Kind::string);
        EXPECT_EQ(call.reply->text, stored);
    }
    last_startup_error::set("");
}

struct RestartOutcome {
    RecordingReply::Kind kind;
    std::string text;
};

TEST(PageCommands, RestartServerSettlesOnTheUiThreadAfterAWorkerRan) {
    struct Case {
        const char* name;
        std::expected<InstallLayout, std::string> layout;
        std::expected<void, std::string> restart;
        RestartOutcome outcome;
        bool restart_runs;
    };
    const InstallLayout layout{"node", "/srv/app", "/srv/data", false};
    const Case cases[] = {
        {"success", layout, {}, {RecordingReply::Kind::null, ""}, true},
        {"restart failure",
         layout,
         std::unexpected("Vantrel is already restarting."),
         {RecordingReply::Kind::rejected, "Vantrel is already restarting."},
         true},
        {"layout failure",
         std::unexpected("Vantrel files are missing. Reinstall Vantrel."),
         {},
         {RecordingReply::Kind::rejected, "Vantrel files are missing. Reinstall Vantrel."},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueuedTaskApplication app;
        last_startup_error::set("unchanged");
        std::atomic<bool> restart_ran{false};
        std::atomic<bool> ran_on_ui_thread{false};
        const auto ui_thread = std::this_thread::get_id();
        PageCommandServices services{
            .resolve_layout = [&] { return c.layout; },
            .restart = [&](const InstallLayout& given) -> std::expected<void, std::string> {
                EXPECT_EQ(given.data_dir, layout.data_dir);
                ran_on_ui_thread = std::this_thread::get_id() == ui_thread;
                restart_ran = true;
                return c.restart;
            },
        };
        auto call = make_call("restart_server");
        EXPECT_TRUE(handle_page_command(app, std::move(call.call), services));
        EXPECT_EQ(call.reply->settlements, 0);  // answered later, never from inside the call

        ASSERT_TRUE(app.run_posted_until([&] { return call.reply->settlements > 0; }));
        EXPECT_EQ(call.reply->settlements, 1);
        EXPECT_EQ(call.reply->kind, c.outcome.kind);
        EXPECT_EQ(call.reply->text, c.outcome.text);
        EXPECT_EQ(call.reply->settled_on, ui_thread);
        EXPECT_EQ(restart_ran.load(), c.restart_runs);
        EXPECT_FALSE(ran_on_ui_thread);
        EXPECT_EQ(last_startup_error::get(), "unchanged");
    }
}

TEST(PageCommands, TheReplyIsReleasedOnTheUiThread) {
    // The window module's reply must not be touched from another thread, its last reference
    // included.
    class NotingReply final : public webview::PageCommandReply {
    public:
        explicit NotingReply(std::atomic<std::thread::id>& released_on) : released_on_(released_on) {}
        ~NotingReply() override { released_on_ = std::this_thread::get_id(); }
        void resolve_string(std::string_view) override {}
        void resolve_null() override {}
        void reject(std::string_view) override {}

    private:
        std::atomic<std::thread::id>& released_on_;
    };
    QueuedTaskApplication app;
    std::atomic<std::thread::id> released_on{};
    std::atomic<bool> restarted{false};
    PageCommandServices services{
        .resolve_layout = [] { return InstallLayout{}; },
        .restart = [&](const InstallLayout&) -> std::expected<void, std::string> {
            restarted = true;
            return {};
        },
    };
    {
        webview::PageCommandCall call{"restart_server", LOADING_PAGE,
                                      std::make_shared<NotingReply>(released_on)};
        ASSERT_TRUE(handle_page_command(app, std::move(call), services));
    }
    // Give the worker every chance to drop a reference of its own before the UI thread runs.
    for (int i = 0; i < 400 && !restarted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(released_on.load(), std::thread::id{});
    ASSERT_TRUE(app.run_posted_until([&] { return released_on.load() != std::thread::id{}; }));
    EXPECT_EQ(released_on.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace vantrel
