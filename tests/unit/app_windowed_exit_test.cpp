// The end of the windowed shell: once the event loop returns, the supervisor and restart threads
// may still be posting to the application and using the process's shared state. The process
// ends with the loop's code without tearing any of that down.
#include "app/windowed_shell.hpp"
#include "supervision/startup_error.hpp"
#include "unit/supervision_fake_application.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace vantrel {
namespace {

std::atomic<bool> thread_still_posting{false};

// Destroying what a running thread uses is the fault: say so loudly instead of racing.
[[noreturn]] void torn_down(const char* what) {
    std::fprintf(stderr, "%s was torn down while a thread still posts\n", what);
    std::abort();
}

// Static state of the process, as the supervisor's shared slots are.
struct StaticState {
    ~StaticState() {
        if (thread_still_posting) torn_down("static state");
    }
} static_state;

// An application whose event loop ends while a thread of its own keeps posting to it, as the
// supervisor does.
class PostingApplication final : public test::WindowlessApplication {
public:
    explicit PostingApplication(std::expected<int, std::string> outcome) : outcome_(std::move(outcome)) {}
    ~PostingApplication() override {
        if (thread_still_posting) torn_down("the application");
    }

    std::expected<int, std::string> run(std::vector<std::string>) override {
        std::thread([this] {
            thread_still_posting = true;
            for (;;) {
                post([] {});
                last_startup_error::set("still supervising");
            }
        }).detach();
        while (!thread_still_posting) std::this_thread::yield();
        return outcome_;
    }
    void post(std::function<void()> task) override {
        std::lock_guard guard(lock_);
        if (tasks_.size() > 100) tasks_.clear();
        tasks_.push_back(std::move(task));
    }

private:
    std::expected<int, std::string> outcome_;
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
};

class WindowedShellEnd : public ::testing::Test {
protected:
    // The threads must live on in the child that runs the statement.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WindowedShellEnd, EndsWithTheLoopsCodeAndTearsNothingDown) {
    for (int code : {0, 3}) {
        SCOPED_TRACE(code);
        EXPECT_EXIT(run_application_to_the_end(std::make_unique<PostingApplication>(code), {}),
                    testing::ExitedWithCode(code), "");
    }
}

TEST_F(WindowedShellEnd, AnApplicationThatCannotRunEndsAsAFatalErrorAndTearsNothingDown) {
    EXPECT_EXIT(run_application_to_the_end(
                    std::make_unique<PostingApplication>(std::unexpected("cannot open display: :97")), {}),
                testing::ExitedWithCode(FATAL_EXIT_CODE),
                "error while running Vantrel: cannot open display: :97");
}

}  // namespace
}  // namespace vantrel
