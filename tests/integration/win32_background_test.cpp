// "--background" of the Windows build against an installed payload, run twice: once with our
// Winsock stand-in server as node\node.exe, once with the official Windows Node.js running the
// real demo server (a recorder preloaded through NODE_OPTIONS writes the same record of how it
// was started). The shell starts the server with the exact environment and both logs, ends,
// and the server outlives it; the probe over Winsock then finds it, and a second background
// start leaves it alone. Binds 127.0.0.1:4317.
#include "supervision/probe.hpp"
#include "support/temp_folder.hpp"
#include "support/win32_child.hpp"
#include "support/win32_process_record.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <set>
#include <sstream>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::utf8;
using test::write_file;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Which server the payload holds, and what it writes into its two logs once it runs.
struct PayloadServer {
    const char* name;
    bool demo_server;
    const char* output_line;
    const char* error_lines;
};

const PayloadServer STAND_IN_SERVER{"StandInServer", false, "test server output\n",
                                    "test server error output\n"};
const PayloadServer DEMO_SERVER{"DemoServerOnWindowsNode", true,
                                "Vantrel demo server listening on http://127.0.0.1:4317\n", ""};

std::string payload_name(const ::testing::TestParamInfo<PayloadServer>& test) {
    return test.param.name;
}

// The demo server and Node.js, as the build and the test fixture put them beside the tests.
fs::path demo_payload() {
    return test::program_folder().parent_path() / "demo-payload";
}
fs::path windows_node() {
    return test::program_folder().parent_path() / "windows-node" / "node.exe";
}

// An install folder with vantrel.exe and a payload whose runtime is the stand-in server or Node.js
// with the demo server, a private APPDATA and USERPROFILE, and the environment to start the shell
// with.
class InstalledShell : public ::testing::TestWithParam<PayloadServer> {
protected:
    void SetUp() override {
        ASSERT_FALSE(probe_server()) << "something already answers on 127.0.0.1:4317";
        fs::create_directories(install());
        fs::copy_file(test::program_folder() / "vantrel.exe", install() / "vantrel.exe");
        fs::create_directories(install() / "payload" / "node");
        if (GetParam().demo_server) {
            ASSERT_TRUE(fs::exists(windows_node())) << "no Windows Node.js at " << windows_node();
            fs::copy_file(windows_node(), install() / "payload" / "node" / "node.exe");
            fs::copy(demo_payload() / "app", install() / "payload" / "app", fs::copy_options::recursive);
        } else {
            fs::copy_file(test::program_folder() / "win32_test_server.exe",
                          install() / "payload" / "node" / "node.exe");
            write_file(install() / "payload" / "app" / "src" / "server.js", "// run by node.exe\n");
            write_file(install() / "payload" / "app" / "node_modules" / "playwright" / "cli.js",
                       "// run by node.exe\n");
        }
        write_file(install() / "payload" / ".vantrel-complete", "");

        // What the shell itself is given: a small environment of our own, one value with blanks,
        // quotes and non-ASCII text, and the stand-in's safety limit.
        for (const auto& entry : test::own_environment()) {
            for (const wchar_t* keep : {L"SystemRoot=", L"windir=", L"PATH=", L"TEMP=", L"TMP="})
                if (entry.starts_with(keep) ||
                    (std::wstring_view(keep) == L"PATH=" && entry.starts_with(L"Path=")))
                    environment_.push_back(entry);
        }
        environment_.push_back(L"APPDATA=" + (root_ / "appdata").native());
        environment_.push_back(L"USERPROFILE=" + (root_ / "profile").native());
        environment_.push_back(L"VANTREL_TEST_MARK=two words, \"quoted\", \u00E9t\u00E9");
        environment_.push_back(L"VANTREL_TEST_SERVER_LIFETIME_MS=120000");
        // Node.js reads backslashes in NODE_OPTIONS as escapes: the path goes with forward slashes.
        if (GetParam().demo_server)
            environment_.push_back(L"NODE_OPTIONS=--require \"" +
                                   (demo_payload() / "win32_server_recorder.js").generic_wstring() + L"\"");
    }

    void TearDown() override {
        // The server outlives the shell by design: end it here, by the id it wrote.
        try {
            auto pid = std::stoul(read_file(data() / "runtime.lock"));
            HANDLE server = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
            if (server != nullptr) {
                ::TerminateProcess(server, 0);
                ::WaitForSingleObject(server, 10'000);
                ::CloseHandle(server);
            }
        } catch (...) {
        }
        test::wait_until([] { return !probe_server(); }, 10s);
    }

    test::ChildOutcome start_in_background(HANDLE job = nullptr) {
        test::ChildOptions options;
        options.environment = environment_;
        options.job = job;
        return test::run_child(install() / "vantrel.exe", {L"--background"}, options);
    }

    // What the server said on its way down, for a start that never answered.
    std::string server_errors() const {
        std::error_code error;
        return fs::exists(data() / "server-error.log", error) ? read_file(data() / "server-error.log")
                                                              : "(no server-error.log)";
    }

    fs::path install() const { return root_ / "install"; }
    fs::path data() const { return root_ / "appdata" / "Vantrel"; }

    test::TempFolder root_;
    std::vector<std::wstring> environment_;
};

TEST_P(InstalledShell, StartsTheServerWithItsEnvironmentAndLogsAndLeavesItRunning) {
    auto shell = start_in_background();
    EXPECT_EQ(shell.exit_code, 0) << shell.error;
    EXPECT_TRUE(shell.output.empty() && shell.error.empty());

    // The shell has ended; the server it started comes up and answers the Winsock probe.
    ASSERT_TRUE(test::wait_until([] { return probe_server(); }, 60s)) << server_errors();
    const DWORD pid = std::stoul(read_file(data() / "runtime.lock"));
    HANDLE server = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(::WaitForSingleObject(server, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the server did not outlive the shell";
    ::CloseHandle(server);

    // Started as node.exe src/server.js in the payload's app folder, input from the null device.
    auto record = test::parse_process_record(read_file(data() / "server-record.txt"));
    EXPECT_EQ(record.arguments, std::vector<std::string>{"src/server.js"});
    EXPECT_EQ(record.folder, utf8((install() / "payload" / "app").native()));
    EXPECT_EQ(record.input, "null device");

    // Exactly the shell's own environment and the contract's six variables.
    std::set<std::string> expected;
    for (const auto& entry : environment_) expected.insert(utf8(entry));
    expected.insert("PORT=4317");
    expected.insert("VANTREL_DATA_DIR=" + utf8(data().native()));
    expected.insert("VANTREL_LINKS=vantrel");
    expected.insert("VANTREL_VERSION=" VANTREL_VERSION_TEXT);
    expected.insert("VANTREL_EXE=" + utf8((install() / "vantrel.exe").native()));
    expected.insert("VANTREL_CLONE_DIR=" + utf8((root_ / "profile" / "Vantrel repositories").native()));
    if (test::running_under_wine()) {
        // Wine's loader adds SystemDrive when it is missing, and variables of its own.
        std::erase_if(record.environment, [](const std::string& entry) {
            return entry.starts_with("SystemDrive=") || entry.starts_with("WINE");
        });
    }
    EXPECT_EQ(record.environment, expected);

    // The data folder was made by this launch, and each log starts with the header line.
    EXPECT_EQ(read_file(data() / "new-install"), "1");
    const std::string header =
        "=== Vantrel server starting \\(app " VANTREL_VERSION_TEXT ", unix time [1-9][0-9]*\\) ===\n";
    const std::regex output_log(header + GetParam().output_line);
    const std::regex error_log(header + GetParam().error_lines);
    EXPECT_TRUE(test::wait_until([&] {
        return std::regex_match(read_file(data() / "server.log"), output_log);
    })) << read_file(data() / "server.log");
    EXPECT_TRUE(std::regex_match(read_file(data() / "server-error.log"), error_log))
        << read_file(data() / "server-error.log");

    // The browser installer ran from the payload with its three arguments, into its own log.
    EXPECT_TRUE(test::wait_until([&] {
        std::error_code error;
        return fs::file_size(data() / "browser-install.log", error) > 0 && !error;
    }));
    EXPECT_EQ(read_file(data() / "browser-install.log"),
              "installer arguments: node_modules/playwright/cli.js install chromium\n");

    // No hint file is written by the background start when the default folder held no data.
    EXPECT_FALSE(fs::exists(root_ / "profile" / ".vantrel" / "data-folder.txt"));
}

TEST_P(InstalledShell, LeavesACurrentServerThatAnswersAlone) {
    ASSERT_EQ(start_in_background().exit_code, 0);
    ASSERT_TRUE(test::wait_until([] { return probe_server(); }, 60s)) << server_errors();
    const auto first_pid = read_file(data() / "runtime.lock");

    auto again = start_in_background();
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(read_file(data() / "runtime.lock"), first_pid);
    EXPECT_EQ(count_of(read_file(data() / "server.log"), "=== Vantrel server starting"), 1u);
    EXPECT_TRUE(probe_server());
}

TEST_P(InstalledShell, InAJobThatForbidsBreakawayTheSecondStartRunsInTheJob) {
    // A job like those of some launchers and CI runners: its processes may not leave it.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    auto shell = start_in_background(job);
    EXPECT_EQ(shell.exit_code, 0) << shell.error;
    ASSERT_TRUE(test::wait_until([] { return probe_server(); }, 60s)) << server_errors();

    // The start with breakaway was refused; the logs were opened again, each with a second header
    // line, and the server started without breakaway, inside the job.
    const auto output = read_file(data() / "server.log");
    EXPECT_EQ(count_of(output, "=== Vantrel server starting"), 2u) << output;
    EXPECT_EQ(count_of(read_file(data() / "server-error.log"), "=== Vantrel server starting"), 2u);
    EXPECT_TRUE(test::wait_until(
        [&] { return count_of(read_file(data() / "server.log"), GetParam().output_line) == 1; }));
    const DWORD pid = std::stoul(read_file(data() / "runtime.lock"));
    HANDLE server = ::OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(server, nullptr);
    BOOL in_job = FALSE;
    EXPECT_TRUE(::IsProcessInJob(server, job, &in_job));
    EXPECT_TRUE(in_job);
    ::CloseHandle(server);
    ::TerminateJobObject(job, 0);
    ::CloseHandle(job);
}

// The demo server can play an outdated one (DEMO_SERVER_VERSION).
class InstalledDemoServer : public InstalledShell {};

TEST_P(InstalledDemoServer, RestartsAnOutdatedServerThatAnswers) {
    environment_.push_back(L"DEMO_SERVER_VERSION=0.0.1");
    ASSERT_EQ(start_in_background().exit_code, 0);
    ASSERT_TRUE(test::wait_until([] { return probe_server(); }, 60s)) << server_errors();
    ASSERT_TRUE(test::wait_until([&] { return read_file(data() / "server.version") == "0.0.1"; }));
    const auto old_pid = read_file(data() / "runtime.lock");
    environment_.pop_back();

    test::ChildOptions options;
    options.environment = environment_;
    options.limit = 120s;
    auto shell = test::run_child(install() / "vantrel.exe", {L"--background"}, options);
    EXPECT_EQ(shell.exit_code, 0);
    // The restart launched a second server: a second header line in each log.
    EXPECT_EQ(count_of(read_file(data() / "server.log"), "=== Vantrel server starting"), 2u);
    EXPECT_TRUE(probe_server());
    // The old server was stopped (through taskkill /T, the prefix's stand-in under Wine) and the
    // new one took its place.
    EXPECT_TRUE(test::wait_until([&] {
        return read_file(data() / "server.version") == VANTREL_VERSION_TEXT;
    })) << server_errors();
    EXPECT_NE(read_file(data() / "runtime.lock"), old_pid);
    EXPECT_EQ(read_file(data() / "server-error.log").find("already running"), std::string::npos)
        << server_errors();
}

INSTANTIATE_TEST_SUITE_P(DemoServer, InstalledDemoServer, ::testing::Values(DEMO_SERVER), payload_name);

INSTANTIATE_TEST_SUITE_P(Payloads, InstalledShell, ::testing::Values(STAND_IN_SERVER, DEMO_SERVER),
                         payload_name);

}  // namespace
}  // namespace vantrel
