#include "win32_window/window_test_app.hpp"

#include "config/shell_config.hpp"
#include "webview/win32/message_pump.hpp"
#include "webview/win32/quit_request.hpp"

#include <gtest/gtest.h>

// Winsock before windows.h, which would otherwise declare the old sockets.
#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>

namespace vantrel::test {

namespace {

webview::win32::Win32Application* application = nullptr;
std::string application_id;
std::vector<ReceivedLaunch> launches;
webview::PageCommandHandler page_command_handler;

// The windows this thread owns, for the hand-over that must make none.
int windows_of_this_thread() {
    int count = 0;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND, LPARAM counter) -> BOOL {
            ++*reinterpret_cast<int*>(counter);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

int run_launch(const std::string& id) {
    webview::ApplicationConfig config;
    config.application_id = id;
    config.setup = [](webview::Application& app) -> std::expected<void, std::string> {
        app.exit(FIRST_INSTANCE_EXIT_CODE);
        return {};
    };
    webview::win32::Win32Application app(config);
    auto result = app.run({});
    if (!result) {
        std::printf("error: %s\n", result.error().c_str());
        return 1;
    }
    if (*result == 0 && windows_of_this_thread() != 0) return NO_WINDOWS_BROKEN;
    return *result;
}

int run_until_asked_to_quit(const std::string& id) {
    webview::ApplicationConfig config;
    config.application_id = id;
    config.setup = [](webview::Application&) -> std::expected<void, std::string> { return {}; };
    config.quit_requested = [](webview::Application& app) { app.exit(QUIT_REQUESTED_EXIT_CODE); };
    webview::win32::Win32Application app(config);
    auto result = app.run({});
    return result ? *result : 1;
}

int run_ask_to_quit(const std::string& id) {
    auto outcome = webview::win32::ask_running_shell_to_quit(id, std::chrono::seconds(30));
    if (!outcome) {
        std::printf("error: %s\n", outcome.error().c_str());
        return 1;
    }
    return *outcome == webview::win32::QuitOutcome::ended ? 0 : NOTHING_RAN_EXIT_CODE;
}

int run_open_main_window() {
    webview::ApplicationConfig config;
    config.application_id =
        "com.vantrel.desktop.window-tests.open." + std::to_string(::GetCurrentProcessId());
    std::string error;
    config.setup = [&error](webview::Application& app) -> std::expected<void, std::string> {
        webview::WindowSettings settings;
        settings.label = "main";
        settings.url = "index.html";
        settings.size = {1440, 900};
        auto created = app.create_window(settings);
        if (!created) error = created.error().message;
        app.exit(0);
        return {};
    };
    webview::win32::Win32Application app(config);
    auto result = app.run({});
    if (!result) error = result.error();
    if (error.empty()) return 1;
    std::printf("error: %s\n", error.c_str());
    return 0;
}

// Stands in for the local server on 127.0.0.1:4317 while the tests run: the shell lets its windows
// go there only while the port's listener is this user's, and the engine fetches loopback pages
// for real. Answers every request with a small page.
class LocalServerStandIn {
public:
    LocalServerStandIn() {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener_ == INVALID_SOCKET) return;
        BOOL exclusive = TRUE;
        ::setsockopt(listener_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(4317);
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            std::fprintf(stderr, "window tests: cannot listen on 127.0.0.1:4317 (%d)\n", ::WSAGetLastError());
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalServerStandIn() {
        stopping_ = true;
        if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
        if (thread_.joinable()) thread_.join();
        ::WSACleanup();
    }

private:
    void serve() {
        static constexpr char REPLY[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 20\r\nConnection: close\r\n\r\n"
            "<!doctype html><p>ok";
        while (!stopping_) {
            SOCKET connection = ::accept(listener_, nullptr, nullptr);
            if (connection == INVALID_SOCKET) {
                ::Sleep(10);
                continue;
            }
            char request[4096];
            (void)::recv(connection, request, sizeof request, 0);
            (void)::send(connection, REPLY, static_cast<int>(sizeof REPLY - 1), 0);
            ::shutdown(connection, SD_SEND);
            ::closesocket(connection);
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

}  // namespace

webview::win32::Win32Application& window_test_application() {
    return *application;
}
const std::string& window_test_application_id() {
    return application_id;
}
const std::vector<ReceivedLaunch>& received_launches() {
    return launches;
}
void set_page_command_handler(webview::PageCommandHandler handler) {
    page_command_handler = std::move(handler);
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return webview::win32::pump_messages_until(done, limit);
}

}  // namespace vantrel::test

int main(int argc, char** argv) {
    using namespace vantrel;
    if (argc >= 3 && std::string_view(argv[1]) == "--launch") return test::run_launch(argv[2]);
    if (argc >= 2 && std::string_view(argv[1]) == "--open-main-window") return test::run_open_main_window();
    if (argc >= 3 && std::string_view(argv[1]) == "--until-asked-to-quit") return test::run_until_asked_to_quit(argv[2]);
    if (argc >= 3 && std::string_view(argv[1]) == "--ask-to-quit") return test::run_ask_to_quit(argv[2]);

    ::testing::InitGoogleTest(&argc, argv);
    test::LocalServerStandIn local_server;
    test::application_id = "com.vantrel.desktop.window-tests." + std::to_string(::GetCurrentProcessId());
    webview::ApplicationConfig config;
    config.application_id = test::application_id;
    config.pages = shell_config().pages;
    int status = 1;
    config.setup = [&status](webview::Application& app) -> std::expected<void, std::string> {
        test::application = static_cast<webview::win32::Win32Application*>(&app);
        status = RUN_ALL_TESTS();
        app.exit(status);
        return {};
    };
    config.second_launch = [](webview::Application&, std::vector<std::string> arguments, std::string folder) {
        test::launches.push_back({std::move(arguments), std::move(folder)});
    };
    config.page_command = [](webview::Application& app, webview::PageCommandCall call) {
        return test::page_command_handler && test::page_command_handler(app, std::move(call));
    };
    webview::win32::Win32Application app(config);
    auto result = app.run({});
    if (!result) {
        std::fprintf(stderr, "the test application could not run: %s\n", result.error().c_str());
        return 1;
    }
    return status;
}
