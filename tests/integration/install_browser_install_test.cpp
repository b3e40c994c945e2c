// The background browser installer, with the helper program standing in for the runtime.
#include "install/browser_install.hpp"
#include "support/install_fixture.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

const fs::path helper_program = INSTALL_TEST_HELPER;

// Children of this process that still run (the stand-in waits to be killed when asked to).
std::vector<platform::ProcessId> own_children() {
    std::vector<platform::ProcessId> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        long parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid() && state != 'Z')
            children.push_back(static_cast<platform::ProcessId>(std::stol(name)));
    }
    return children;
}

class BrowserInstall : public ::testing::Test {
protected:
    BrowserInstall() {
        fs::create_directories(payload / "node");
        fs::create_symlink(helper_program, payload / "node" / "node");
        write_file(payload / "app" / "src" / "server.js", "// server");
        write_file(payload / "app" / "node_modules" / "playwright" / "cli.js", "// installer");
        fs::create_directories(data);
        sandbox.environment.set("FAKE_NODE_REPORT", report.string());
        sandbox.environment.unset("FAKE_NODE_STAY");
    }

    test::InstallSandbox sandbox;
    const fs::path payload = sandbox.root / "payload";
    const fs::path data = sandbox.root / "data";
    const fs::path report = sandbox.root / "report";
    const fs::path log = data / "browser-install.log";
};

TEST_F(BrowserInstall, RunsTheInstallerFromTheAppFolderWithBothStreamsInAFreshLog) {
    write_file(log, "output of an earlier run that must go\n");
    start_browser_install({payload / "node" / "node", payload / "app", data, true});

    auto seen = test::wait_for_runtime_report(report);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->arguments,
              (std::vector<std::string>{"node_modules/playwright/cli.js", "install", "chromium"}));
    EXPECT_EQ(seen->cwd, (payload / "app").string());
    // The shell's own environment, nothing of the server's added.
    EXPECT_EQ(seen->environment, test::environment_map(platform::current_environment()));
    // Not detached: it stays in our session.
    EXPECT_EQ(seen->session, ::getsid(0));
    ASSERT_TRUE(test::wait_until([&] {
        std::string text = read_file(log);
        return text.find("fake node output\n") != std::string::npos &&
               text.find("fake node error output\n") != std::string::npos;
    }));
    EXPECT_EQ(read_file(log).find("earlier run"), std::string::npos);
    // Once it has ended it is reaped, not left as a zombie.
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists("/proc/" + std::to_string(seen->pid)); }));
}

TEST_F(BrowserInstall, StartsNothingForASourceTreeOrWhenTheLogCannotBeCreated) {
    sandbox.environment.set("FAKE_NODE_STAY", "1");  // a started installer would still be our child
    start_browser_install({payload / "node" / "node", payload / "app", data, false});
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(own_children().empty());

    fs::create_directories(log);
    start_browser_install({payload / "node" / "node", payload / "app", data, true});
    EXPECT_TRUE(fs::is_directory(log));
    EXPECT_TRUE(own_children().empty());
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(BrowserInstall, APayloadWithoutTheInstallerRunsNothingAndLeavesNoLog) {
    sandbox.environment.set("FAKE_NODE_STAY", "1");
    fs::remove(payload / "app" / "node_modules" / "playwright" / "cli.js");
    // A folder in its place is no script either.
    for (bool folder_in_its_place : {false, true}) {
        SCOPED_TRACE(folder_in_its_place);
        if (folder_in_its_place) fs::create_directories(payload / "app" / "node_modules" / "playwright" / "cli.js");
        start_browser_install({payload / "node" / "node", payload / "app", data, true});
        EXPECT_FALSE(fs::exists(log));
        EXPECT_TRUE(own_children().empty());
        EXPECT_FALSE(fs::exists(report));
    }
}

}  // namespace
}  // namespace vantrel
