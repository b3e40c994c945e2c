// The new-window gate in the real engine under a window manager: window actions opened by a page
// in the main window, page windows of the local server, and links handed to the user's default
// program (here a recorder set up as the default for http, https and mailto). What is checked is
// what the desktop sees: the X11 properties and geometry of the windows.
// GoogleTest goes before the X11 headers, whose macros (None, Success) clash with its names.
#include <gtest/gtest.h>

#include "app/run_events.hpp"
#include "config/shell_config.hpp"
#include "gui/engine_driver.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_folder.hpp"
#include "webview/gtk/gtk_application.hpp"
#include "windows/new_window_gate.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::evaluate;
using test::spin_until;

// ---- The default-program recorder ----------------------------------------------------------

struct Recorder {
    test::TempFolder home;
    std::filesystem::path record() const { return home / "opened.txt"; }

    // A program registered as the default for the three schemes, writing each address it is
    // given on a line of its own.
    void install() {
        const auto program = home / "record-url";
        test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record().string() + "'\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        test::write_file(
            home / "data/applications/vantrel-test-recorder.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + program.string() +
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
        test::write_file(home / "config/mimeapps.list",
                         "[Default Applications]\n"
                         "x-scheme-handler/http=vantrel-test-recorder.desktop\n"
                         "x-scheme-handler/https=vantrel-test-recorder.desktop\n"
                         "x-scheme-handler/mailto=vantrel-test-recorder.desktop\n");
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    }

    std::vector<std::string> lines() const {
        std::ifstream file(record());
        std::vector<std::string> result;
        for (std::string line; std::getline(file, line);) result.push_back(line);
        return result;
    }
};

Recorder* recorder = nullptr;

// ---- What X11 says about a window ----------------------------------------------------------

Display* x_display() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

GtkWindow* gtk_of(webview::Window& window) {
    return static_cast<webview::gtk::GtkShellWindow&>(window).gtk_window();
}

::Window xid_of(webview::Window& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_of(window)));
    return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

// A 32-bit property as the list of its values; nothing when it is not set.
std::optional<std::vector<unsigned long>> property32(::Window xid, const char* name, Atom type) {
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_display(), xid, XInternAtom(x_display(), name, False), 0, 1 << 24, False, type,
                           &actual_type, &actual_format, &count, &remaining, &data) != Success)
        return std::nullopt;
    std::optional<std::vector<unsigned long>> values;
    if (data && actual_format == 32) {
        // Xlib hands 32-bit values over as longs, sign-extended.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.emplace();
        for (unsigned long i = 0; i < count; ++i) values->push_back(longs[i] & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return values;
}

std::optional<unsigned long> opacity_of(webview::Window& window) {
    auto values = property32(xid_of(window), "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

std::set<std::string> state_of(webview::Window& window) {
    std::set<std::string> names;
    if (auto atoms = property32(xid_of(window), "_NET_WM_STATE", XA_ATOM)) {
        for (unsigned long atom : *atoms) {
            char* name = XGetAtomName(x_display(), atom);
            if (name) names.insert(name);
            XFree(name);
        }
    }
    return names;
}

bool is_maximized(webview::Window& window) {
    auto state = state_of(window);
    return state.contains("_NET_WM_STATE_MAXIMIZED_VERT") && state.contains("_NET_WM_STATE_MAXIMIZED_HORZ");
}

bool is_viewable(webview::Window& window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x_display(), xid_of(window), &attributes) &&
           attributes.map_state == IsViewable;
}

// The ARGB pixel (x, y) of the size × size image in _NET_WM_ICON.
std::optional<unsigned long> icon_pixel(webview::Window& window, unsigned long size, unsigned long x,
                                        unsigned long y) {
    auto values = property32(xid_of(window), "_NET_WM_ICON", XA_CARDINAL);
    if (!values) return std::nullopt;
    for (std::size_t i = 0; i + 2 <= values->size();) {
        const unsigned long width = (*values)[i], height = (*values)[i + 1];
        if (width == size && height == size && i + 2 + width * height <= values->size())
            return (*values)[i + 2 + y * width + x] & 0xFFFFFFFFul;
        i += 2 + width * height;
    }
    return std::nullopt;
}

struct Frame {
    int x, y, width, height;  // outer position, inner size
};

std::optional<Frame> frame_of(webview::Window& window) {
    const ::Window xid = xid_of(window);
    XWindowAttributes attributes{};
    if (!xid || !XGetWindowAttributes(x_display(), xid, &attributes)) return std::nullopt;
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(x_display(), xid, DefaultRootWindow(x_display()), 0, 0, &root_x, &root_y, &child);
    auto extents = property32(xid, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    const int left = extents && extents->size() == 4 ? static_cast<int>((*extents)[0]) : 0;
    const int top = extents && extents->size() == 4 ? static_cast<int>((*extents)[2]) : 0;
    return Frame{root_x - left, root_y - top, attributes.width, attributes.height};
}

void xdotool(const std::string& arguments) {
    XSync(x_display(), False);
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// ---- The main window under test ----------------------------------------------------------

const std::string ACTION = "https://vantrel-shell.invalid";

class Gate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& app = test::test_application();
        auto settings = main_window_settings();
        settings.maximized = false;  // 1440 × 900 on a 1440 × 900 screen: every action shows
        settings.on_new_window = [&app](const webview::NewWindowRequest& request) {
            return handle_new_window_request(app, request);
        };
        auto created = app.create_window(settings);
        ASSERT_TRUE(created.has_value());
        main_ = *created;
        attach_main_window_event_handler(*main_);
        ASSERT_TRUE(test::wait_for_document(*main_));
        ASSERT_TRUE(spin_until([] { return is_viewable(*main_); }, 10s));
    }
    static void TearDownTestSuite() {
        if (main_) test::close_window(*main_);
        main_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(main_, nullptr);
        main_->show();
        main_->unminimize();
        main_->unmaximize();
        ASSERT_TRUE(spin_until([] { return is_viewable(*main_) && !is_maximized(*main_); }, 10s));
    }

    // Opens an address from the main window's page the way a page does; true when a window
    // was handed back to the page.
    static bool open(const std::string& url, const std::string& features = "") {
        std::string script = "window.open(" + quoted(url) + ", '_blank'" +
                             (features.empty() ? "" : ", " + quoted(features)) + ") !== null";
        return evaluate(*main_, script) == "true";
    }
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

    static inline webview::Window* main_ = nullptr;
};

TEST_F(Gate, SolidSetsTheWindowOpacity) {
    struct Step {
        const char* path;
        std::optional<unsigned long> opacity;  // as X11 stores it: alpha × 0x01010101
    };
    const Step steps[] = {
        {"/solid?v=50", 127ul * 0x01010101ul}, {"/solid?v=abc", std::nullopt},
        {"/solid?v=5", 51ul * 0x01010101ul},   {"/solid?v=-5", std::nullopt},
        {"/solid?v=99", 252ul * 0x01010101ul}, {"/solid", std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path);
        EXPECT_FALSE(open(ACTION + step.path));
        EXPECT_TRUE(spin_until([&] { return opacity_of(*main_) == step.opacity; }, 5s))
            << "opacity " << opacity_of(*main_).value_or(0);
    }
}

TEST_F(Gate, BadgeIsDrawnOnTheWindowIconAndCleared) {
    // The badge covers the lower right quarter of each icon size; its centre is the red fill.
    const auto plain = icon_pixel(*main_, 64, 48, 48);
    ASSERT_TRUE(plain.has_value()) << "the window has no 64 × 64 icon";
    const unsigned long badge_red = 0xFFE53946;  // opaque (229, 57, 70)
    ASSERT_NE(*plain, badge_red);
    const auto plain_upper_left = icon_pixel(*main_, 64, 16, 16);
    for (const char* clear : {"/badge?n=0", "/badge?n=-1", "/badge?n=x", "/badge"}) {
        SCOPED_TRACE(clear);
        EXPECT_FALSE(open(ACTION + "/badge?n=3"));
        EXPECT_TRUE(spin_until([&] { return icon_pixel(*main_, 64, 48, 48) == badge_red; }, 5s));
        EXPECT_EQ(icon_pixel(*main_, 64, 16, 16), plain_upper_left);  // the rest stays the icon
        EXPECT_FALSE(open(ACTION + clear));
        EXPECT_TRUE(spin_until([&] { return icon_pixel(*main_, 64, 48, 48) == plain; }, 5s));
    }
}

TEST_F(Gate, MaximizeTogglesAndMinimizeIconifies) {
    EXPECT_FALSE(open(ACTION + "/maximize"));
    EXPECT_TRUE(spin_until([] { return is_maximized(*main_); }, 5s));
    EXPECT_FALSE(open(ACTION + "/maximize"));
    EXPECT_TRUE(spin_until([] { return !is_maximized(*main_); }, 5s));

    EXPECT_FALSE(open(ACTION + "/minimize"));
    EXPECT_TRUE(spin_until([] { return state_of(*main_).contains("_NET_WM_STATE_HIDDEN"); }, 5s));
}

TEST_F(Gate, CloseActionAndCloseRequestOnlyHide) {
    const std::string page = evaluate(*main_, "location.href");
    EXPECT_FALSE(open(ACTION + "/close"));
    EXPECT_TRUE(spin_until([] { return !is_viewable(*main_); }, 5s));
    EXPECT_EQ(test::test_application().find_window("main"), main_);

    main_->show();
    ASSERT_TRUE(spin_until([] { return is_viewable(*main_); }, 5s));
    // The window manager's close, as Alt+F4 or a panel sends it.
    gtk_window_close(gtk_of(*main_));
    EXPECT_TRUE(spin_until([] { return !is_viewable(*main_); }, 5s));
    EXPECT_EQ(test::test_application().find_window("main"), main_);
    main_->show();
    ASSERT_TRUE(spin_until([] { return is_viewable(*main_); }, 5s));
    EXPECT_EQ(evaluate(*main_, "location.href"), page);
}

TEST_F(Gate, OnlyExactPathsAreActionsAndAnySchemeCounts) {
    EXPECT_FALSE(open(ACTION + "/Close"));
    EXPECT_FALSE(open(ACTION + "/close/"));
    EXPECT_FALSE(open(ACTION + "/Minimize"));
    // Nothing happened: still shown, not minimized (checked after a later action has landed).
    EXPECT_FALSE(open("http://vantrel-shell.invalid/maximize"));
    EXPECT_TRUE(spin_until([] { return is_maximized(*main_); }, 5s));
    EXPECT_TRUE(is_viewable(*main_));
    EXPECT_FALSE(state_of(*main_).contains("_NET_WM_STATE_HIDDEN"));
}

TEST_F(Gate, DragMovesTheWindowWithThePointer) {
    auto before = frame_of(*main_);
    ASSERT_TRUE(before.has_value());
    // Press on the page's own title bar (its filler), as the user does: the page asks for
    // "/drag" and the window manager moves the window while the button is held.
    const int x = before->x + 400, y = before->y + 20;
    xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
    test::spin_for(500ms);
    xdotool("mousemove --sync " + std::to_string(x + 60) + " " + std::to_string(y + 40));
    test::spin_for(200ms);
    xdotool("mousemove --sync " + std::to_string(x + 120) + " " + std::to_string(y + 90));
    test::spin_for(200ms);
    xdotool("mouseup 1");
    EXPECT_TRUE(spin_until(
        [&] {
            auto after = frame_of(*main_);
            return after && after->x == before->x + 120 && after->y == before->y + 90;
        },
        5s))
        << "now at " << frame_of(*main_)->x << ", " << frame_of(*main_)->y;
}

TEST_F(Gate, ServerPagesOpenPageWindowsWithFreshLabels) {
    const std::string body = "<!doctype html><title>Server page</title><p>page";
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    test::LoopbackListener server(4317, {{reply}});
    auto& app = test::test_application();

    ASSERT_TRUE(open("http://127.0.0.1:4317/page", "left=100,top=100,width=400,height=300"));
    webview::Window* first = nullptr;
    ASSERT_TRUE(spin_until([&] { return (first = app.find_window("page-0")) != nullptr; }, 10s));
    EXPECT_TRUE(spin_until([&] { return is_viewable(*first); }, 10s));
    EXPECT_TRUE(
        spin_until([&] { return std::string(gtk_window_get_title(gtk_of(*first))) == "Server page"; }, 10s));
    EXPECT_EQ(evaluate(*first, "location.href"), "http://127.0.0.1:4317/page");
    // A page window is the server's page alone: no initialisation script, no page commands.
    EXPECT_EQ(evaluate(*first, "typeof window.__VANTREL_SHELL"), "undefined");
    EXPECT_EQ(evaluate(*first, "typeof (window.webkit && window.webkit.messageHandlers.vantrel)"), "undefined");
    EXPECT_TRUE(spin_until(
        [&] {
            auto frame = frame_of(*first);
            return frame && frame->x == 100 && frame->y == 100 && frame->width == 1200 &&
                   frame->height == 820;
        },
        5s))
        << "at " << frame_of(*first)->x << ", " << frame_of(*first)->y << " sized " << frame_of(*first)->width
        << " × " << frame_of(*first)->height;
    // The title keeps following the document.
    evaluate(*first, "document.title = 'Renamed'");
    EXPECT_TRUE(
        spin_until([&] { return std::string(gtk_window_get_title(gtk_of(*first))) == "Renamed"; }, 5s));

    // The next label is taken already: that creation fails, and its number is not used again.
    webview::WindowSettings blocker;
    blocker.label = "page-1";
    blocker.url = "about:blank";
    auto blocking = app.create_window(blocker);
    ASSERT_TRUE(blocking.has_value());
    EXPECT_FALSE(open("http://127.0.0.1:4317/second"));
    ASSERT_TRUE(open("http://127.0.0.1:4317/third"));
    webview::Window* third = nullptr;
    ASSERT_TRUE(spin_until([&] { return (third = app.find_window("page-2")) != nullptr; }, 10s));
    EXPECT_TRUE(
        spin_until([&] { return evaluate(*third, "location.href") == "http://127.0.0.1:4317/third"; }, 10s));

    test::close_window(*first);
    test::close_window(**blocking);
    test::close_window(*third);
}

TEST_F(Gate, LinksGoToTheDefaultProgramOrNowhere) {
    auto toplevels = [] {
        GList* list = gtk_window_list_toplevels();
        const auto count = g_list_length(list);
        g_list_free(list);
        return count;
    };
    const auto windows_before = toplevels();
    // Refused: nothing opens and nothing is handed on.
    for (const char* url : {"file:///etc/hostname", "javascript:void(0)", "about:blank", ""}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(open(url));
    }
    const std::vector<std::string> handed_on = {
        "http://localhost:4317/x",
        "http://127.0.0.1/no-port",
        "https://example.invalid/a?b=c d",
        "mailto:someone@example.invalid?subject=Hi",
    };
    for (const auto& url : handed_on) EXPECT_FALSE(open(url));
    const std::multiset<std::string> expected = {
        "http://localhost:4317/x",
        "http://127.0.0.1/no-port",
        "https://example.invalid/a?b=c%20d",  // as the engine serialises it
        "mailto:someone@example.invalid?subject=Hi",
    };
    EXPECT_TRUE(spin_until([&] { return recorder->lines().size() >= expected.size(); }, 10s));
    test::spin_for(300ms);
    const auto lines = recorder->lines();
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
    EXPECT_EQ(toplevels(), windows_before);
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    vantrel::Recorder recorder;
    recorder.install();  // before anything asks GIO for programs
    vantrel::recorder = &recorder;
    vantrel::webview::ApplicationConfig config;
    config.application_id = "com.vantrel.desktop.tests.gate";
    config.pages = vantrel::shell_config().pages;
    config.window_icon_png = vantrel::shell_config().window_icon_png;
    return vantrel::test::run_tests_in_application(argc, argv, config);
}
