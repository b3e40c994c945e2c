// The window module's own duties in the real engine: the initialisation script in every document
// of a window, page-command replies that leave nothing behind, and the engine's default course
// for a new-window request that the shell does not answer.
#include "config/shell_config.hpp"
#include "gui/engine_driver.hpp"
#include "gui/page_server.hpp"
#include "webview/gtk/gtk_application.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <set>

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
    config.page_command = [](vantrel::webview::Application&, vantrel::webview::PageCommandCall call) {
        if (call.name != "large") return false;
        call.reply->resolve_string(std::string(vantrel::LARGE_REPLY, 'x'));
        return true;
    };
    return vantrel::test::run_tests_in_application(argc, argv, config);
}
