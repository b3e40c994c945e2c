// The new-window gate and the navigation policy in the real engine, under X11 with a window
// manager or under a Wayland compositor: window actions opened by a page in the main window, page
// windows of the local server, links handed to the user's default program (here a recorder set
// up as the default for http, https and mailto), and a main window that stays on its pages
// whatever its page follows or is dropped on it. What is checked is what the desktop sees: the
// window manager's properties and geometry (X11), the compositor's scene graph and screen
// (Wayland), and the launcher badge as a dock hears it on the session bus.
// GoogleTest goes before the X11 headers, whose macros (None, Success) clash with its names.
#include <gtest/gtest.h>

#include "app/run_events.hpp"
#include "config/shell_config.hpp"
#include "gui/desktop_view.hpp"
#include "gui/engine_driver.hpp"
#include "gui/page_server.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_folder.hpp"
#include "webview/gtk/gtk_application.hpp"
#include "windows/navigation.hpp"
#include "windows/navigation_policy.hpp"
#include "windows/new_window_gate.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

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

GtkWindow* gtk_of(webview::Window& window) {
    return static_cast<webview::gtk::GtkShellWindow&>(window).gtk_window();
}

std::optional<unsigned long> opacity_of(webview::Window& window) {
    auto values = test::x11_property32(window, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

// The ARGB pixel (x, y) of the size × size image in _NET_WM_ICON.
std::optional<unsigned long> icon_pixel(webview::Window& window, unsigned long size, unsigned long x,
                                        unsigned long y) {
    auto values = test::x11_property32(window, "_NET_WM_ICON", XA_CARDINAL);
    if (!values) return std::nullopt;
    for (std::size_t i = 0; i + 2 <= values->size();) {
        const unsigned long width = (*values)[i], height = (*values)[i + 1];
        if (width == size && height == size && i + 2 + width * height <= values->size())
            return (*values)[i + 2 + y * width + x] & 0xFFFFFFFFul;
        i += 2 + width * height;
    }
    return std::nullopt;
}

void xdotool(const std::string& arguments) {
    XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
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
        // Weston sends no configure for a maximize that changes no size, and then none for the
        // unmaximize either: there the window is smaller than the screen.
        if (test::on_wayland()) settings.size = webview::Size{1280, 800};
        settings.on_new_window = [&app](const webview::NewWindowRequest& request) {
            return handle_new_window_request(app, request);
        };
        auto created = app.create_window(settings);
        ASSERT_TRUE(created.has_value());
        main_ = *created;
        attach_main_window_event_handler(app, *main_);
        ASSERT_TRUE(test::wait_for_document(*main_));
        ASSERT_TRUE(spin_until([] { return test::is_shown(*main_); }, 10s));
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
        ASSERT_TRUE(spin_until([] { return test::is_shown(*main_) && !test::is_maximized(*main_); }, 10s));
    }

    // Opens an address from the main window's page the way a page does; true when a window
    // was handed back to the page.
    static bool open(const std::string& url, const std::string& features = "") {
        std::string script = "window.open(" + quoted(url) + ", '_blank'" +
                             (features.empty() ? "" : ", " + quoted(features)) + ") !== null";
        return evaluate(*main_, script) == "true";
    }
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

    // The main window on the server's page, as the loading page takes it there once the server
    // answers: a document of the server's that stays while the test uses it.
    static bool show_server_page(test::PageServer& server) {
        server.page("/", "<!doctype html><title>server page</title>");
        // The window may show that page already: the test waits for the new document.
        evaluate(*main_, "window.replacedByTheTest = true");
        if (!main_->navigate(server.url("/"))) return false;
        return spin_until(
            [&] {
                return evaluate(*main_, "location.href") == server.url("/") &&
                       evaluate(*main_, "document.readyState") == "complete" &&
                       evaluate(*main_, "typeof window.replacedByTheTest") == "undefined";
            },
            10s);
    }

    static inline webview::Window* main_ = nullptr;
};

TEST_F(Gate, SolidSetsTheWindowOpacity) {
    struct Step {
        const char* path;
        std::optional<unsigned long> alpha;  // none: fully opaque
    };
    const Step steps[] = {
        {"/solid?v=50", 127ul}, {"/solid?v=abc", std::nullopt}, {"/solid?v=5", 51ul},
        {"/solid?v=-5", std::nullopt}, {"/solid?v=99", 252ul}, {"/solid", std::nullopt},
    };
    if (!test::on_wayland()) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.path);
            EXPECT_FALSE(open(ACTION + step.path));
            // As X11 stores it: alpha × 0x01010101.
            const auto expected = step.alpha ? std::optional(*step.alpha * 0x01010101ul) : std::nullopt;
            EXPECT_TRUE(spin_until([&] { return opacity_of(*main_) == expected; }, 5s))
                << "opacity " << opacity_of(*main_).value_or(0);
        }
        return;
    }
    // Wayland: the compositor draws the window over the white desktop; a point of the page's
    // dark background shows the mix of the two that the alpha makes.
    auto placement = test::placement_of(*main_);
    ASSERT_TRUE(placement.has_value());
    const int x = placement->x + 100, y = placement->y + 700;
    // A screenshot holds up the main loop: let the window draw between two.
    auto red_at = [&] {
        test::spin_for(150ms);
        return test::screen_pixel(x, y).value_or(std::array<int, 3>{-1, -1, -1})[0];
    };
    ASSERT_TRUE(spin_until([&] { return red_at() >= 0 && red_at() < 40; }, 10s)) << "red " << red_at();
    const int opaque = red_at();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path);
        EXPECT_FALSE(open(ACTION + step.path));
        const unsigned long alpha = step.alpha.value_or(255);
        const int expected = static_cast<int>((opaque * alpha + 255 * (255 - alpha)) / 255);
        EXPECT_TRUE(spin_until([&] { return std::abs(red_at() - expected) <= 4; }, 5s))
            << "red " << red_at() << ", expected about " << expected;
    }
}

TEST_F(Gate, BadgeIsDrawnOnTheWindowIconAndCleared) {
    if (test::on_wayland()) GTEST_SKIP() << "a Wayland window carries no icon of its own";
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

// A dock on the session bus: it hears every launcher-entry update, from whichever sender.
class DockListener {
public:
    struct Update {
        std::string uri;
        std::int64_t count = -1;
        bool visible = false;
    };

    DockListener() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address)
            connection_.reset(g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error));
        g_free(address);
        g_clear_error(&error);
        if (connection_)
            subscription_ = g_dbus_connection_signal_subscribe(
                connection_.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }
    ~DockListener() {
        if (connection_ && subscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
    }
    bool listening() const { return subscription_ != 0; }
    const std::vector<Update>& updates() const { return updates_; }

private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer self) {
        Update update;
        const gchar* uri = nullptr;
        GVariant* properties = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        update.uri = uri;
        gint64 count = -1;
        gboolean visible = FALSE;
        g_variant_lookup(properties, "count", "x", &count);
        g_variant_lookup(properties, "count-visible", "b", &visible);
        update.count = count;
        update.visible = visible;
        g_variant_unref(properties);
        static_cast<DockListener*>(self)->updates_.push_back(update);
    }

    webview::gtk::GObjectPtr<GDBusConnection> connection_;
    guint subscription_ = 0;
    std::vector<Update> updates_;
};

TEST_F(Gate, BadgeCountReachesDocksAndHides) {
    DockListener dock;
    ASSERT_TRUE(dock.listening());
    struct Step {
        const char* path;
        std::int64_t count;
        bool visible;
    };
    const Step steps[] = {
        {"/badge?n=3", 3, true}, {"/badge?n=0", 0, false},  {"/badge?n=12", 12, true},
        {"/badge?n=-1", 0, false}, {"/badge?n=2", 2, true}, {"/badge?n=x", 0, false},
        {"/badge?n=1", 1, true}, {"/badge", 0, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path);
        const auto heard = dock.updates().size();
        EXPECT_FALSE(open(ACTION + step.path));
        ASSERT_TRUE(spin_until([&] { return dock.updates().size() > heard; }, 5s));
        const auto& update = dock.updates().back();
        // The program runs as "vantrel" (see main): the desktop entry the dock matches it with.
        EXPECT_EQ(update.uri, "application://vantrel.desktop");
        EXPECT_EQ(update.count, step.count);
        EXPECT_EQ(update.visible, step.visible);
    }
}

TEST_F(Gate, MaximizeTogglesAndMinimizeIconifies) {
    EXPECT_FALSE(open(ACTION + "/maximize"));
    EXPECT_TRUE(spin_until([] { return test::is_maximized(*main_); }, 5s));
    EXPECT_FALSE(open(ACTION + "/maximize"));
    EXPECT_TRUE(spin_until([] { return !test::is_maximized(*main_); }, 5s));

    EXPECT_FALSE(open(ACTION + "/minimize"));
    EXPECT_TRUE(spin_until([] { return test::is_minimized(*main_); }, 5s));
    // Back on the screen as the tray and a second launch bring it.
    show_main_window(test::test_application());
    EXPECT_TRUE(spin_until([] { return test::is_shown(*main_) && !test::is_minimized(*main_); }, 5s));
}

TEST_F(Gate, CloseActionAndCloseRequestOnlyHideWhileTheTrayIsShown) {
    // As the tray tells the application once a panel shows its icon (without one, a close quits:
    // the shell tests drive that).
    auto& app = static_cast<webview::gtk::GtkShellApplication&>(test::test_application());
    app.set_tray_shown(true);
    struct TrayGone {
        webview::gtk::GtkShellApplication& app;
        ~TrayGone() { app.set_tray_shown(false); }
    } tray_gone{app};
    const std::string page = evaluate(*main_, "location.href");
    EXPECT_FALSE(open(ACTION + "/close"));
    EXPECT_TRUE(spin_until([] { return !test::is_shown(*main_); }, 5s));
    EXPECT_EQ(test::test_application().find_window("main"), main_);

    main_->show();
    ASSERT_TRUE(spin_until([] { return test::is_shown(*main_); }, 5s));
    // The window manager's close, as Alt+F4 or a panel sends it.
    gtk_window_close(gtk_of(*main_));
    EXPECT_TRUE(spin_until([] { return !test::is_shown(*main_); }, 5s));
    EXPECT_EQ(test::test_application().find_window("main"), main_);
    main_->show();
    ASSERT_TRUE(spin_until([] { return test::is_shown(*main_); }, 5s));
    EXPECT_EQ(evaluate(*main_, "location.href"), page);
}

TEST_F(Gate, OnlyExactPathsAreActionsAndAnySchemeCounts) {
    EXPECT_FALSE(open(ACTION + "/Close"));
    EXPECT_FALSE(open(ACTION + "/close/"));
    EXPECT_FALSE(open(ACTION + "/Minimize"));
    // Nothing happened: still shown, not minimized (checked after a later action has landed).
    EXPECT_FALSE(open("http://vantrel-shell.invalid/maximize"));
    EXPECT_TRUE(spin_until([] { return test::is_maximized(*main_); }, 5s));
    EXPECT_TRUE(test::is_shown(*main_));
    EXPECT_FALSE(test::is_minimized(*main_));
}

TEST_F(Gate, DragNeedsAHeldButton) {
    // Nothing is pressed: there is no drag to follow, and the window says so at once.
    const auto drag = main_->start_drag();
    ASSERT_FALSE(drag.has_value());
    EXPECT_EQ(drag.error().message, "no button is held on the window");
}

TEST_F(Gate, DragMovesTheWindowWithThePointer) {
    if (test::on_wayland()) GTEST_SKIP() << "Weston's headless backend has no pointer to press";
    auto before = test::placement_of(*main_);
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
            auto after = test::placement_of(*main_);
            return after && after->x == before->x + 120 && after->y == before->y + 90;
        },
        5s))
        << "now at " << test::placement_of(*main_)->x << ", " << test::placement_of(*main_)->y;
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
    EXPECT_TRUE(spin_until([&] { return test::is_shown(*first); }, 10s));
    EXPECT_TRUE(
        spin_until([&] { return std::string(gtk_window_get_title(gtk_of(*first))) == "Server page"; }, 10s));
    EXPECT_EQ(evaluate(*first, "location.href"), "http://127.0.0.1:4317/page");
    // A page window is the server's page alone: no initialisation script, no page commands.
    EXPECT_EQ(evaluate(*first, "typeof window.__VANTREL_SHELL"), "undefined");
    EXPECT_EQ(evaluate(*first, "typeof (window.webkit && window.webkit.messageHandlers.vantrel)"), "undefined");
    if (test::on_wayland()) {
        // The compositor places windows itself; the size is ours.
        EXPECT_TRUE(spin_until(
            [&] {
                int width = 0, height = 0;
                gtk_window_get_size(gtk_of(*first), &width, &height);
                return width == 1200 && height == 820;
            },
            5s));
    } else {
        EXPECT_TRUE(spin_until(
            [&] {
                auto frame = test::placement_of(*first);
                return frame && frame->x == 100 && frame->y == 100 && frame->width == 1200 &&
                       frame->height == 820;
            },
            5s))
            << "at " << test::placement_of(*first)->x << ", " << test::placement_of(*first)->y << " sized "
            << test::placement_of(*first)->width << " × " << test::placement_of(*first)->height;
    }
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

TEST_F(Gate, AFormPostedIntoANewWindowArrivesThereWithItsBody) {
    test::PageServer server(4317);
    server.echo("/posted");
    ASSERT_TRUE(show_server_page(server));
    auto& app = test::test_application();
    auto page_window_count = [&] {
        int count = 0;
        for (int number = 0; number < 100; ++number)
            if (app.find_window("page-" + std::to_string(number))) ++count;
        return count;
    };
    const int before = page_window_count();
    evaluate(*main_, "(() => { const form = document.createElement('form'); form.method = 'post';"
                     " form.action = '" + server.url("/posted") + "'; form.target = '_blank';"
                     " const field = document.createElement('input'); field.name = 'field';"
                     " field.value = 'kept value'; form.append(field); document.body.append(form);"
                     " form.id = 'posted-form'; form.submit(); return true; })()");
    // The form stays until its window is there: a form taken out of the document at once may
    // have its submission dropped.
    ASSERT_TRUE(spin_until([&] { return page_window_count() == before + 1; }, 10s));
    evaluate(*main_, "document.getElementById('posted-form').remove(), true");
    webview::Window* posted = nullptr;
    for (int number = 99; number >= 0 && !posted; --number)
        posted = app.find_window("page-" + std::to_string(number));
    ASSERT_NE(posted, nullptr);
    EXPECT_TRUE(spin_until(
        [&] { return evaluate(*posted, "document.body ? document.body.textContent : ''") == "POST field=kept+value"; },
        10s))
        << evaluate(*posted, "location.href + ' ' + (document.body ? document.body.textContent : '')");
    // Posted once: the request's own view never sent it too.
    EXPECT_EQ(std::ranges::count(server.requested(), std::string("/posted")), 1);
    test::close_window(*posted);
}

TEST_F(Gate, APageWindowIsThePagesOwnWindow) {
    test::PageServer server(4317);
    // It answers each message to whoever sent it, and notes what it got in its title.
    server.page("/report", "<!doctype html><title>report</title><script>"
                           "addEventListener('message', e => { document.title = 'got ' + e.data;"
                           " e.source.postMessage('echo ' + e.data, '*'); });</script>");
    ASSERT_TRUE(show_server_page(server));
    auto& app = test::test_application();
    auto newest_page_window = [&]() -> webview::Window* {
        for (int number = 99; number >= 0; --number)
            if (auto* window = app.find_window("page-" + std::to_string(number))) return window;
        return nullptr;
    };
    webview::Window* const before = newest_page_window();
    evaluate(*main_, "addEventListener('message', e => { window.reply = e.data; }), true");
    ASSERT_EQ(evaluate(*main_, "(window.report = window.open('" + server.url("/report") + "', 'report')) !== null"),
              "true");
    webview::Window* report = nullptr;
    ASSERT_TRUE(spin_until([&] { return (report = newest_page_window()) != before && report; }, 10s));
    ASSERT_TRUE(spin_until([&] { return evaluate(*report, "document.readyState") == "complete"; }, 10s));

    // The opener holds the window it opened, and the window its opener.
    EXPECT_EQ(evaluate(*report, "window.opener !== null"), "true");
    EXPECT_EQ(evaluate(*main_, "window.report.closed"), "false");
    evaluate(*main_, "window.report.postMessage('hello', '*'), true");
    EXPECT_TRUE(spin_until([&] { return std::string(gtk_window_get_title(gtk_of(*report))) == "got hello"; }, 10s))
        << evaluate(*report, "document.title");
    EXPECT_TRUE(spin_until([&] { return evaluate(*main_, "String(window.reply)") == "echo hello"; }, 10s));

    // The same name again: the same window, on the new address.
    ASSERT_EQ(evaluate(*main_, "window.open('" + server.url("/report?again") + "', 'report') === window.report"),
              "true");
    EXPECT_TRUE(spin_until([&] { return evaluate(*report, "location.href") == server.url("/report?again"); }, 10s));
    test::spin_for(300ms);
    EXPECT_EQ(newest_page_window(), report);

    // Its opener closes it.
    evaluate(*main_, "window.report.close(), true");
    EXPECT_TRUE(spin_until([&] { return newest_page_window() == before; }, 10s));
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

// ---- The main window's navigation policy ---------------------------------------------------

// The server's page: it notes that its document is the one loaded, and holds a frame and a link.
const std::string SERVER_PAGE =
    "<!doctype html><title>server page</title><a id=\"away\">away</a>"
    "<iframe src=\"/frame\"></iframe>";
// A page that takes what is dropped on it, and notes what it got.
const std::string DROPPING_PAGE =
    "<!doctype html><title>drops</title><style>html, body { height: 100%; margin: 0 }</style><script>"
    "document.addEventListener('dragover', e => e.preventDefault());"
    "document.addEventListener('drop', e => { e.preventDefault(); window.dropped = 'dropped'; });"
    "</script>";

class MainWindowNavigation : public ::testing::Test {
protected:
    void SetUp() override {
        server_.page("/", SERVER_PAGE);
        server_.page("/frame", "<!doctype html><p>frame");
        server_.page("/second", "<!doctype html><title>second</title>");
        server_.page("/droppable", DROPPING_PAGE);
        server_.redirect("/redirect", elsewhere_.url("/landed"));
        elsewhere_.page("/landed", "<!doctype html><title>elsewhere</title>");
    }
    void TearDown() override {
        for (auto* window : open_) test::close_window(*window);
    }

    // A window with the main window's settings, its new-window gate and its navigation policy, on
    // a page of the server; the page's document is marked so that a test can tell it is the same.
    webview::Window& open_main(const std::string& path, bool webview_handles_drag_and_drop = false,
                               bool with_policy = true) {
        static int count = 0;
        auto& app = test::test_application();
        auto settings = main_window_settings();
        settings.label = "navigating-" + std::to_string(++count);
        settings.url = server_.url(path);
        settings.maximized = false;
        settings.size = webview::Size{900, 700};  // room beside it for a drag source
        settings.webview_handles_drag_and_drop = webview_handles_drag_and_drop;
        settings.on_new_window = [&app](const webview::NewWindowRequest& request) {
            return handle_new_window_request(app, request);
        };
        if (with_policy)
            settings.on_navigation = [&app](const webview::NavigationRequest& request) {
                return allow_main_window_navigation(app, request.url);
            };
        auto created = app.create_window(settings);
        if (!created) throw std::runtime_error("cannot open a window: " + created.error().message);
        open_.push_back(*created);
        EXPECT_TRUE(test::wait_for_document(**created));
        EXPECT_TRUE(spin_until([&] { return test::is_shown(**created); }, 10s));
        evaluate(**created, "window.sameDocument = true");
        return **created;
    }

    // Still on the server's page that it opened with: the same document, not a new one.
    static bool still_on(webview::Window& window, const std::string& url) {
        return evaluate(window, "location.href") == url &&
               evaluate(window, "window.sameDocument === true") == "true";
    }

    // What the default programs were handed since `before` lines had been recorded.
    static std::vector<std::string> handed_on_since(std::size_t before) {
        auto lines = recorder->lines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())), lines.end()};
    }

    test::PageServer server_{4317};
    test::PageServer elsewhere_{0};
    std::vector<webview::Window*> open_;
};

TEST_F(MainWindowNavigation, LeavingTheServerHandsTheAddressOnAndTheWindowStays) {
    struct Case {
        std::string name;
        std::string script;
        std::string handed_on;  // empty: nothing
    };
    const Case cases[] = {
        {"a link to another site", "away.href = '" + elsewhere_.url("/landed") + "'; away.click()",
         elsewhere_.url("/landed")},
        {"a redirect by the server", "location.href = '/redirect'", elsewhere_.url("/landed")},
        {"a site that does not answer", "location.href = 'https://unreachable.invalid/x'",
         "https://unreachable.invalid/x"},
        {"a mail link", "location.href = 'mailto:someone@example.invalid'", "mailto:someone@example.invalid"},
        {"a data address", "location.href = 'data:text/html,elsewhere'", ""},
        {"a link from a frame to the top",
         "frames[0].document.body.innerHTML = '<a target=_top href=" + elsewhere_.url("/landed") +
             ">x</a>'; frames[0].document.links[0].click()",
         elsewhere_.url("/landed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& window = open_main("/");
        const auto before = recorder->lines().size();
        evaluate(window, c.script);
        if (c.handed_on.empty()) {
            test::spin_for(1500ms);
            EXPECT_EQ(handed_on_since(before), std::vector<std::string>{});
        } else {
            EXPECT_TRUE(spin_until([&] { return !handed_on_since(before).empty(); }, 20s));
            EXPECT_EQ(handed_on_since(before), std::vector<std::string>{c.handed_on});
        }
        EXPECT_TRUE(still_on(window, server_.url("/"))) << evaluate(window, "location.href");
    }
}

TEST_F(MainWindowNavigation, ABlankDocumentGivesWayToThePageThatWasThere) {
    auto& window = open_main("/");
    evaluate(window, "location.href = 'about:blank'");
    // The page is loaded again: its own address, a document of its own.
    EXPECT_TRUE(spin_until(
        [&] {
            return evaluate(window, "location.href") == server_.url("/") &&
                   evaluate(window, "document.title") == "server page";
        },
        10s))
        << evaluate(window, "location.href");
}

TEST_F(MainWindowNavigation, TheServerAndTheShellsOwnPagesStayOpenToIt) {
    auto& window = open_main("/");
    const auto before = recorder->lines().size();
    // A frame goes where it likes; the window stays on its page.
    evaluate(window, "frames[0].location.href = '" + elsewhere_.url("/landed") + "'");
    EXPECT_TRUE(spin_until(
        [&] { return std::ranges::count(elsewhere_.requested(), std::string("/landed")) == 1; }, 10s));
    EXPECT_TRUE(still_on(window, server_.url("/")));

    evaluate(window, "location.href = '/second'");
    EXPECT_TRUE(spin_until([&] { return evaluate(window, "document.title") == "second"; }, 10s));
    ASSERT_TRUE(window.navigate("index.html").has_value());  // the loading page, as the supervisor sends it
    EXPECT_TRUE(spin_until(
        [&] { return evaluate(window, "location.href") == "vantrel-app://localhost/index.html"; }, 10s));
    test::spin_for(500ms);
    EXPECT_EQ(handed_on_since(before), std::vector<std::string>{});
}

// ---- Dropped data --------------------------------------------------------------------------

// A small window of the test that offers an address for dragging, as a file manager offers a
// file (text/uri-list).
class DragSource {
public:
    explicit DragSource(std::string uri) : uri_(std::move(uri)) {
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, "drag source");
        gtk_window_set_default_size(window_, 160, 160);
        gtk_window_move(window_, 1100, 100);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window_), box);
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_source_add_uri_targets(box);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), this);
        g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), this);
        gtk_widget_show_all(GTK_WIDGET(window_));
        spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); }, 5s);
        test::spin_for(300ms);
    }
    ~DragSource() { gtk_widget_destroy(GTK_WIDGET(window_)); }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    // Presses on the source, drags onto the middle of `target` and lets go, with the display's
    // own pointer; returns once the pointer is up.
    void drop_onto(webview::Window& target) {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_)), &x, &y);
        x += 80;
        y += 80;
        auto place = test::placement_of(target);
        ASSERT_TRUE(place.has_value());
        const int to_x = place->x + place->width / 2, to_y = place->y + place->height / 2;
        auto at = [](int px, int py) {
            return "xdotool mousemove --sync " + std::to_string(px) + " " + std::to_string(py);
        };
        // Small steps first: the toolkit starts a drag once the pointer has moved past a threshold.
        const std::string steps =
            at(x, y) + " mousedown 1; sleep 0.3; " + at(x + 10, y + 10) + "; sleep 0.2; " +
            at(x + 30, y + 30) + "; sleep 0.2; " + at((x + to_x) / 2, (y + to_y) / 2) + "; sleep 0.3; " +
            at(to_x, to_y) + "; sleep 0.3; " + at(to_x - 10, to_y + 10) + "; sleep 0.3; xdotool mouseup 1";
        XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
        std::atomic<bool> done{false};
        std::thread driver([&] {
            (void)std::system(("sh -c '" + steps + "'").c_str());
            done = true;
        });
        // The main loop has to run meanwhile: both ends of the drag are ours.
        spin_until([&] { return done.load(); }, 30s);
        driver.join();
        test::spin_for(500ms);
    }
    // The toolkit started a drag from the source.
    bool dragged() const { return dragged_; }
    // A drop target asked for the dragged address.
    bool offered() const { return offered_; }

private:
    static void on_drag_begin(GtkWidget*, GdkDragContext*, gpointer self) {
        static_cast<DragSource*>(self)->dragged_ = true;
    }
    static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                            gpointer self) {
        auto* source = static_cast<DragSource*>(self);
        gchar* uris[] = {source->uri_.data(), nullptr};
        gtk_selection_data_set_uris(data, uris);
        source->offered_ = true;
    }

    std::string uri_;
    GtkWindow* window_ = nullptr;
    bool dragged_ = false;
    bool offered_ = false;
};

TEST_F(MainWindowNavigation, DroppedFilesAndLinksLeaveTheWindowOnItsPage) {
    if (test::on_wayland()) GTEST_SKIP() << "Weston's headless backend has no pointer to drag with";
    test::TempFolder folder;
    test::write_file(folder / "dropped.txt", "dropped\n");
    struct Case {
        std::string dragged;
        std::string handed_on;  // empty: nothing
    };
    const Case cases[] = {
        {"file://" + (folder / "dropped.txt").string(), ""},
        {elsewhere_.url("/landed"), elsewhere_.url("/landed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dragged);
        // The page takes no drops: the engine would load what it is given.
        auto& window = open_main("/");
        const auto before = recorder->lines().size();
        DragSource source(c.dragged);
        source.drop_onto(window);
        EXPECT_TRUE(source.offered());
        if (!c.handed_on.empty()) {
            EXPECT_TRUE(spin_until([&] { return !handed_on_since(before).empty(); }, 10s));
        }
        test::spin_for(500ms);
        EXPECT_EQ(handed_on_since(before),
                  c.handed_on.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.handed_on});
        EXPECT_TRUE(still_on(window, server_.url("/"))) << evaluate(window, "location.href");
    }
}

TEST_F(MainWindowNavigation, DropsReachThePageUnlessTheWebViewHandlesThem) {
    if (test::on_wayland()) GTEST_SKIP() << "Weston's headless backend has no pointer to drag with";
    test::TempFolder folder;
    test::write_file(folder / "dropped.txt", "dropped\n");
    for (bool webview_handles : {false, true}) {
        SCOPED_TRACE(webview_handles ? "the web view handles drops" : "drops are left to the page");
        // Without the policy: only the setting keeps the drop from the page.
        auto& window = open_main("/droppable", webview_handles, false);
        DragSource source("file://" + (folder / "dropped.txt").string());
        source.drop_onto(window);
        // A drag really ran onto the window: "undefined" below is then the web view keeping the
        // drop from the page, not a drag that never happened. A web view that keeps it never
        // asks for the data; the page's own drop does.
        EXPECT_TRUE(source.dragged());
        EXPECT_EQ(source.offered(), !webview_handles);
        EXPECT_EQ(evaluate(window, "String(window.dropped)"), webview_handles ? "undefined" : "dropped");
        EXPECT_TRUE(still_on(window, server_.url("/droppable")));
    }
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    // Named like the shell, whose name ties its windows and its launcher badge to its desktop entry.
    g_set_prgname("vantrel");
    vantrel::Recorder recorder;
    recorder.install();  // before anything asks GIO for programs
    vantrel::recorder = &recorder;
    vantrel::webview::ApplicationConfig config;
    config.application_id = "com.vantrel.desktop.tests.gate";
    config.pages = vantrel::shell_config().pages;
    config.window_icon_png = vantrel::shell_config().window_icon_png;
    return vantrel::test::run_tests_in_application(argc, argv, config);
}
