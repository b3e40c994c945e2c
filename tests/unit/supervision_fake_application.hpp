// Stand-ins for the window module's application in tests of core code. QueuedTaskApplication:
// posted tasks queue up until the test runs them on its own ("UI") thread; page-command replies
// record how they were settled.
#pragma once

#include "webview/webview.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantrel::test {

// The parts of an application that core code's tests never reach: no windows, no tray, no prompts.
class WindowlessApplication : public webview::Application {
public:
    void exit(int) override {}
    webview::Result<webview::Window*> create_window(const webview::WindowSettings&) override {
        return std::unexpected(webview::Error{"no windows here"});
    }
    webview::Window* find_window(std::string_view) override { return nullptr; }
    webview::Result<void> create_tray(const webview::TraySpec&) override { return {}; }
    bool tray_shown() const override { return false; }
    std::string_view app_origin() const override { return "vantrel-app://localhost"; }
    bool ask_yes_no(webview::Window*, std::string_view, std::string_view) override { return false; }
};

class QueuedTaskApplication final : public WindowlessApplication {
public:
    std::expected<int, std::string> run(std::vector<std::string>) override { return 0; }

    void post(std::function<void()> task) override {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }

    // Runs posted tasks on the calling thread until `done` holds or the time is up.
    bool run_posted_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock guard(lock_);
                if (!posted_.wait_until(guard, deadline, [&] { return !tasks_.empty(); })) return done();
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

class RecordingReply final : public webview::PageCommandReply {
public:
    enum class Kind { string, null, rejected };

    void resolve_string(std::string_view value) override { settle(Kind::string, value); }
    void resolve_null() override { settle(Kind::null, ""); }
    void reject(std::string_view message) override { settle(Kind::rejected, message); }

    std::optional<Kind> kind;
    std::string text;
    int settlements = 0;
    std::thread::id settled_on;

private:
    void settle(Kind how, std::string_view value) {
        ++settlements;
        kind = how;
        text = std::string(value);
        settled_on = std::this_thread::get_id();
    }
};

}  // namespace vantrel::test
