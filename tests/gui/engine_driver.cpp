/*
 * Runs the GUI tests inside a live GTK and WebKit application. `run_tests_in_application` installs
 * a log writer, starts the application, and from its setup step stores the application for
 * `test_application` and runs every test on the UI thread. Tests wait with `spin_until`, which
 * turns the main loop while polling a condition, so the engine keeps working during the wait.
 * Script evaluation starts an asynchronous WebKit call and spins until its callback fills an
 * `Evaluation`. Any GLib or GTK critical or warning logged during the run fails the whole program,
 * even when every test passed.
 */
#include "gui/engine_driver.hpp"

#include "config/shell_config.hpp"
#include "webview/gtk/gtk_application.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vantrel::test {

namespace {

// Set only inside the setup step, just before the tests run; `test_application` dereferences it
// unchecked.
webview::Application* application = nullptr;

// Criticals and warnings that the test process logs: the module's and the toolkit's on its behalf.
// A compositor without input devices (Weston's headless backend) makes GTK itself complain about
// the missing seat on every window; that one is the session's, not ours.
std::vector<std::string> logged_faults;

bool is_missing_seat_message(std::string_view message) {
    return message.find("GDK_IS_SEAT (seat)") != std::string_view::npos;
}

GLogWriterOutput record_faults(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) {
        for (gsize i = 0; i < count; ++i) {
            // Only the MESSAGE field with length -1, the NUL-terminated form, is read as text;
            // other fields may not be terminated.
            if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length != -1) continue;
            const std::string_view message(static_cast<const char*>(fields[i].value));
            if (!is_missing_seat_message(message)) logged_faults.emplace_back(message);
        }
    }
    // Faults are also passed to the default writer, so they still appear in the log.
    return g_log_writer_default(level, fields, count, nullptr);
}

webview::gtk::GtkShellWindow& gtk_window_of(webview::Window& window) {
    return static_cast<webview::gtk::GtkShellWindow&>(window);
}

struct Evaluation {
    bool done = false;
    std::string result;
};

// `done` is set on every path, so a waiting `spin_until` always ends. A null value without an
// error leaves the result empty.
void take_result(GObject* view, GAsyncResult* result, gpointer data, bool async_call) {
    auto* evaluation = static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value = async_call
        ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)
        : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) {
        evaluation->result = std::string("<error: ") + error->message + ">";
        g_error_free(error);
    } else if (value) {
        // "undefined" is spelled out, so a statement without a value is told apart from an empty
        // string.
        gchar* text = jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_string(value);
        evaluation->result = text ? text : "";
        g_free(text);
        g_object_unref(value);
    }
    evaluation->done = true;
}

}  // namespace

webview::Application& test_application() { return *application; }

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checks `done` once more at the deadline, so a condition met during the last round still
        // counts.
        if (std::chrono::steady_clock::now() > deadline) return done();
        // Everything that is ready, not just one source: a check of the display server may take
        // a while, and a window waits for several rounds (configure, layout, paint) to change.
        for (int round = 0; round < 100 && g_main_context_iteration(nullptr, FALSE); ++round) {
        }
        // Sleeps 2 ms between rounds, so polling a condition that calls out to the display server
        // does not busy-spin.
        g_usleep(2000);
    }
    return true;
}

void spin_for(std::chrono::milliseconds duration) {
    // A condition that is never true turns the loop for the whole duration.
    spin_until([] { return false; }, duration);
}

std::string evaluate(webview::Window& window, const std::string& expression) {
    return evaluate(gtk_window_of(window).web_view(), expression);
}

std::string evaluate(WebKitWebView* view, const std::string& expression) {
    Evaluation evaluation;
    webkit_web_view_evaluate_javascript(
        view, expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            take_result(source, result, data, false);
        },
        &evaluation);
    // After 30 s the result is returned as it stands: empty if the callback has not come.
    spin_until([&] { return evaluation.done; }, std::chrono::seconds(30));
    return evaluation.result;
}

std::string evaluate_async(webview::Window& window, const std::string& async_body) {
    Evaluation evaluation;
    webkit_web_view_call_async_javascript_function(
        gtk_window_of(window).web_view(), async_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) { take_result(view, result, data, true); },
        &evaluation);
    spin_until([&] { return evaluation.done; }, std::chrono::seconds(30));
    return evaluation.result;
}

bool wait_for_document(webview::Window& window, std::chrono::milliseconds limit) {
    auto* view = gtk_window_of(window).web_view();
    // Both the web view's loading flag and the document's own ready state must agree; either alone
    // may be briefly out of step during a navigation.
    return spin_until([&] { return !webkit_web_view_is_loading(view) && evaluate(window, "document.readyState") == "complete"; },
                      limit);
}

void close_window(webview::Window& window) {
    gtk_widget_destroy(GTK_WIDGET(gtk_window_of(window).gtk_window()));
}

webview::Window& MainWindowTest::open_page(const std::string& address, bool with_initialization_script) {
    // The counter makes each label unique across the program, "window-under-test-1", "-2" and so
    // on, so windows never collide with the main window's label.
    static int count = 0;
    auto settings = main_window_settings();
    settings.label = "window-under-test-" + std::to_string(++count);
    settings.url = address;
    settings.maximized = false;
    if (!with_initialization_script) settings.initialization_script.reset();
    auto created = test_application().create_window(settings);
    // Unlike a failed EXPECT, throwing stops the test, since there is no window to return.
    if (!created) throw std::runtime_error("cannot open a window: " + created.error().message);
    open_.push_back(*created);
    EXPECT_TRUE(wait_for_document(**created));
    return **created;
}

void MainWindowTest::close_page(webview::Window& window) {
    // Removed first, so `TearDown` does not destroy the same window a second time.
    std::erase(open_, &window);
    close_window(window);
}

void MainWindowTest::TearDown() {
    for (auto* window : open_) close_window(*window);
    open_.clear();
}

int run_tests_in_application(int argc, char** argv, webview::ApplicationConfig config) {
    g_log_set_writer_func(record_faults, nullptr, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    // Stays 1 if the setup step never runs, so a program that ran no tests does not pass.
    int status = 1;
    config.setup = [&status](webview::Application& app) -> std::expected<void, std::string> {
        application = &app;
        status = RUN_ALL_TESTS();
        if (!logged_faults.empty()) {
            fprintf(stderr, "the tests logged %zu GLib/GTK criticals or warnings, the first: %s\n",
                    logged_faults.size(), logged_faults.front().c_str());
            // Logged faults fail the program even when every test passed.
            status = 1;
        }
        app.exit(status);
        return {};
    };
    webview::gtk::GtkShellApplication app(config);
    // GTK gets only the program name; the remaining arguments were meant for GoogleTest.
    auto result = app.run({argv[0]});
    if (!result) {
        fprintf(stderr, "the test application could not run: %s\n", result.error().c_str());
        return 1;
    }
    return status;
}

}  // namespace vantrel::test
