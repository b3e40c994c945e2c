// The Win32 platform layer against the real system (under Wine in CI): process creation, files,
// the named payload-update mutex, Winsock time limits, data protection and other processes.
#include "install/payload_update.hpp"
#include "platform/platform.hpp"
#include "platform/win32/child_process.hpp"
#include "platform/win32/wide_text.hpp"
#include "supervision/probe.hpp"
#include "supervision/server_control.hpp"
#include "support/temp_folder.hpp"
#include "support/win32_child.hpp"
#include "support/win32_process_record.hpp"

#include <gtest/gtest.h>

// Winsock before windows.h, which would otherwise declare the old sockets.
#include <winsock2.h>

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempFolder;
using test::write_file;

fs::path helper() {
    return test::program_folder() / "win32_test_helper.exe";
}

// The "name=value" lines of the helper's description, the environment entries apart.
test::ProcessRecord describe_spawned(platform::SpawnRequest request, const fs::path& output_file) {
    auto output = platform::open_truncated(output_file);
    EXPECT_TRUE(output.has_value());
    request.standard_output = &*output;
    auto process = platform::spawn(request);
    EXPECT_TRUE(process.has_value()) << (process ? "" : platform::error_text(process.error()));
    if (!process) return {};
    EXPECT_EQ(process->wait().value_or(-1), 0);
    *output = platform::OwnedFile();
    return test::parse_process_record(read_file(output_file));
}

// ---- Process creation ----------------------------------------------------------------------------

TEST(WindowsSpawn, GivesTheChildItsArgumentsFolderEnvironmentAndNullInput) {
    TempFolder folder;
    platform::SpawnRequest request;
    request.program = helper();
    request.arguments = {"describe", "src/server.js",       "two words", "say \"hi\"", "ends with\\",
                         "",         "\xC3\xBC\xE6\x96\x87"};
    request.working_folder = folder.path();
    request.environment = std::vector<std::string>{"SystemRoot=C:\\windows",
                                                   "VANTREL_MARK=a b \"c\" \xC3\xA9", "PORT=1", "Port=4317"};
    request.stdin_from_null = true;
    auto seen = describe_spawned(request, folder / "described.txt");

    EXPECT_EQ(seen.arguments, (std::vector<std::string>{"src/server.js", "two words", "say \"hi\"",
                                                        "ends with\\", "", "\xC3\xBC\xE6\x96\x87"}));
    EXPECT_EQ(platform::path_from_utf8(seen.folder), folder.path());
    EXPECT_EQ(seen.input, "null device");
    // Exactly the environment given, each name once with its later value.
    std::set<std::string> expected{"SystemRoot=C:\\windows", "VANTREL_MARK=a b \"c\" \xC3\xA9", "Port=4317"};
    if (test::running_under_wine()) {
        // Wine's loader adds SystemDrive when it is missing, and variables of its own.
        std::erase_if(seen.environment, [](const std::string& entry) {
            return entry.starts_with("SystemDrive=") || entry.starts_with("WINE");
        });
    }
    EXPECT_EQ(seen.environment, expected);
}

TEST(WindowsSpawn, FindsABareProgramNameThroughTheSearch) {
    // The search looks in the folder of the program that creates the process, where the helper
    // was built, and adds ".exe".
    TempFolder folder;
    platform::SpawnRequest request;
    request.program = "win32_test_helper";
    request.arguments = {"describe", "found"};
    auto seen = describe_spawned(request, folder / "described.txt");
    EXPECT_EQ(seen.arguments, std::vector<std::string>{"found"});
}

TEST(WindowsSpawn, ReportsAMissingProgramWithTheSystemError) {
    TempFolder folder;
    platform::SpawnRequest request;
    request.program = folder / "missing" / "node.exe";
    auto process = platform::spawn(request);
    ASSERT_FALSE(process.has_value());
    EXPECT_TRUE(process.error().value() == ERROR_FILE_NOT_FOUND ||
                process.error().value() == ERROR_PATH_NOT_FOUND)
        << process.error().value();
    EXPECT_FALSE(platform::error_text(process.error()).empty());
}

TEST(WindowsProcess, TellsARunningChildFromAnEndedOneWithoutWaiting) {
    platform::SpawnRequest request;
    request.program = helper();
    request.arguments = {"sleep", "700"};
    auto process = platform::spawn(request);
    ASSERT_TRUE(process.has_value());
    EXPECT_EQ(process->has_exited().value_or(true), false);
    EXPECT_EQ(process->wait().value_or(-1), 5);
    EXPECT_EQ(process->has_exited().value_or(false), true);
}

// ---- Files --------------------------------------------------------------------------------------

TEST(WindowsFiles, AppendHandlesShareTheFileWithReadersWritersAndDeleters) {
    TempFolder folder;
    const auto log = folder / "server.log";
    write_file(log, "old\n");
    auto first = platform::open_for_append(log);
    auto second = platform::open_for_append(log);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(platform::write_all(*first, "one\n"));
    EXPECT_FALSE(platform::write_all(*second, "two\n"));
    EXPECT_FALSE(platform::write_all(*first, "three\n"));
    EXPECT_EQ(read_file(log), "old\none\ntwo\nthree\n");  // readable while open, every write at the end
    // Another opener for writing, and a delete, both while our handles are open.
    std::ofstream(log, std::ios::app | std::ios::binary) << "four\n";
    EXPECT_EQ(read_file(log), "old\none\ntwo\nthree\nfour\n");
    EXPECT_TRUE(::DeleteFileW(log.c_str())) << ::GetLastError();
}

TEST(WindowsFiles, ADuplicateSharesTheFilePosition) {
    TempFolder folder;
    const auto file = folder / "browser-install.log";
    write_file(file, "output of an earlier run\n");
    auto log = platform::open_truncated(file);
    ASSERT_TRUE(log);
    auto second = platform::duplicate(*log);
    ASSERT_TRUE(second);
    EXPECT_FALSE(platform::write_all(*log, "out "));
    EXPECT_FALSE(platform::write_all(*second, "err "));
    EXPECT_FALSE(platform::write_all(*log, "out"));
    EXPECT_EQ(read_file(file), "out err out");
    // A folder of that name cannot be opened as the log.
    fs::create_directories(folder / "taken");
    EXPECT_FALSE(platform::open_truncated(folder / "taken").has_value());
}

TEST(WindowsFiles, FolderAndFileOperationsKeepTheirPromises) {
    TempFolder folder;
    // Folders with their parents; an existing folder is fine, a file in its place is not.
    EXPECT_FALSE(platform::create_folder_with_parents(folder / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(folder / "a" / "b" / "c"));
    EXPECT_FALSE(platform::create_folder_with_parents(folder / "a" / "b"));
    write_file(folder / "file", "x");
    EXPECT_EQ(platform::create_folder_with_parents(folder / "file").value(), ERROR_ALREADY_EXISTS);

    // Reading: a regular file whole; a folder is refused.
    EXPECT_EQ(platform::read_regular_file(folder / "file").value_or(""), "x");
    EXPECT_FALSE(platform::read_regular_file(folder / "a").has_value());
    EXPECT_FALSE(platform::read_regular_file(folder / "missing").has_value());

    // Deleting deletes files only.
    EXPECT_TRUE(platform::delete_file(folder / "a"));
    EXPECT_TRUE(fs::is_directory(folder / "a"));

    // Renaming never replaces a file or a folder.
    write_file(folder / "from" / "inside", "payload");
    fs::create_directories(folder / "to");
    EXPECT_TRUE(platform::rename_without_replacing(folder / "from", folder / "to"));
    EXPECT_TRUE(platform::rename_without_replacing(folder / "from", folder / "file"));
    EXPECT_EQ(read_file(folder / "file"), "x");
    EXPECT_FALSE(platform::rename_without_replacing(folder / "from", folder / "moved"));
    EXPECT_EQ(read_file(folder / "moved" / "inside"), "payload");

    // Replacing a file whole leaves no temporary file behind.
    EXPECT_FALSE(platform::replace_file(folder / "file", "new content"));
    EXPECT_EQ(read_file(folder / "file"), "new content");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 4u);  // a, file, to, moved
}

TEST(WindowsText, PathsAndVariablesKeepEveryCharacter) {
    const std::string name = "D\xC3\xA4t\xC3\xA4 \xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x98\x80";
    auto path = platform::path_from_utf8(name);
    EXPECT_EQ(path.native(), L"D\u00E4t\u00E4 \u6587\u4EF6 \U0001F600");
    EXPECT_EQ(platform::path_to_utf8(path), name);
    EXPECT_EQ(platform::path_to_utf8(fs::path(std::wstring(L"a\xD800z"))),
              "a\xEF\xBF\xBDz");  // lone surrogate

    ::SetEnvironmentVariableW(L"VANTREL_TEST_VALUE", path.c_str());
    EXPECT_EQ(platform::environment_variable("VANTREL_TEST_VALUE"), name);
    ::SetEnvironmentVariableW(L"VANTREL_TEST_VALUE", L"");
    EXPECT_EQ(platform::environment_variable("VANTREL_TEST_VALUE"), std::string());
    ::SetEnvironmentVariableW(L"VANTREL_TEST_VALUE", nullptr);
    EXPECT_EQ(platform::environment_variable("VANTREL_TEST_VALUE"), std::nullopt);
    auto entries = platform::current_environment();
    EXPECT_EQ(std::ranges::count_if(
                  entries, [](const auto& entry) { return entry.starts_with("VANTREL_TEST_VALUE="); }),
              0);
}

TEST(WindowsText, UserFoldersComeFromTheProfileVariables) {
    ::SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\\u00E9l\u00E8ve\\AppData\\Roaming");
    ::SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\\u00E9l\u00E8ve");
    EXPECT_EQ(platform::user_data_root(), fs::path(L"C:\\Users\\\u00E9l\u00E8ve\\AppData\\Roaming"));
    EXPECT_EQ(platform::user_home_folder(), fs::path(L"C:\\Users\\\u00E9l\u00E8ve"));
    // Without the variable the system's own roaming folder, never nothing (a data folder would
    // otherwise end up where an update deletes it).
    ::SetEnvironmentVariableW(L"APPDATA", nullptr);
    wchar_t* known = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known)));
    const fs::path roaming(known);
    ::CoTaskMemFree(known);
    EXPECT_TRUE(roaming.is_absolute()) << roaming.string();
    EXPECT_EQ(platform::user_data_root(), roaming);

    auto executable = platform::current_executable();
    ASSERT_TRUE(executable);
    EXPECT_EQ(executable->filename(), fs::path("win32_platform_tests.exe"));
    EXPECT_TRUE(executable->is_absolute());
}

TEST(WindowsText, ErrorsReadAsTheSystemWordsThem) {
    auto text = platform::error_text({ERROR_FILE_NOT_FOUND, std::system_category()});
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
}

// ---- The payload-update mutex -------------------------------------------------------------------

// An update whose new payload is incomplete, next to a usable previous one.
void stage_incomplete_update(const fs::path& install) {
    write_file(install / "payload.old" / "node" / "node.exe", "old runtime");
    write_file(install / "payload.old" / "app" / "src" / "server.js", "old server");
    write_file(install / "payload" / "app" / "src" / "server.js", "half of a new server");
    write_file(install / "payload.pending", "");
}

TEST(WindowsPayloadLock, ASecondThreadMeetsTheMutexHeld) {
    auto lock = platform::try_lock_payload_update();
    ASSERT_TRUE(lock.has_value());
    std::optional<platform::LockError> other;
    std::thread([&] {
        auto second = platform::try_lock_payload_update();
        other = second ? std::nullopt : std::optional(second.error());
    }).join();
    EXPECT_EQ(other, platform::LockError::busy);
}

TEST(WindowsPayloadLock, AnotherProcessHoldingItMeansBusyAndItsDeathLeavesItTaken) {
    TempFolder folder;
    const auto install = folder.path();
    stage_incomplete_update(install);

    test::RunningChild holder(helper(), {L"hold-payload-lock"});
    ASSERT_EQ(holder.read_line(), "held");
    // Held elsewhere: busy at once, and nothing is touched.
    EXPECT_EQ(apply_staged_payload(install, "node.exe").kind, PayloadUpdateOutcome::Kind::busy);
    EXPECT_TRUE(fs::exists(install / "payload.old"));
    EXPECT_EQ(read_file(install / "payload" / "app" / "src" / "server.js"), "half of a new server");

    // The holder ends without releasing it: the mutex is abandoned, which counts as taken.
    holder.close_input();
    ASSERT_TRUE(holder.wait(30s).has_value());
    auto outcome = apply_staged_payload(install, "node.exe");
    EXPECT_EQ(outcome.kind, PayloadUpdateOutcome::Kind::rolled_back) << outcome.detail;
    EXPECT_EQ(read_file(install / "payload" / "node" / "node.exe"), "old runtime");
    EXPECT_FALSE(fs::exists(install / "payload.old"));
    EXPECT_FALSE(fs::exists(install / "payload.pending"));
    EXPECT_FALSE(fs::exists(install / "payload.broken"));

    // And it was released again: the next settler takes it with nothing to do.
    EXPECT_EQ(apply_staged_payload(install, "node.exe").kind, PayloadUpdateOutcome::Kind::nothing_to_do);
}

// ---- Winsock -------------------------------------------------------------------------------------

// A listener on an ephemeral loopback port that answers each connection with a script.
class Listener {
public:
    explicit Listener(std::function<void(SOCKET)> script) : script_(std::move(script)) {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(socket_, 4);
        thread_ = std::thread([this] {
            SOCKET client = ::accept(socket_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            script_(client);
            ::closesocket(client);
        });
    }
    ~Listener() {
        ::closesocket(socket_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    std::function<void(SOCKET)> script_;
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

void send_text(SOCKET socket, std::string_view text) {
    ::send(socket, text.data(), static_cast<int>(text.size()), 0);
}

TEST(WindowsTcp, TheProbeReadsTheReplyPrefixOverWinsock) {
    {
        Listener split([](SOCKET client) {
            send_text(client, "HT");
            ::Sleep(100);
            send_text(client, "TP/1.1 500 Oops\r\n\r\n");
        });
        EXPECT_TRUE(probe_server_on_port(split.port()));
    }
    {
        Listener lower([](SOCKET client) { send_text(client, "http/1.1 200 OK\r\n\r\n"); });
        EXPECT_FALSE(probe_server_on_port(lower.port()));
    }
    {
        Listener short_reply([](SOCKET client) { send_text(client, "HTT"); });
        EXPECT_FALSE(probe_server_on_port(short_reply.port()));
    }
    {
        std::string request;
        Listener recorder([&](SOCKET client) {
            char buffer[256];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            send_text(client, "HTTP/1.0 200 OK\r\n\r\n");
        });
        EXPECT_TRUE(probe_server_on_port(recorder.port()));
        // Written out here, not the product's constant: a wrong constant must not pass.
        EXPECT_EQ(request, "GET /api/boot HTTP/1.0\r\nHost: 127.0.0.1:4317\r\nConnection: close\r\n\r\n");
    }
}

TEST(WindowsTcp, ASilentListenerRunsIntoTheReceiveLimit) {
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Listener silent([done](SOCKET) { ::WaitForSingleObject(done, 10'000); });
    auto stream = platform::TcpStream::connect_loopback(silent.port(), 2s);
    ASSERT_TRUE(stream.has_value());
    EXPECT_FALSE(stream->set_timeouts(300ms, 300ms));
    std::byte buffer[5];
    const auto started = std::chrono::steady_clock::now();
    auto got = stream->receive_some(buffer);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), std::errc::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);  // the limit, not a hang
    ::SetEvent(done);
    ::CloseHandle(done);
}

TEST(WindowsTcp, NothingListeningIsAFailedConnect) {
    std::uint16_t port = 0;
    {
        Listener gone([](SOCKET) {});
        port = gone.port();
        // Connect once so the listener's thread ends, then the port is closed with it.
        (void)platform::TcpStream::connect_loopback(port, 2s);
    }
    auto stream = platform::TcpStream::connect_loopback(port, 2s);
    EXPECT_FALSE(stream.has_value());
    EXPECT_FALSE(probe_server_on_port(port));
}

// The listener's owning process and that process's user, from the system's tables (under Wine,
// which names no owners, from the kernel's). Wine runs every program as one user: another user's
// listener cannot be made here.
TEST(WindowsTcp, TellsWhoseListenerHoldsAPort) {
    std::uint16_t port = 0;
    {
        Listener ours([](SOCKET) {});
        port = ours.port();
        EXPECT_EQ(platform::loopback_listener_owner(port), platform::ListenerOwner::current_user);
        (void)platform::TcpStream::connect_loopback(port, 2s);  // the listener's thread ends
    }
    EXPECT_EQ(platform::loopback_listener_owner(port), platform::ListenerOwner::nobody);
}

// ---- Data protection, working set, keep-awake ---------------------------------------------------

TEST(WindowsDataProtection, SealsForTheUserAndOpensOnlyWhatItSealed) {
    std::vector<std::byte> plain;
    for (int value = 0; value < 256; ++value) plain.push_back(static_cast<std::byte>(value));
    auto sealed = platform::seal_for_user(plain);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_NE(*sealed, plain);
    EXPECT_EQ(platform::open_for_user(*sealed).value_or(std::vector<std::byte>{}), plain);

    auto tampered = *sealed;
    tampered.back() ^= std::byte{0x5A};
    EXPECT_FALSE(platform::open_for_user(tampered).has_value());
    const std::string garbage = "not sealed at all";
    auto refused = platform::open_for_user(std::as_bytes(std::span(garbage)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().value(), 0);

    auto empty = platform::seal_for_user({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(platform::open_for_user(*empty).value_or(plain).empty());
}

TEST(WindowsProcessHandles, OpenWithTheRightsEachOperationNeeds) {
    auto self = platform::open_process(::GetCurrentProcessId(), platform::ProcessAccess::set_working_set);
    ASSERT_TRUE(self.has_value());
    EXPECT_FALSE(platform::set_minimum_working_set(*self, 16 * 1024 * 1024));

    // A process that does not exist cannot be opened.
    EXPECT_FALSE(platform::open_process(0x7FFFFFF0, platform::ProcessAccess::wait_for_exit).has_value());
    EXPECT_FALSE(platform::open_process(0x7FFFFFF0, platform::ProcessAccess::set_working_set).has_value());

    // Keep-awake returns once the watched process has ended.
    platform::SpawnRequest request;
    request.program = helper();
    request.arguments = {"sleep", "300"};
    auto sleeper = platform::spawn(request);
    ASSERT_TRUE(sleeper);
    auto watched = platform::open_process(sleeper->id(), platform::ProcessAccess::wait_for_exit);
    ASSERT_TRUE(watched.has_value());
    EXPECT_FALSE(platform::keep_awake_while_running(*watched));
    EXPECT_EQ(sleeper->has_exited().value_or(false), true);
}

// ---- Other processes -----------------------------------------------------------------------------

TEST(WindowsProcessControl, FindsProgramsAndTellsTheSameFileWhateverThePathsSpelling) {
    const fs::path self = helper();
    auto upper = self.parent_path() / "WIN32_TEST_HELPER.EXE";
    EXPECT_TRUE(platform::same_file(self, upper));
    EXPECT_TRUE(platform::same_file(
        self, self.parent_path() / ".." / self.parent_path().filename() / self.filename()));
    EXPECT_TRUE(platform::same_file(self.parent_path(), self.parent_path() / "."));
    EXPECT_FALSE(platform::same_file(self, test::program_folder() / "win32_platform_tests.exe"));
    EXPECT_FALSE(platform::same_file(self, self.parent_path() / "missing.exe"));

    EXPECT_EQ(platform::resolve_program(upper), upper);
    auto command = platform::resolve_program("cmd");  // the search adds ".exe"
    ASSERT_TRUE(command.has_value());
    EXPECT_TRUE(platform::same_file(*command, platform::system_program(L"cmd.exe"))) << command->string();
    EXPECT_FALSE(platform::resolve_program("no-such-program-anywhere").has_value());
    EXPECT_FALSE(platform::resolve_program(self.parent_path()).has_value());  // a folder runs nothing
}

// runtime.lock may name a process that is not the server: only one that runs the layout's node
// program and started before the lock was last written is opened as the server; the stop that
// follows is the tree kill below.
TEST(WindowsProcessControl, OpensOnlyTheLayoutsServerFromTheLock) {
    TempFolder folder;
    const fs::path install = folder.path();
    fs::create_directories(install / "payload" / "node");
    fs::copy_file(helper(), install / "payload" / "node" / "node.exe");
    const InstallLayout layout{install / "payload" / "node" / "node.exe", install / "payload" / "app",
                               install / "data", true};
    fs::create_directories(layout.app_dir);
    fs::create_directories(layout.data_dir);
    auto start = [](const fs::path& program) {
        platform::SpawnRequest request;
        request.program = program;
        request.arguments = {"sleep", "60000"};
        auto started = platform::spawn(request);
        EXPECT_TRUE(started.has_value());
        return std::move(*started);
    };
    auto server = start(layout.node_exe);
    auto other = start(helper());
    const fs::path lock = layout.data_dir / "runtime.lock";

    write_file(lock, std::to_string(server.id()));
    auto opened = open_layout_server(layout);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->id(), server.id());
    // The same program whatever the spelling of its path.
    InstallLayout spelled = layout;
    spelled.node_exe = install / "PAYLOAD" / "node" / ".." / "node" / "NODE.EXE";
    EXPECT_TRUE(open_layout_server(spelled).has_value());

    write_file(lock, std::to_string(other.id()));
    EXPECT_FALSE(open_layout_server(layout).has_value());  // another program

    write_file(lock, std::to_string(server.id()));
    fs::last_write_time(lock, fs::last_write_time(lock) - 1h);
    EXPECT_FALSE(open_layout_server(layout).has_value());  // started after the lock was written

    write_file(lock, "4294967295");
    EXPECT_FALSE(open_layout_server(layout).has_value());

    for (auto* child : {&server, &other}) {
        platform::OwnedFile handle(::OpenProcess(PROCESS_TERMINATE, FALSE, child->id()));
        if (handle) ::TerminateProcess(handle.get(), 1);
        (void)child->wait();
    }
}

// The system's tasklist and taskkill, given exactly the command lines they are asked with. Under
// Wine these are the stand-ins of the test prefix (tests/support/wine-system-tools), which take
// nothing else and record what they were given.
class SystemTools : public ::testing::Test {
protected:
    void SetUp() override {
        ::SetEnvironmentVariableW(L"VANTREL_SYSTEM_TOOL_RECORD", (folder_.path() / "tools.txt").c_str());
    }
    void TearDown() override { ::SetEnvironmentVariableW(L"VANTREL_SYSTEM_TOOL_RECORD", nullptr); }
    // The command lines the tools were started with (under Wine; nothing on Windows), each as
    // the program (without its quotes) and the arguments after it.
    std::vector<std::pair<std::string, std::string>> recorded() {
        const fs::path file = folder_.path() / "tools.txt";
        std::vector<std::pair<std::string, std::string>> lines;
        std::istringstream text(fs::exists(file) ? read_file(file) : std::string());
        for (std::string line; std::getline(text, line);) {
            const bool quoted = line.starts_with('"');
            const std::size_t end = quoted ? line.find('"', 1) : line.find(' ');
            std::string program =
                line.substr(quoted ? 1 : 0, end == std::string::npos ? end : end - (quoted ? 1 : 0));
            std::string rest = end == std::string::npos ? "" : line.substr(end + (quoted ? 1 : 0));
            if (rest.starts_with(' ')) rest.erase(0, 1);
            std::ranges::transform(program, program.begin(), [](unsigned char c) { return std::tolower(c); });
            lines.emplace_back(program, rest);
        }
        return lines;
    }
    static std::string system_tool(const char* name) {
        wchar_t folder[MAX_PATH];
        const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
        std::string path = platform::narrow(std::wstring(folder, length)) + "\\" + name;
        std::ranges::transform(path, path.begin(), [](unsigned char c) { return std::tolower(c); });
        return path;
    }

    TempFolder folder_;
};

TEST_F(SystemTools, TasklistSeesALiveProcessAndNotAnEndedOne) {
    EXPECT_TRUE(platform::process_exists(::GetCurrentProcessId()));
    platform::SpawnRequest request;
    request.program = helper();
    request.arguments = {"sleep", "0"};
    auto child = platform::spawn(request);
    ASSERT_TRUE(child);
    (void)child->wait();
    const auto pid = child->id();
    child->release();
    EXPECT_FALSE(platform::process_exists(pid));
    if (test::running_under_wine()) {
        using Line = std::pair<std::string, std::string>;
        const std::string tasklist = system_tool("tasklist.exe");
        EXPECT_EQ(recorded(),
                  (std::vector<Line>{{tasklist, "/FI \"PID eq " + std::to_string(::GetCurrentProcessId()) +
                                                    "\" /NH /FO CSV"},
                                     {tasklist, "/FI \"PID eq " + std::to_string(pid) + "\" /NH /FO CSV"}}));
    }
}

TEST_F(SystemTools, TaskkillEndsAProcessTree) {
    platform::SpawnRequest request;
    request.program = helper();
    const fs::path child_id = folder_.path() / "child.txt";
    request.arguments = {"tree", "60000", child_id.string()};
    auto parent = platform::spawn(request);
    ASSERT_TRUE(parent);
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(child_id) && !read_file(child_id).empty(); }, 30s));
    const DWORD child = static_cast<DWORD>(std::stoul(read_file(child_id)));
    platform::OwnedFile child_handle(::OpenProcess(SYNCHRONIZE, FALSE, child));
    ASSERT_TRUE(child_handle);

    platform::kill_process_tree(parent->id());
    EXPECT_EQ(parent->has_exited().value_or(false), true);
    EXPECT_EQ(::WaitForSingleObject(child_handle.get(), 10'000), WAIT_OBJECT_0)
        << "the child outlived the kill";
    if (test::running_under_wine()) {
        using Line = std::pair<std::string, std::string>;
        EXPECT_EQ(recorded(), (std::vector<Line>{{system_tool("taskkill.exe"),
                                                  "/PID " + std::to_string(parent->id()) + " /T /F"}}));
    }
}

}  // namespace
}  // namespace vantrel
