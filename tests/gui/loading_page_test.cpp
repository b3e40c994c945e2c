// The loading page in the real engine, in a window made with the main window's own settings and
// served by the window module under the shell's content security policy.
#include "config/shell_config.hpp"
#include "config/shell_identity.hpp"
#include "gui/engine_driver.hpp"
#include "support/loopback_listener.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::evaluate;
using test::evaluate_async;

class LoadingPage : public test::MainWindowTest {
protected:
    webview::Window& open(const std::string& address, bool with_initialization_script = true) {
        return open_page(address, with_initialization_script);
    }
};

TEST_F(LoadingPage, InitializationScriptTurnsOnTheTitleBar) {
    auto& page = open("index.html");
    EXPECT_EQ(evaluate(page, "window.__VANTREL_SHELL"), "windows");
    EXPECT_EQ(evaluate(page, "document.getElementById('win-bar').className"), "win-bar on windows");
    EXPECT_EQ(evaluate(page, "getComputedStyle(document.getElementById('win-bar')).display"), "flex");
    EXPECT_EQ(evaluate(page, "document.querySelectorAll('#win-bar .win-btn').length"), "3");
}

TEST_F(LoadingPage, WithoutTheShellVariableTheTitleBarStaysHidden) {
    auto& page = open("index.html", false);
    EXPECT_EQ(evaluate(page, "document.getElementById('win-bar').className"), "win-bar");
    EXPECT_EQ(evaluate(page, "getComputedStyle(document.getElementById('win-bar')).display"), "none");
}

TEST_F(LoadingPage, QueryMarkersChooseTheStatusAndTheRestartButton) {
    struct Case {
        const char* query;
        const char* status;
        const char* restart_hidden;
    };
    const Case cases[] = {
        {"", "Starting the local server…", "true"},
        {"?down=1", "Vantrel stopped. Starting it again…", "false"},
        {"?busy=1", "Vantrel is busy. It opens again as soon as it answers; your agents keep working.", "false"},
        {"?down=1&busy=1", "Vantrel is busy. It opens again as soon as it answers; your agents keep working.", "false"},
        {"?busy", "Vantrel is busy. It opens again as soon as it answers; your agents keep working.", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto& page = open(std::string("index.html") + c.query);
        EXPECT_EQ(evaluate(page, "document.getElementById('status').textContent"), c.status);
        EXPECT_EQ(evaluate(page, "document.getElementById('restart').hidden"), c.restart_hidden);
        EXPECT_EQ(evaluate(page, "document.getElementById('restart').disabled"), "false");
        close_page(page);
    }
}

TEST_F(LoadingPage, ShowErrorShowsTheMessageAndEnablesRestart) {
    auto& page = open("index.html");
    evaluate(page, "document.getElementById('restart').disabled = true; showError('Vantrel stopped while starting:\\nboom')");
    EXPECT_EQ(evaluate(page, "document.getElementById('status').textContent"), "Vantrel stopped while starting:\nboom");
    EXPECT_EQ(evaluate(page, "document.getElementById('status').className"), "error");
    EXPECT_EQ(evaluate(page, "document.getElementById('restart').hidden"), "false");
    EXPECT_EQ(evaluate(page, "document.getElementById('restart').disabled"), "false");
}

TEST_F(LoadingPage, PolicyRefusesOtherAddressesButAllowsTheServerPort) {
    // Both listeners would answer; only the policy can tell them apart.
    test::LoopbackListener other(0, {{test::LoopbackListener::http_reply(200)}});
    test::LoopbackListener server(4317, {{test::LoopbackListener::http_reply(200)}});
    auto& page = open("index.html");
    const std::string fetch = "return fetch('http://127.0.0.1:%PORT%/x', {mode: 'no-cors'}).then(() => 'answered', () => 'refused');";
    auto with_port = [&](std::uint16_t port) {
        std::string body = fetch;
        body.replace(body.find("%PORT%"), 6, std::to_string(port));
        return body;
    };
    EXPECT_EQ(evaluate_async(page, with_port(other.port())), "refused");
    EXPECT_EQ(other.connections(), 0);
    EXPECT_EQ(evaluate_async(page, with_port(4317)), "answered");
}

TEST_F(LoadingPage, AnyAnswerFromTheServerReplacesThePage) {
    test::LoopbackListener server(4317, {{test::LoopbackListener::http_reply(500)}});
    auto& page = open("index.html?down=1");
    // The first poll comes one interval (2 s) after load.
    EXPECT_TRUE(test::spin_until([&] { return evaluate(page, "location.href") == "http://127.0.0.1:4317/"; }, 15s));
    EXPECT_EQ(evaluate(page, "history.length"), "1");  // replaced, no history entry
    bool asked_boot = false;
    for (const auto& request : server.requests()) asked_boot |= request.starts_with("GET /api/boot ");
    EXPECT_TRUE(asked_boot);
}

TEST_F(LoadingPage, ASilentListenerKeepsTheLoadingPage) {
    test::LoopbackListener silent(4317, {{}, 0ms, false});
    auto& page = open("index.html");
    const std::string start = evaluate(page, "location.href");
    EXPECT_TRUE(start.starts_with(std::string(test::test_application().app_origin())));
    // Three polls, each given up after its 3 s limit.
    test::spin_for(8s);
    EXPECT_GE(silent.connections(), 1);
    EXPECT_EQ(evaluate(page, "location.href"), start);
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    vantrel::webview::ApplicationConfig config;
    config.application_id = "com.vantrel.desktop.tests.loadingpage";
    config.pages = vantrel::shell_config().pages;
    return vantrel::test::run_tests_in_application(argc, argv, config);
}
