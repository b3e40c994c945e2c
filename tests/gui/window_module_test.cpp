// The window module's own duties in the real engine: the initialisation script in every document
// of a window, page-command replies that leave nothing behind, and the engine's default course
// for a new-window request that the shell does not answer.
#include "app/page_commands.hpp"
#include "config/shell_config.hpp"
#include "gui/engine_driver.hpp"
#include "gui/page_server.hpp"
#include "webview/gtk/gtk_application.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::evaluate;
using test::evaluate_async;
using test::spin_until;

// One page for the top document and its frame: the top writes the frame, and each document
// notes whether the initialisation script had run before its own script.
const std::string PAGE_WITH_FRAME =
    "<!doctype html><title>frames</title><script>"
    "window.seen = String(window.__VANTREL_SHELL);"
    "if (window === top) document.write('<iframe src=\"/\"></iframe>');"
    "</script>";

class WindowModule : public test::MainWindowTest {
protected:
    test::PageServer server_{0};
};

TEST_F(WindowModule, InitializationScriptRunsInEveryDocumentFramesIncluded) {
    server_.page("/", PAGE_WITH_FRAME);
    auto& window = open_page(server_.url("/"));
    ASSERT_TRUE(spin_until(
        [&] { return evaluate(window, "frames.length && frames[0].document.readyState") == "complete"; },
        10s));
    EXPECT_EQ(evaluate(window, "window.seen"), "windows");
    EXPECT_EQ(evaluate(window, "frames[0].seen"), "windows");
}

// In-use bytes of the C heap, where GLib allocates.
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

constexpr std::size_t LARGE_REPLY = 4 * 1024 * 1024;
constexpr int REPLIES = 25;

TEST_F(WindowModule, PageCommandRepliesLeaveNothingBehind) {
    server_.page("/", "<!doctype html><title>commands</title>");
    auto& window = open_page(server_.url("/"));
    const std::string call =
        "return window.webkit.messageHandlers.vantrel.postMessage('large').then(t => t.length);";
    ASSERT_EQ(evaluate_async(window, call), std::to_string(LARGE_REPLY));  // the page gets it whole
    malloc_trim(0);
    const std::size_t before = heap_in_use();
    for (int i = 0; i < REPLIES; ++i) ASSERT_EQ(evaluate_async(window, call), std::to_string(LARGE_REPLY));
    malloc_trim(0);
    const std::size_t grown = heap_in_use() > before ? heap_in_use() - before : 0;
    // Kept, the replies' bytes would be 100 MiB by now.
    EXPECT_LT(grown, LARGE_REPLY) << "the heap grew by " << grown / 1024 << " KiB";
}

// Restarts that the page commands let through (the restart itself is only counted), and the
// calls of the test's own command.
std::atomic<int> restarts{0};
std::atomic<int> large_calls{0};

PageCommandServices counted_restarts() {
    return {
        .resolve_layout = []() -> std::expected<InstallLayout, std::string> { return InstallLayout{}; },
        .restart = [](const InstallLayout&) -> std::expected<void, std::string> {
            ++restarts;
            return {};
        },
    };
}

// A page of the server that leaves for the shell's own loading page and keeps calling while its
// document is still there: the view's address is the loading page's from the start of that load,
// but every call comes from the server's document.
const std::string LEAVING_PAGE =
    "<!doctype html><title>leaving</title><script>"
    "const bridge = window.webkit.messageHandlers.vantrel;"
    "location.href = 'vantrel-app://localhost/index.html';"
    "(function call() {"
    "  for (let i = 0; i < 20; ++i) bridge.postMessage('restart_server').catch(() => {});"
    "  setTimeout(call, 0);"
    "})();"
    "</script>";

TEST_F(WindowModule, PageCommandsCountOnlyTheDocumentThatSentThem) {
    server_.page("/", LEAVING_PAGE);
    restarts = 0;
    auto& window = open_page(server_.url("/"));
    ASSERT_TRUE(spin_until(
        [&] {
            return evaluate(window, "location.href") == "vantrel-app://localhost/index.html" &&
                   evaluate(window, "document.readyState") == "complete";
        },
        20s));
    test::spin_for(500ms);  // calls still on their way from the old document
    EXPECT_EQ(restarts, 0);
    // The loading page itself is heard.
    EXPECT_EQ(evaluate_async(window, "return String(await window.webkit.messageHandlers.vantrel.postMessage("
                                     "'restart_server'));"),
              "null");
    EXPECT_EQ(restarts, 1);
}

// A listener on 127.0.0.1 that takes connections and never answers: a load from it stays between
// its start and its commit for as long as the test needs.
class SilentListener {
public:
    SilentListener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 8) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(socket_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// While the loading page's window is on its way to another address, the page is still the one
// that calls, and it is heard; the window's document is the loading page until that load commits.
// (The same reading keeps a server page that is being replaced by the loading page from being
// taken for it.)
TEST_F(WindowModule, ACallIsJudgedByItsDocumentNotByTheAddressBeingLoaded) {
    restarts = 0;
    auto& window = open_page("vantrel-app://localhost/index.html");
    EXPECT_EQ(window.document_url().value_or(""), "vantrel-app://localhost/index.html");
    SilentListener silent;
    // As the supervisor sends the window on: the view's address is the new one at once.
    ASSERT_TRUE(window.navigate(silent.url()).has_value());
    ASSERT_TRUE(spin_until([&] { return window.current_url().value_or("") == silent.url(); }, 10s));
    EXPECT_FALSE(window.document_url().has_value());  // on its way out
    EXPECT_EQ(evaluate(window, "location.href"), "vantrel-app://localhost/index.html");
    EXPECT_EQ(evaluate_async(window, "return String(await window.webkit.messageHandlers.vantrel.postMessage("
                                     "'restart_server'));"),
              "null");
    EXPECT_EQ(restarts, 1);
}

// A frame inside a page has no bridge of its own, and cannot speak through its top document's.
TEST_F(WindowModule, FramesCannotCallPageCommands) {
    server_.page("/", "<!doctype html><title>top</title><iframe src='/frame'></iframe>");
    server_.page("/frame", "<!doctype html><title>frame</title>");
    auto& window = open_page(server_.url("/"));
    ASSERT_TRUE(spin_until(
        [&] { return evaluate(window, "frames.length && frames[0].document.readyState") == "complete"; }, 10s));
    EXPECT_EQ(evaluate(window, "typeof (frames[0].webkit && frames[0].webkit.messageHandlers.vantrel)"),
              "undefined");
    // Whatever the frame posts to its top window is not a call of that document's.
    large_calls = 0;
    evaluate(window, "frames[0].eval(\"top.postMessage({ vantrelCall: 1, command: 'large' }, '*')\")");
    test::spin_for(500ms);
    EXPECT_EQ(large_calls, 0);
    // The same message from the top document itself is one.
    evaluate(window, "window.postMessage({ vantrelCall: 1, command: 'large' }, '*')");
    EXPECT_TRUE(spin_until([] { return large_calls == 1; }, 5s));
}

// The toplevel windows that are shown now.
std::set<GtkWindow*> shown_toplevels() {
    std::set<GtkWindow*> shown;
    GList* list = gtk_window_list_toplevels();
    for (GList* entry = list; entry; entry = entry->next)
        if (gtk_widget_get_visible(GTK_WIDGET(entry->data))) shown.insert(GTK_WINDOW(entry->data));
    g_list_free(list);
    return shown;
}

// The view shows the document at `url`, loaded (a new view holds an empty one at first).
bool loaded(WebKitWebView* view, const std::string& url) {
    return spin_until(
        [&] {
            return evaluate(view, "location.href") == url &&
                   evaluate(view, "document.readyState") == "complete";
        },
        10s);
}

std::string title_of(GtkWindow* window) {
    const gchar* title = gtk_window_get_title(window);
    return title ? title : "";
}

// The page's window.open from `opener`; the new window that the engine's default course shows.
GtkWindow* open_child(webview::Window& opener, const std::set<GtkWindow*>& before) {
    EXPECT_EQ(
        evaluate(opener, "(window.child = window.open('/child', '_blank', 'width=500,height=400')) !== null"),
        "true");
    GtkWindow* plain = nullptr;
    spin_until(
        [&] {
            for (auto* window : shown_toplevels())
                if (!before.contains(window)) plain = window;
            return plain != nullptr;
        },
        10s);
    return plain;
}

TEST_F(WindowModule, UnansweredNewWindowRequestsOpenAPlainWindow) {
    server_.page("/", "<!doctype html><title>opener</title>");
    server_.page("/child", "<!doctype html><title>Child page</title><p>child");
    // As a page window is: no script, no page commands, no new-window handler. The new page is
    // the opener's own child, as in any browser.
    webview::WindowSettings settings;
    settings.label = "like-a-page-window";
    settings.url = server_.url("/");
    settings.size = webview::Size{800, 600};
    auto created = test::test_application().create_window(settings);
    ASSERT_TRUE(created.has_value());
    webview::Window& opener = **created;
    ASSERT_TRUE(test::wait_for_document(opener));
    const auto before = shown_toplevels();

    GtkWindow* plain = open_child(opener, before);
    ASSERT_NE(plain, nullptr);
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(plain)));
    EXPECT_TRUE(loaded(view, server_.url("/child")));
    EXPECT_TRUE(spin_until([&] { return title_of(plain) == "Child page"; }, 5s));
    EXPECT_EQ(evaluate(opener, "window.child.document.title"), "Child page");
    EXPECT_EQ(test::test_application().find_window("page-0"), nullptr);  // no window of the shell's

    // Its opener closes it like any window it opened.
    evaluate(opener, "window.child.close()");
    EXPECT_TRUE(spin_until([&] { return shown_toplevels() == before; }, 10s));
    test::close_window(opener);
}

TEST_F(WindowModule, APlainWindowGetsNothingOfItsOpenersShellParts) {
    server_.page("/", "<!doctype html><title>opener</title>");
    server_.page("/child", "<!doctype html><title>Child page</title><p>child");
    // The shell's script and page commands, but no new-window handler.
    auto& opener = open_page(server_.url("/"));
    ASSERT_EQ(evaluate(opener, "typeof window.webkit.messageHandlers.vantrel"), "object");
    const auto before = shown_toplevels();

    GtkWindow* plain = open_child(opener, before);
    ASSERT_NE(plain, nullptr);
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(plain)));
    ASSERT_TRUE(loaded(view, server_.url("/child")));
    EXPECT_EQ(evaluate(view, "typeof window.__VANTREL_SHELL"), "undefined");
    EXPECT_EQ(evaluate(view, "typeof (window.webkit && window.webkit.messageHandlers.vantrel)"), "undefined");
    // Still the page's own child.
    EXPECT_EQ(evaluate(view, "window.opener !== null"), "true");
    EXPECT_EQ(evaluate(opener, "window.child.document.title"), "Child page");

    // The user closes it; the opener stays.
    gtk_window_close(plain);
    EXPECT_TRUE(spin_until([&] { return shown_toplevels() == before; }, 10s));
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    vantrel::webview::ApplicationConfig config;
    config.application_id = "com.vantrel.desktop.tests.module";
    config.pages = vantrel::shell_config().pages;
    config.page_command = [](vantrel::webview::Application& app, vantrel::webview::PageCommandCall call) {
        if (call.name != "large") return vantrel::handle_page_command(app, std::move(call), vantrel::counted_restarts());
        ++vantrel::large_calls;
        call.reply->resolve_string(std::string(vantrel::LARGE_REPLY, 'x'));
        return true;
    };
    return vantrel::test::run_tests_in_application(argc, argv, config);
}
