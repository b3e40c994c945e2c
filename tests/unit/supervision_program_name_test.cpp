// Which file a program name starts, and whether two paths are one file: the server is recognised
// by the program it runs, so the stop of a whole process tree depends on both.
#include "platform/platform.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantrel {
namespace {

class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

TEST(ServerProgram, ANameOrALinkLeadsToTheFileItStarts) {
    test::TempFolder folder;
    const auto real = folder / "node-20.1";
    test::write_file(real, "#!/bin/sh\n");
    std::filesystem::permissions(real, std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(real, folder / "node");  // as an alternatives entry does
    test::write_file(folder / "plain", "not executable\n");
    std::filesystem::create_directories(folder / "folder");
    ScopedPath path(folder.path().string());

    struct Case {
        std::filesystem::path program;
        std::optional<std::filesystem::path> file;
    };
    const Case cases[] = {
        {"node", real},           // found on the program search, through the link
        {folder / "node", real},  // a full path that is a link
        {folder / "." / "node-20.1", real},
        {"plain", std::nullopt},  // not executable: the search passes it by
        {"missing", std::nullopt},
        {folder / "missing", std::nullopt},
        {folder / "folder", std::nullopt},  // a folder runs nothing
    };
    for (const auto& c : cases) EXPECT_EQ(platform::resolve_program(c.program), c.file) << c.program;
}

TEST(ServerProgram, SameFileFollowsLinksAndSpellings) {
    test::TempFolder folder;
    test::write_file(folder / "a", "a");
    test::write_file(folder / "b", "b");
    std::filesystem::create_symlink(folder / "a", folder / "link");
    EXPECT_TRUE(platform::same_file(folder / "a", folder / "link"));
    EXPECT_TRUE(platform::same_file(folder / "a", folder / "." / "a"));
    EXPECT_TRUE(platform::same_file(folder.path(), folder / "."));  // folders too
    EXPECT_FALSE(platform::same_file(folder / "a", folder / "b"));
    EXPECT_FALSE(platform::same_file(folder / "a", folder / "missing"));
    EXPECT_FALSE(platform::same_file(folder / "missing", folder / "missing"));
}

}  // namespace
}  // namespace vantrel
