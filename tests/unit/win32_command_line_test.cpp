// Windows command lines and environment blocks as the Win32 platform layer builds them. Wine's
// tasklist prints nothing and its taskkill refuses /T, so the exact command lines of both are
// checked here instead of through the programs.
#include "platform/win32/child_process.hpp"
#include "platform/win32/command_line.hpp"

#include <gtest/gtest.h>

#include <windows.h>

// Needs the types of windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

namespace vantrel::platform {
namespace {

// What Windows' own parser makes of a command line.
std::vector<std::wstring> parse(const std::wstring& line) {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> parsed(arguments, arguments + count);
    ::LocalFree(arguments);
    return parsed;
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::wstring argument;
        std::wstring quoted;
    };
    const std::vector<Case> cases{
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\\b", L"a\\\\b"},                                  // backslashes alone are literal
        {L"a\\\"b", L"\"a\\\\\\\"b\""},                          // one before a quote is doubled
        {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},  // one before the closing quote too
        {L"url.dll,FileProtocolHandler", L"url.dll,FileProtocolHandler"},
        {L"PID eq 1234", L"\"PID eq 1234\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(quote_argument(argument), quoted) << std::string(argument.begin(), argument.end());
        // And Windows reads it back unchanged.
        auto parsed = parse(L"program.exe " + quote_argument(argument));
        ASSERT_EQ(parsed.size(), 2u);
        EXPECT_EQ(parsed[1], argument);
    }
}

TEST(WindowsCommandLine, ArgumentsComeBackWholeAndInOrder) {
    const std::vector<std::string> arguments{"src/server.js",
                                             "",
                                             "a \"quoted\" word",
                                             "ends with\\",
                                             "\xC3\xBC\xE6\x96\x87 text",
                                             "https://example.com/a b?q=\"x\"&y=1"};
    auto line = build_command_line(L"C:\\Program Files\\Vantrel\\payload\\node\\node.exe", arguments);
    EXPECT_TRUE(
        line.starts_with(L"\"C:\\Program Files\\Vantrel\\payload\\node\\node.exe\" src/server.js \"\" "));
    auto parsed = parse(line);
    ASSERT_EQ(parsed.size(), arguments.size() + 1);
    EXPECT_EQ(parsed[0], L"C:\\Program Files\\Vantrel\\payload\\node\\node.exe");
    EXPECT_EQ(parsed[3], L"a \"quoted\" word");
    EXPECT_EQ(parsed[4], L"ends with\\");
    EXPECT_EQ(parsed[5], L"\u00FC\u6587 text");
    EXPECT_EQ(parsed[6], L"https://example.com/a b?q=\"x\"&y=1");
}

TEST(WindowsCommandLine, SystemProgramsGetTheirExactArguments) {
    EXPECT_EQ(build_command_line(L"C:\\Windows\\system32\\taskkill.exe", taskkill_arguments(4321)),
              L"C:\\Windows\\system32\\taskkill.exe /PID 4321 /T /F");
    EXPECT_EQ(build_command_line(L"C:\\Windows\\system32\\tasklist.exe", tasklist_arguments(4321)),
              L"C:\\Windows\\system32\\tasklist.exe /FI \"PID eq 4321\" /NH /FO CSV");
    EXPECT_EQ(
        build_command_line(L"C:\\Windows\\system32\\rundll32.exe",
                           open_url_arguments("https://example.com/docs?a=1&b=2")),
        L"C:\\Windows\\system32\\rundll32.exe url.dll,FileProtocolHandler https://example.com/docs?a=1&b=2");
    // A URL with a blank stays one argument for the handler.
    auto parsed = parse(build_command_line(L"rundll32.exe", open_url_arguments("mailto:a b@example.com")));
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[2], L"mailto:a b@example.com");
}

TEST(WindowsCommandLine, SystemProgramsComeFromTheSystemFolder) {
    wchar_t folder[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    auto expected = std::filesystem::path(std::wstring(folder, length)) / L"taskkill.exe";
    EXPECT_EQ(system_program(L"taskkill.exe"), expected);
    EXPECT_TRUE(system_program(L"tasklist.exe").is_absolute());
}

TEST(WindowsCommandLine, TasklistOutputListsAProcessByItsQuotedId) {
    struct Case {
        std::string output;
        ProcessId pid;
        bool listed;
    };
    const std::string row = "\"node.exe\",\"1234\",\"Console\",\"1\",\"45,812 K\"\r\n";
    const std::vector<Case> cases{
        {row, 1234, true},
        {"\"other.exe\",\"1234\",\"Services\",\"0\",\"8 K\"\r\n", 1234, true},  // any program with that id
        {row, 123, false},
        {row, 234, false},
        {"\"node.exe\",\"41234\",\"Console\",\"1\",\"4 K\"\r\n", 1234, false},
        {"INFO: No tasks are running which match the specified criteria.\r\n", 1234, false},
        {"", 1234, false},  // what Wine's tasklist prints
    };
    for (const auto& [output, pid, listed] : cases)
        EXPECT_EQ(tasklist_output_lists(output, pid), listed) << output;
}

TEST(WindowsEnvironmentBlock, IsSortedWithEachNameOnceAndTheLaterValueWinning) {
    auto block =
        environment_block({"b=2", "Port=1", "A=1", "=C:=C:\\work", "PORT=4317", "a=3", "Path=C:\\bin"});
    std::wstring expected = std::wstring(L"=C:=C:\\work") + L'\0' + L"a=3" + L'\0' + L"b=2" + L'\0' +
                            L"Path=C:\\bin" + L'\0' + L"PORT=4317" + L'\0' + L'\0';
    EXPECT_EQ(block, expected);
    EXPECT_EQ(environment_block({}), std::wstring(2, L'\0'));
}

}  // namespace
}  // namespace vantrel::platform
