// Which running program counts as the server's: the stop of a whole process tree depends on it.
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

TEST(ServerProgramName, TheNameOrTheFileItLeadsToMatches) {
    test::TempFolder folder;
    const auto real = folder / "node-20.1";
    test::write_file(real, "#!/bin/sh\n");
    std::filesystem::permissions(real, std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(real, folder / "node");  // as an alternatives entry does
    test::write_file(folder / "plain", "not executable\n");
    ScopedPath path(folder.path().string());

    struct Case {
        std::string running;
        std::filesystem::path program;
        bool matches;
    };
    const Case cases[] = {
        {"node", "node", true},                 // the same file name
        {"node-20.1", "node", true},            // "node" found on the program search leads there
        {"node-20.1", folder / "node", true},   // a full path that is a link
        {"sleep", "node", false},               // another program holds the pid
        {"node-20", "node", false},
        {"", "node", false},
        {"plain", "plain", true},               // the name alone still counts
        {"node-20.1", "missing", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::program_name_matches(c.running, c.program), c.matches) << c.running << " / " << c.program;
}

}  // namespace
}  // namespace vantrel
