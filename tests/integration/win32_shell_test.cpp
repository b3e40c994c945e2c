// The Windows build of the shell as its callers meet it: vantrel.exe run as a child with its
// standard streams on pipes (the utility operations, a windowed start without its window module),
// and the resources that Windows reads from the executable file.
#include "support/temp_folder.hpp"
#include "support/win32_child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildOptions;
using test::run_child;

fs::path shell() {
    return test::program_folder() / "vantrel.exe";
}
fs::path helper() {
    return test::program_folder() / "win32_test_helper.exe";
}

ChildOptions with_input(std::string input) {
    ChildOptions options;
    options.input = std::move(input);
    return options;
}

ChildOptions with_environment(std::vector<std::wstring> environment) {
    ChildOptions options;
    options.environment = std::move(environment);
    return options;
}

std::string all_bytes() {
    // Every byte value, line ends and Ctrl-Z among them: text-mode streams would change them.
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    return bytes + "\r\n\n\x1A tail";
}

TEST(WindowsShellUtility, SealsAndUnsealsAnyBytesThroughItsStreams) {
    const std::string secret = all_bytes();
    // Further arguments, "--background" among them, do not change the operation.
    auto sealed = run_child(shell(), {L"--vantrel-seal", L"--background"}, with_input(secret));
    ASSERT_EQ(sealed.exit_code, 0) << sealed.error;
    EXPECT_TRUE(sealed.error.empty());
    EXPECT_EQ(sealed.output.find(secret.substr(0, 64)), std::string::npos);

    auto opened = run_child(shell(), {L"--vantrel-unseal"}, with_input(sealed.output));
    ASSERT_EQ(opened.exit_code, 0) << opened.error;
    EXPECT_EQ(opened.output, secret);

    // Empty input seals too, and opens to nothing.
    auto empty = run_child(shell(), {L"--vantrel-seal"});
    ASSERT_EQ(empty.exit_code, 0) << empty.error;
    auto nothing = run_child(shell(), {L"--vantrel-unseal"}, with_input(empty.output));
    EXPECT_EQ(nothing.exit_code, 0);
    EXPECT_TRUE(nothing.output.empty());
}

TEST(WindowsShellUtility, DataItCannotOpenIsExitCodeThreeWithTheSystemError) {
    auto refused = run_child(shell(), {L"--vantrel-unseal"}, with_input("this was never sealed"));
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_TRUE(refused.output.empty());
    EXPECT_TRUE(std::regex_match(
        refused.error, std::regex("Windows could not open the key \\(error 0x[1-9a-f][0-9a-f]*\\)\\.\n")))
        << refused.error;
}

TEST(WindowsShellUtility, MalformedArgumentsAndMissingProcessesHaveTheirCodes) {
    struct Case {
        std::vector<std::wstring> arguments;
        int exit_code;
    };
    const std::wstring no_such_process = L"2147483632";  // 0x7FFFFFF0
    const std::vector<Case> cases{
        {{L"--vantrel-memory"}, 2},
        {{L"--vantrel-memory", L"1234"}, 2},
        {{L"--vantrel-memory", L"1234", L"lots"}, 2},
        {{L"--vantrel-memory", L"-1234", L"4096"}, 2},
        {{L"--vantrel-memory", L"1234", L" 4096"}, 2},
        {{L"--vantrel-memory", no_such_process, L"4096"}, 1},
        {{L"--vantrel-awake"}, 2},
        {{L"--vantrel-awake", L""}, 2},
        {{L"--vantrel-awake", L"+"}, 2},
        {{L"--vantrel-awake", L"-"}, 2},
        {{L"--vantrel-awake", L"18446744073709551616"}, 2},  // 2^64 overflows
        {{L"--vantrel-awake", no_such_process}, 1},
    };
    for (const auto& [arguments, exit_code] : cases) {
        auto outcome = run_child(shell(), arguments);
        EXPECT_EQ(outcome.exit_code, exit_code)
            << std::string(arguments.back().begin(), arguments.back().end());
        EXPECT_TRUE(outcome.output.empty());
    }
}

TEST(WindowsShellUtility, PinsTheWorkingSetOfAProcess) {
    test::RunningChild target(helper(), {L"wait-for-input"});
    ASSERT_EQ(target.read_line(), "waiting");
    auto outcome =
        run_child(shell(), {L"--vantrel-memory", L"+" + std::to_wstring(target.id()), L"16777216"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error;
}

TEST(WindowsShellUtility, StaysAwakeUntilTheWatchedProcessEnds) {
    test::RunningChild watched(helper(), {L"wait-for-input"});
    ASSERT_EQ(watched.read_line(), "waiting");
    // A "+" and a number above 32 bits: only its low 32 bits name the process.
    const auto argument = L"+" + std::to_wstring((std::uint64_t{1} << 32) + watched.id());
    std::optional<test::ChildOutcome> awake;
    std::thread waiter([&] { awake = run_child(shell(), {L"--vantrel-awake", argument}); });
    ::Sleep(700);
    EXPECT_FALSE(awake.has_value()) << "ended while the watched process still ran";
    watched.close_input();
    ASSERT_TRUE(watched.wait(30s).has_value());
    waiter.join();
    ASSERT_TRUE(awake.has_value());
    EXPECT_EQ(awake->exit_code, 0) << awake->error;
}

// Answers the shell's fatal-error boxes while it lives, keeping their texts. Wine shows a box only
// where it has a display: the test that needs one runs on a desktop of its own (win32.shell_box).
class FatalBoxAnswerer {
public:
    FatalBoxAnswerer()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  if (HWND box = ::FindWindowW(L"#32770", L"Vantrel")) {
                      wchar_t text[1024] = {};
                      // The box's message, once the box has been filled in.
                      if (::GetDlgItemTextW(box, 0xFFFF, text, 1024) > 0) {
                          std::lock_guard lock(mutex_);
                          texts_.emplace_back(text);
                          ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                      }
                  }
                  std::this_thread::sleep_for(50ms);
              }
          }) {}

    std::vector<std::wstring> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> texts_;
    std::jthread thread_;
};

TEST(WindowsShellStart, AWindowedStartWithoutItsWindowModuleNamesItAndExits101) {
    // The executable alone in a folder: every command line that is not a utility operation or a
    // background start is a windowed start, which needs vantrel-window.dll beside the program.
    test::TempFolder folder;
    fs::copy_file(shell(), folder / "vantrel.exe");
    FatalBoxAnswerer boxes;
    for (const std::vector<std::wstring>& arguments :
         {std::vector<std::wstring>{}, std::vector<std::wstring>{L"vantrel://open/chat/42"},
          std::vector<std::wstring>{L"--vantrel-sealed"}}) {
        auto outcome = run_child(folder / "vantrel.exe", arguments);
        EXPECT_EQ(outcome.exit_code, 101);
        EXPECT_NE(outcome.error.find("the window module vantrel-window.dll is missing"), std::string::npos)
            << outcome.error;
    }
    // A GUI program has no console for the user to read: each start also said it in a box.
    const auto texts = boxes.texts();
    EXPECT_EQ(texts.size(), 3u) << "one box for each start";
    for (const auto& text : texts)
        EXPECT_NE(text.find(L"the window module vantrel-window.dll is missing"), std::wstring::npos);
}

TEST(WindowsShellStart, ABackgroundStartWithoutAnyPayloadEndsAtOnceWithNothingWritten) {
    // The executable alone in a folder: it needs no library beside it, finds no payload, and
    // (with no source tree configured for Windows builds) gives up silently.
    test::TempFolder folder;
    fs::create_directories(folder / "install");
    fs::copy_file(shell(), folder / "install" / "vantrel.exe");
    auto environment = test::own_environment();
    std::erase_if(environment, [](const std::wstring& entry) {
        return entry.starts_with(L"APPDATA=") || entry.starts_with(L"USERPROFILE=") ||
               entry.starts_with(L"VANTREL_HOME=");
    });
    environment.push_back(L"APPDATA=" + (folder / "appdata").native());
    environment.push_back(L"USERPROFILE=" + (folder / "profile").native());
    auto outcome =
        run_child(folder / "install" / "vantrel.exe", {L"--background"}, with_environment(environment));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(outcome.output.empty() && outcome.error.empty());
    EXPECT_FALSE(fs::exists(folder / "appdata"));
    EXPECT_FALSE(fs::exists(folder / "profile"));
}

// ---- What the executable imports --------------------------------------------------------------------

// The names of the DLLs whose functions the executable file imports (its import directory), in
// lower case. These the loader maps before main, for the utility operations too.
std::set<std::string> imported_libraries(const fs::path& program) {
    std::set<std::string> names;
    HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (image == nullptr) return names;
    const auto* base = reinterpret_cast<const unsigned char*>(image);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress != 0) {
        for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
             entry->Name != 0; ++entry) {
            std::string name(reinterpret_cast<const char*>(base + entry->Name));
            std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            names.insert(name);
        }
    }
    ::FreeLibrary(image);
    return names;
}

// The server runs seal and unseal for every secret: they start with the system DLLs they use and no
// more. COM (ole32) is loaded only where the known-folder fallback runs, user32 only for a fatal
// error's message box, the window module only by the windowed start. advapi32 (the user of a
// process's token, which tells whose listener holds the server's port) costs the seal nothing:
// crypt32 loads it anyway.
TEST(WindowsShellImports, TheProgramImportsOnlyWhatItsUtilityOperationsUse) {
    const auto imported = imported_libraries(shell());
    EXPECT_EQ(imported, (std::set<std::string>{"advapi32.dll", "crypt32.dll", "kernel32.dll", "msvcrt.dll",
                                               "shell32.dll", "ws2_32.dll"}));
}

// ---- What Windows reads from the executable file -------------------------------------------------

class ShellResources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = ::LoadLibraryExW(shell().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << ::GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }
    std::string_view resource(LPCWSTR name, LPCWSTR type) const {
        HRSRC found = ::FindResourceW(module_, name, type);
        if (found == nullptr) return {};
        HGLOBAL loaded = ::LoadResource(module_, found);
        return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module_, found)};
    }
    HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct IconDirectoryEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(ShellResources, IconGroup32512HoldsTheSixSizesInFullColour) {
    auto group = resource(MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    const auto* header = reinterpret_cast<const WORD*>(group.data());
    ASSERT_EQ(header[1], 1);  // icons
    ASSERT_EQ(header[2], 6);
    ASSERT_EQ(group.size(), 6 + 6 * sizeof(IconDirectoryEntry));
    std::vector<int> sizes;
    for (int i = 0; i < 6; ++i) {
        IconDirectoryEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bit_count, 32);
        // Each image of the group is there, and Windows can make an icon of it.
        auto image = resource(MAKEINTRESOURCEW(entry.id), RT_ICON);
        ASSERT_EQ(image.size(), entry.bytes);
        HICON icon = ::CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
                                                static_cast<DWORD>(image.size()), TRUE, 0x00030000, 0, 0,
                                                LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr) << "size " << sizes.back();
        if (icon != nullptr) ::DestroyIcon(icon);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST_F(ShellResources, TheManifestAsksForCommonControlsSixAndPerMonitorDpi) {
    std::string manifest(resource(MAKEINTRESOURCEW(1), RT_MANIFEST));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
}

TEST_F(ShellResources, TheVersionBlockNamesTheProduct) {
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(shell().c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(shell().c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 0));    // 0.0
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 173));  // .173.0
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT characters = 0;
        std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &characters))
            return std::wstring();
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"FileDescription"), L"Vantrel");
    EXPECT_EQ(text(L"ProductName"), L"Vantrel");
    EXPECT_EQ(text(L"CompanyName"), L"vantrel");
    EXPECT_EQ(text(L"FileVersion"), L"" VANTREL_VERSION_TEXT);
    EXPECT_EQ(text(L"ProductVersion"), L"" VANTREL_VERSION_TEXT);
}

TEST_F(ShellResources, ItIsAGuiProgram) {
    std::ifstream file(shell(), std::ios::binary);
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(head.data() + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace vantrel
