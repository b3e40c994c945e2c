// "--vantrel-seal" and "--vantrel-unseal" through the real executable and its standard streams.
#include "integration/utility_child.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace vantrel {
namespace {

using test::ChildOptions;
using test::run_child;

static_assert(EBADMSG == 0x4a && EKEYREJECTED == 0x81, "the expected lines below spell these numbers");

class SealStreams : public ::testing::Test {
protected:
    // The user's configuration home, from which the key folder is found.
    std::vector<std::string> user(const char* name) const {
        return {"XDG_CONFIG_HOME=" + (temp_ / name).string(), "HOME=" + (temp_ / "home").string()};
    }
    test::ChildResult run(const char* flag, std::string input, const char* who = "a",
                          std::vector<std::string> extra = {}) const {
        std::vector<std::string> command{VANTREL_EXECUTABLE, flag};
        command.insert(command.end(), extra.begin(), extra.end());
        return run_child(command, ChildOptions{.environment = user(who), .input = std::move(input)});
    }

    test::TempFolder temp_;
};

std::string pattern_of_size(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

TEST_F(SealStreams, RoundTripsEmptySmallAndLargeInput) {
    const std::string inputs[] = {"", std::string("k\0ey\n", 5), pattern_of_size(16 * 1024 * 1024)};
    for (const auto& input : inputs) {
        auto sealed = run("--vantrel-seal", input);
        ASSERT_EQ(sealed.exit_code, 0) << sealed.error_output;
        EXPECT_EQ(sealed.error_output, "");
        EXPECT_GT(sealed.output.size(), input.size());
        auto opened = run("--vantrel-unseal", sealed.output);
        ASSERT_EQ(opened.exit_code, 0) << opened.error_output;
        EXPECT_EQ(opened.error_output, "");
        EXPECT_TRUE(opened.output == input)
            << "input of " << input.size() << " bytes came back as " << opened.output.size() << " bytes";
    }
}

TEST_F(SealStreams, FurtherArgumentsAreIgnored) {
    auto sealed = run("--vantrel-seal", "token", "a", {"--background", "extra"});
    ASSERT_EQ(sealed.exit_code, 0);
    auto opened = run("--vantrel-unseal", sealed.output, "a", {"--background"});
    ASSERT_EQ(opened.exit_code, 0);
    EXPECT_EQ(opened.output, "token");
}

TEST_F(SealStreams, BlobOfAnotherUserFailsWithTheSystemError) {
    auto sealed = run("--vantrel-seal", "token", "a");
    ASSERT_EQ(sealed.exit_code, 0);
    ASSERT_EQ(run("--vantrel-seal", "", "b").exit_code, 0);  // b has a key of its own

    auto opened = run("--vantrel-unseal", sealed.output, "b");
    EXPECT_EQ(opened.exit_code, 3);
    EXPECT_EQ(opened.output, "");
    EXPECT_EQ(opened.error_output, "Windows could not open the key (error 0x4a).\n");

    auto garbage = run("--vantrel-unseal", "not a sealed blob at all, just text", "a");
    EXPECT_EQ(garbage.exit_code, 3);
    EXPECT_EQ(garbage.error_output, "Windows could not open the key (error 0x4a).\n");
}

TEST_F(SealStreams, RefusedKeyFailsTheSealWithTheSystemError) {
    ASSERT_EQ(run("--vantrel-seal", "first").exit_code, 0);
    const auto key = temp_ / "a" / "vantrel" / "data-protection.key";
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);

    auto sealed = run("--vantrel-seal", "second");
    EXPECT_EQ(sealed.exit_code, 1);
    EXPECT_EQ(sealed.output, "");
    EXPECT_EQ(sealed.error_output, "Windows could not seal the key (error 0x81).\n");
}

TEST_F(SealStreams, UnusableStreamsExitWithTwo) {
    for (const char* flag : {"--vantrel-seal", "--vantrel-unseal"}) {
        auto no_input =
            run_child({VANTREL_EXECUTABLE, flag}, ChildOptions{.environment = user("a"), .input = {}});
        EXPECT_EQ(no_input.exit_code, 2) << flag;
        EXPECT_EQ(no_input.output, "") << flag;
    }
    // A reader that went away: the write fails, and the program says so with its code instead of
    // dying of the broken pipe.
    auto closed = run_child({VANTREL_EXECUTABLE, "--vantrel-seal"},
                            ChildOptions{.environment = user("a"), .input = "token", .output_closed = true});
    EXPECT_EQ(closed.exit_code, 2);
}

}  // namespace
}  // namespace vantrel
