// The data-folder hint file's text, folder comparisons and the data markers.
#include "install/install_layout.hpp"
#include "support/install_sandbox.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {
namespace {

using test::InstallSandbox;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

struct HintCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
};

TEST(DataFolderHintText, ReadsOnlyTheCleanedFirstLineOfValidUtf8) {
    using namespace std::string_literals;
    const std::string bom = "\xEF\xBB\xBF";
    const HintCase cases[] = {
        {"plain path", "/data/vantrel", "/data/vantrel"},
        {"mark, CRLF and further lines", bom + "/data/vantrel\r\nsecond\nthird", "/data/vantrel"},
        {"spaces between mark and path stay", bom + "  /data/vantrel\n", "  /data/vantrel"},
        {"spaces before the mark are trimmed", "  " + bom + "/data/vantrel", "/data/vantrel"},
        {"several marks", bom + bom + "/data/vantrel", "/data/vantrel"},
        {"Unicode white space at both ends", "\t\xC2\xA0/data/vantrel\xE3\x80\x80 \r\n", "/data/vantrel"},
        {"a lone carriage return is not a line end", "/data/a\rb", "/data/a\rb"},
        {"a carriage return before the line feed only once", "/data/a\r\r\n", "/data/a"},
        {"non-ASCII path",
         "/data/\xC3\x9C"
         "bung",
         "/data/\xC3\x9C"
         "bung"},
        {"invalid UTF-8 in a later line", "/data/vantrel\n\xFF", std::nullopt},
        {"overlong encoding", "/data/\xC0\xAF", std::nullopt},
        {"encoded surrogate", "/data/\xED\xA0\x80", std::nullopt},
        {"truncated sequence at the end", "/data/\xE2\x82", std::nullopt},
        {"empty file", "", std::nullopt},
        {"empty first line", "\n/data/vantrel", std::nullopt},
        {"only white space and a mark", " " + bom + " \n/data/vantrel", std::nullopt},
        {"a NUL in the path", "/data\0/vantrel"s, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_data_folder_hint(c.bytes), c.expected) << c.name;
}

TEST(DataFolderHintFile, IsWrittenWholeAsUtf8WithoutLineEndAndReadBack) {
    InstallSandbox sandbox;
    write_file(sandbox.hint_file(), "/a/much/longer/path/that/was/there/before\nsecond line\n");

    remember_data_folder("/data/Vantrel");
    EXPECT_EQ(read_file(sandbox.hint_file()), "/data/Vantrel");
    EXPECT_EQ(read_data_folder_hint(), fs::path("/data/Vantrel"));

    // A folder the hint would name as another one is not written: no U+FFFD for bytes that are
    // not UTF-8 (a lone surrogate on Windows), no line break, no white space at the end.
#ifdef _WIN32
    const fs::path not_text(std::wstring(L"/data/\xD800x"));
#else
    const fs::path not_text(
        "/data/\xFF"
        "x");
#endif
    for (const auto& folder : {not_text, fs::path("/data/line\nbreak"), fs::path("/data/space ")}) {
        EXPECT_FALSE(remember_data_folder(folder));
        EXPECT_EQ(read_file(sandbox.hint_file()), "/data/Vantrel");
    }
    // No temporary file is left beside it.
    EXPECT_EQ(test::snapshot(sandbox.home() / ".vantrel").size(), 1u);
}

TEST(DataFolderHintFile, CreatesItsFolderAndIgnoresFailures) {
    InstallSandbox sandbox;
    remember_data_folder("/data/one");
    EXPECT_EQ(read_file(sandbox.hint_file()), "/data/one");

    // A folder in the hint file's place: the write fails quietly and the folder stays.
    fs::remove(sandbox.hint_file());
    fs::create_directories(sandbox.hint_file() / "keep");
    remember_data_folder("/data/two");
    EXPECT_TRUE(fs::is_directory(sandbox.hint_file() / "keep"));
    EXPECT_EQ(read_data_folder_hint(), std::nullopt);
}

#ifdef _WIN32
TEST(DataFolderHintFile, IsAbsentWithoutTheProfileAndNothingIsWritten) {
    InstallSandbox sandbox;
    write_file(sandbox.hint_file(), "/data/vantrel");
    sandbox.environment.unset(InstallSandbox::HOME_VARIABLE);
    EXPECT_EQ(read_data_folder_hint(), std::nullopt);
    remember_data_folder("/data/other");
    sandbox.environment.set(InstallSandbox::HOME_VARIABLE, platform::path_to_utf8(sandbox.home()));
    EXPECT_EQ(read_file(sandbox.hint_file()), "/data/vantrel");
}
#else
// Without HOME the user database names the home folder, and the hint lives there.
TEST(DataFolderHintFile, WithoutHomeLivesInTheHomeOfTheUserDatabase) {
    InstallSandbox sandbox;
    sandbox.environment.unset(InstallSandbox::HOME_VARIABLE);
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(data_folder_hint_file(), fs::path(user->pw_dir) / ".vantrel" / "data-folder.txt");
}
#endif

// POSIX file names and folders: bytes, a named pipe in the file's place, "/" as the only root.
#ifndef _WIN32
TEST(DataFolderHintFile, NamedPipeCountsAsUnreadableInsteadOfBlocking) {
    InstallSandbox sandbox;
    fs::create_directories(sandbox.hint_file().parent_path());
    ASSERT_EQ(::mkfifo(sandbox.hint_file().c_str(), 0600), 0);
    EXPECT_EQ(read_data_folder_hint(), std::nullopt);
}

TEST(FolderHasParent, RootsHaveNone) {
    const std::pair<const char*, bool> cases[] = {
        {"/", false},     {"//", false},      {"/.", false}, {"", false},   {"/data", true},
        {"/data/", true}, {"relative", true}, {"/..", true}, {"a/b", true},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(folder_has_parent(path), expected) << path;
}

TEST(SameFolder, ComparesComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    };
    const Case cases[] = {
        {"/data/vantrel", "/data/vantrel", true},  {"/data/vantrel", "/data/vantrel/", true},
        {"/data//vantrel", "/data/vantrel", true}, {"/data/./vantrel", "/data/vantrel", true},
        {"/data/vantrel", "/data/Vantrel", false}, {"/data/vantrel", "data/vantrel", false},
        {"/data", "/data/vantrel", false},         {"/data/a/../b", "/data/b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_folder(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

#endif

TEST(FolderHasData, NeedsOneOfTheTwoDataFilesAsAFile) {
    test::TempFolder folder;
    EXPECT_FALSE(folder_has_data(folder.path()));
    EXPECT_FALSE(folder_has_data(folder / "missing"));
    fs::create_directories(folder / "accounts.json");  // a folder of that name does not count
    EXPECT_FALSE(folder_has_data(folder.path()));
    write_file(folder / "desk.sqlite", "");
    EXPECT_TRUE(folder_has_data(folder.path()));
}

TEST(FindDataNear, TriesTheFolderThenLocalThenVantrel) {
    test::TempFolder folder;
    EXPECT_EQ(find_data_near(folder.path()), std::nullopt);
    write_file(folder / "Vantrel" / "accounts.json", "{}");
    EXPECT_EQ(find_data_near(folder.path()), folder.path() / "Vantrel");
    write_file(folder / ".local" / "desk.sqlite", "");
    EXPECT_EQ(find_data_near(folder.path()), folder.path() / ".local");
    write_file(folder / "accounts.json", "{}");
    EXPECT_EQ(find_data_near(folder.path()), folder.path());
}

}  // namespace
}  // namespace vantrel
