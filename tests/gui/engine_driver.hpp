// Drives windows of the real window module and engine from a GUI test program: the tests run on
// the UI thread inside the application's setup step and wait by turning the main loop.
#pragma once

#include "webview/webview.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vantrel::test {

// The application that the test program runs; valid while the tests run.
webview::Application& test_application();

// Turns the main loop until `done` is true or the time is up; returns `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
void spin_for(std::chrono::milliseconds duration);

// Runs an expression (or, with `async_body`, the body of an async function) in the window's
// page and returns its result as text; "<error: …>" when it throws.
std::string evaluate(webview::Window& window, const std::string& expression);
// The same in a web view that is none of the seam's windows (one the engine opened itself).
std::string evaluate(WebKitWebView* view, const std::string& expression);
std::string evaluate_async(webview::Window& window, const std::string& async_body);

// Waits until the window's document has loaded.
bool wait_for_document(webview::Window& window, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Destroys a window made by a test.
void close_window(webview::Window& window);

// A test that opens windows with the main window's own settings under labels of its own, and
// closes whatever is still open when it ends.
class MainWindowTest : public ::testing::Test {
protected:
    // Opens `address` and waits for its document.
    webview::Window& open_page(const std::string& address, bool with_initialization_script = true);
    void close_page(webview::Window& window);
    void TearDown() override;

private:
    std::vector<webview::Window*> open_;
};

// Runs every test of the program inside the application's setup step; use as main().
int run_tests_in_application(int argc, char** argv, webview::ApplicationConfig config);

}  // namespace vantrel::test
