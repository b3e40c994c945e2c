// The microphone prompt in the real engine: a window made with the main window's settings, the
// handler attached as the setup step does, the engine's mock capture devices, and the real modal
// dialog, answered by pressing its Yes or No button.
#include "windows/permission_prompt.hpp"
#include "config/shell_config.hpp"
#include "gui/engine_driver.hpp"
#include "support/loopback_listener.hpp"
#include "webview/gtk/gtk_application.hpp"
#include "windows/navigation.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::evaluate;
using test::evaluate_async;

std::string html_reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string PAGE = "<!doctype html><title>voice</title><p>voice messages</p>";

constexpr const char* ASK_MICROPHONE =
    "return navigator.mediaDevices.getUserMedia({audio: true})"
    ".then(s => 'granted:' + s.getAudioTracks().length, e => 'refused:' + e.name);";
constexpr const char* ASK_CAMERA =
    "return navigator.mediaDevices.getUserMedia({video: true})"
    ".then(s => 'granted:' + s.getVideoTracks().length, e => 'refused:' + e.name);";

GtkWindow* gtk_window_of(webview::Window& window) {
    return static_cast<webview::gtk::GtkShellWindow&>(window).gtk_window();
}

// Watches for message dialogs while the main loop turns (also inside a dialog's own loop) and
// presses the next scripted button of each one it finds on screen.
class DialogAnswerer {
public:
    struct Seen {
        std::string title;
        std::string text;
        GtkWindow* transient_for = nullptr;
        bool modal = false;
    };

    DialogAnswerer() { source_ = g_timeout_add(25, &DialogAnswerer::look, this); }
    ~DialogAnswerer() { g_source_remove(source_); }

    void answer_next(GtkResponseType response) { answers_.push_back(response); }
    const std::vector<Seen>& seen() const { return seen_; }

private:
    static gboolean look(gpointer self) {
        auto* answerer = static_cast<DialogAnswerer*>(self);
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* window = GTK_WIDGET(item->data);
            if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_mapped(window)) continue;
            if (answerer->answers_.empty()) continue;  // left open: the test will notice
            Seen seen;
            const char* title = gtk_window_get_title(GTK_WINDOW(window));
            seen.title = title ? title : "";
            gchar* text = nullptr;
            g_object_get(window, "text", &text, nullptr);
            seen.text = text ? text : "";
            g_free(text);
            seen.transient_for = gtk_window_get_transient_for(GTK_WINDOW(window));
            seen.modal = gtk_window_get_modal(GTK_WINDOW(window));
            answerer->seen_.push_back(seen);
            GtkWidget* button =
                gtk_dialog_get_widget_for_response(GTK_DIALOG(window), answerer->answers_.front());
            answerer->answers_.pop_front();
            if (button)
                gtk_button_clicked(GTK_BUTTON(button));
            else
                ADD_FAILURE() << "the dialog has no such button";
            break;
        }
        g_list_free(toplevels);
        return G_SOURCE_CONTINUE;
    }

    guint source_ = 0;
    std::deque<GtkResponseType> answers_;
    std::vector<Seen> seen_;
};

class MicrophonePrompt : public ::testing::Test {
protected:
    // A window with the main window's own settings and the prompt attached, on `address`.
    webview::Window& open_main(const std::string& address) {
        auto settings = main_window_settings();
        settings.url = address;
        settings.maximized = false;
        // Server pages get page windows as in the shell.
        settings.on_new_window = [this](const webview::NewWindowRequest& request) -> webview::Window* {
            auto created = create_page_window(test::test_application(), request);
            page_window_ = created ? *created : nullptr;
            if (page_window_) use_mock_capture_devices(*page_window_);
            return page_window_;
        };
        auto created = test::test_application().create_window(settings);
        EXPECT_TRUE(created.has_value());
        main_ = *created;
        use_mock_capture_devices(*main_);
        attach_permission_handler(test::test_application(), *main_);
        EXPECT_TRUE(test::wait_for_document(*main_));
        return *main_;
    }
    // Test-only: fake capture devices stand in for a real microphone and camera.
    static void use_mock_capture_devices(webview::Window& window) {
        webkit_settings_set_enable_mock_capture_devices(
            webkit_web_view_get_settings(static_cast<webview::gtk::GtkShellWindow&>(window).web_view()), TRUE);
    }
    void TearDown() override {
        if (page_window_) test::close_window(*page_window_);
        if (main_) test::close_window(*main_);
    }

    test::LoopbackListener server_{4317, {{html_reply(PAGE)}}};
    DialogAnswerer dialogs_;
    webview::Window* main_ = nullptr;
    webview::Window* page_window_ = nullptr;
};

TEST_F(MicrophonePrompt, YesGrantsTheStreamFromTheModalQuestion) {
    auto& main = open_main("http://127.0.0.1:4317/");
    dialogs_.answer_next(GTK_RESPONSE_YES);
    EXPECT_EQ(evaluate_async(main, ASK_MICROPHONE), "granted:1");
    ASSERT_EQ(dialogs_.seen().size(), 1u);
    const auto& dialog = dialogs_.seen()[0];
    EXPECT_EQ(dialog.title, "Vantrel");
    EXPECT_EQ(dialog.text, "Allow Vantrel to use your microphone for voice messages?");
    EXPECT_EQ(dialog.transient_for, gtk_window_of(main));
    EXPECT_TRUE(dialog.modal);
}

TEST_F(MicrophonePrompt, NoRefusesTheStreamAndTheNextRequestAsksAgain) {
    auto& main = open_main("http://127.0.0.1:4317/");
    dialogs_.answer_next(GTK_RESPONSE_NO);
    EXPECT_EQ(evaluate_async(main, ASK_MICROPHONE), "refused:NotAllowedError");
    EXPECT_EQ(dialogs_.seen().size(), 1u);
    // The refusal was not kept: the page may ask again and the user is asked again.
    dialogs_.answer_next(GTK_RESPONSE_YES);
    EXPECT_EQ(evaluate_async(main, ASK_MICROPHONE), "granted:1");
    EXPECT_EQ(dialogs_.seen().size(), 2u);
}

TEST_F(MicrophonePrompt, TheCameraIsLeftToTheEngineWithoutAQuestion) {
    auto& main = open_main("http://127.0.0.1:4317/");
    dialogs_.answer_next(GTK_RESPONSE_YES);  // would grant, if anything asked
    EXPECT_EQ(evaluate_async(main, ASK_CAMERA), "refused:NotAllowedError");
    EXPECT_TRUE(dialogs_.seen().empty());
}

TEST_F(MicrophonePrompt, OtherKindsOfRequestTakeTheEnginesOwnCourse) {
    // The engine grants pointer lock when nobody answers; the prompt must not turn that into a
    // refusal.
    auto& main = open_main("http://127.0.0.1:4317/");
    dialogs_.answer_next(GTK_RESPONSE_NO);
    EXPECT_EQ(evaluate_async(main,
                             "return new Promise(done => {"
                             "  document.onpointerlockchange = () => done('locked:' + "
                             "(document.pointerLockElement === document.body));"
                             "  document.onpointerlockerror = () => done('refused');"
                             "  document.body.requestPointerLock();"
                             "});"),
              "locked:true");
    EXPECT_TRUE(dialogs_.seen().empty());
}

TEST_F(MicrophonePrompt, PagesOfOtherOriginsGetNoQuestion) {
    test::LoopbackListener other_port(0, {{html_reply(PAGE)}});
    const std::string addresses[] = {
        "http://127.0.0.1:" + std::to_string(other_port.port()) + "/",
        "http://localhost:4317/",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        auto& main = open_main(address);
        dialogs_.answer_next(GTK_RESPONSE_YES);
        EXPECT_TRUE(evaluate_async(main, ASK_MICROPHONE).starts_with("refused:"));
        EXPECT_TRUE(dialogs_.seen().empty());
        test::close_window(main);
        main_ = nullptr;
    }
}

TEST_F(MicrophonePrompt, APageWindowOfTheServerGetsNoQuestion) {
    auto& main = open_main("http://127.0.0.1:4317/");
    evaluate(main, "window.open('http://127.0.0.1:4317/voice', '_blank'), 'opened'");
    ASSERT_TRUE(test::spin_until([&] { return page_window_ != nullptr; }, 10s));
    ASSERT_TRUE(test::spin_until(
        [&] { return evaluate(*page_window_, "location.href") == "http://127.0.0.1:4317/voice"; }, 20s));
    ASSERT_TRUE(test::wait_for_document(*page_window_));
    dialogs_.answer_next(GTK_RESPONSE_YES);
    EXPECT_EQ(evaluate_async(*page_window_, ASK_MICROPHONE), "refused:NotAllowedError");
    EXPECT_TRUE(dialogs_.seen().empty());
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    vantrel::webview::ApplicationConfig config;
    config.application_id = "com.vantrel.desktop.tests.permissionprompt";
    config.pages = vantrel::shell_config().pages;
    return vantrel::test::run_tests_in_application(argc, argv, config);
}
