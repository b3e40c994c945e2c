// Waiting for named files of a folder to be written: what wakes the wait, what does not, and that
// no write is lost between two waits. Real files in a temporary folder, on both platforms.
#include "platform/platform.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Long enough never to be reached when a write wakes the wait.
constexpr auto LONG_LIMIT = 20s;
// How long a wait that nothing should wake is given to show that nothing does.
constexpr auto QUIET_LIMIT = 300ms;

void write_whole(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

void append(const fs::path& file, const std::string& line) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line;
}

class FolderWriteWatchTest : public ::testing::Test {
protected:
    platform::FolderWriteWatch watch() {
        auto watch = platform::watch_folder_writes(temp_.path(), {"runtime.lock", "window.key"});
        if (!watch) throw std::runtime_error("watch_folder_writes: " + watch.error().message());
        return std::move(*watch);
    }

    // Starts a watch, makes the writes on another thread while it waits, and says whether a write
    // ended the wait.
    bool woken_while(std::chrono::milliseconds limit, const std::function<void()>& writes) {
        auto watching = watch();
        std::thread writer(writes);
        auto woken = watching.wait(limit);
        writer.join();
        if (!woken) throw std::runtime_error("wait: " + woken.error().message());
        return *woken;
    }

    test::TempFolder temp_;
};

TEST_F(FolderWriteWatchTest, AWatchedFileWrittenWhileWaitingWakesTheWait) {
    struct Case {
        const char* how;
        std::function<void(const fs::path&)> before;  // ahead of the watch
        std::function<void(const fs::path&)> write;   // while the wait runs
    };
    const auto nothing = [](const fs::path&) {};
    const Case cases[] = {
        {"created and written", nothing,
         [](const fs::path& folder) { write_whole(folder / "runtime.lock", "4242"); }},
        {"rewritten", [](const fs::path& folder) { write_whole(folder / "window.key", "old"); },
         [](const fs::path& folder) { write_whole(folder / "window.key", "new"); }},
        {"moved into place", [](const fs::path& folder) { write_whole(folder / "window.key.tmp", "key"); },
         [](const fs::path& folder) { fs::rename(folder / "window.key.tmp", folder / "window.key"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove(temp_ / "runtime.lock");
        fs::remove(temp_ / "window.key");
        c.before(temp_.path());
        EXPECT_TRUE(woken_while(LONG_LIMIT, [&] {
            std::this_thread::sleep_for(100ms);
            c.write(temp_.path());
        }));
    }
}

TEST_F(FolderWriteWatchTest, OtherFilesOfTheFolderNeverWakeIt) {
    EXPECT_FALSE(woken_while(QUIET_LIMIT, [&] {
        for (int line = 0; line < 20; ++line) {
            append(temp_ / "server.log", "listening\n");
            std::this_thread::sleep_for(5ms);
        }
        write_whole(temp_ / "server.version", "0.0.173");
        write_whole(temp_ / "runtime.lock.old", "1");
    }));
}

TEST_F(FolderWriteWatchTest, AWriteBeforeTheWaitIsKeptForItAndCountsOnce) {
    auto watching = watch();
    write_whole(temp_ / "runtime.lock", "4242");
    write_whole(temp_ / "window.key", "key");
    auto first = watching.wait(0ms);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(*first) << "a write between the watch's start and the wait is not lost";
    auto second = watching.wait(QUIET_LIMIT);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(*second) << "writes that came together wake one wait only";
}

TEST_F(FolderWriteWatchTest, NothingWrittenWaitsOutTheLimit) {
    auto watching = watch();
    const auto start = std::chrono::steady_clock::now();
    auto woken = watching.wait(QUIET_LIMIT);
    ASSERT_TRUE(woken) << woken.error().message();
    EXPECT_FALSE(*woken);
    EXPECT_GE(std::chrono::steady_clock::now() - start, QUIET_LIMIT) << "returned before its limit";
}

TEST_F(FolderWriteWatchTest, AFolderThatIsNotThereIsAnError) {
    EXPECT_FALSE(platform::watch_folder_writes(temp_ / "missing", {"runtime.lock"}));
}

}  // namespace
}  // namespace vantrel
