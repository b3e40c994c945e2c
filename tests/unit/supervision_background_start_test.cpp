// "--background" decisions against scripted answers.
#include "app/background_start.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {
namespace {

TEST(BackgroundStart, StartsOnlyWhatIsMissing) {
    struct Case {
        const char* name;
        bool layout_found;
        std::deque<ServerAnswer> answers;
        bool outdated;
        bool launch_fails;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"nothing installed: nothing at all", false, {}, false, false, {}},
        {"a current server answers: nothing started",
         true,
         {ServerAnswer::ours, ServerAnswer::ours},
         false,
         false,
         {"probe", "outdated", "probe"}},
        {"an outdated server answers: restarted, nothing else",
         true,
         {ServerAnswer::ours},
         true,
         false,
         {"probe", "outdated", "restart"}},
        {"the second probe answers: nothing started", true, {ServerAnswer::none, ServerAnswer::ours}, false, false, {"probe", "probe"}},
        {"nothing answers: launched, then the browser install",
         true,
         {ServerAnswer::none, ServerAnswer::none},
         false,
         false,
         {"probe", "probe", "launch", "browser install"}},
        {"another user's program holds the port: nothing started",
         true,
         {ServerAnswer::not_ours},
         false,
         false,
         {"probe"}},
        {"the launch fails: no browser install",
         true,
         {ServerAnswer::none, ServerAnswer::none},
         false,
         true,
         {"probe", "probe", "launch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps;
        std::deque<ServerAnswer> answers = c.answers;
        BackgroundStartServices services{
            .resolve_layout = [&]() -> std::expected<InstallLayout, std::string> {
                if (!c.layout_found) return std::unexpected("Vantrel files are missing. Reinstall Vantrel.");
                return InstallLayout{"node", "/srv/app", "/srv/data", true};
            },
            .probe =
                [&] {
                    steps.push_back("probe");
                    ServerAnswer answer = answers.empty() ? ServerAnswer::none : answers.front();
                    if (!answers.empty()) answers.pop_front();
                    return answer;
                },
            .outdated =
                [&](const InstallLayout&) {
                    steps.push_back("outdated");
                    return c.outdated;
                },
            .restart = [&](const InstallLayout&) -> std::expected<void, std::string> {
                steps.push_back("restart");
                return std::unexpected("ignored");
            },
            .launch = [&](const InstallLayout&) -> std::expected<platform::Process, std::error_code> {
                steps.push_back("launch");
                if (c.launch_fails)
                    return std::unexpected(std::make_error_code(std::errc::permission_denied));
                return platform::Process();
            },
            .start_browser_install = [&](const InstallLayout&) { steps.push_back("browser install"); },
        };
        run_background_start(services);
        EXPECT_EQ(steps, c.steps);
    }
}

// Whatever goes wrong inside, the background start returns, so that the process exits with 0:
// every step in turn throws, a standard exception or anything else.
TEST(BackgroundStart, AFailureThatThrowsEndsItQuietly) {
    const std::vector<std::string> steps = {"resolve", "probe",  "outdated",
                                            "restart", "launch", "browser install"};
    for (const auto& throwing : steps) {
        for (bool standard : {true, false}) {
            SCOPED_TRACE(throwing + (standard ? " throws std::runtime_error" : " throws an int"));
            bool thrown = false;
            auto step = [&](const char* name) {
                if (throwing != name) return;
                thrown = true;
                if (standard) throw std::runtime_error("boom");
                throw 7;
            };
            // Answers that lead through every step: the first probe finds an outdated server only
            // when the restart is the step under test.
            int probes = 0;
            BackgroundStartServices services{
                .resolve_layout = [&]() -> std::expected<InstallLayout, std::string> {
                    step("resolve");
                    return InstallLayout{"node", "/srv/app", "/srv/data", true};
                },
                .probe =
                    [&] {
                        step("probe");
                        return ++probes == 1 && (throwing == "outdated" || throwing == "restart")
                                   ? ServerAnswer::ours
                                   : ServerAnswer::none;
                    },
                .outdated =
                    [&](const InstallLayout&) {
                        step("outdated");
                        return true;
                    },
                .restart = [&](const InstallLayout&) -> std::expected<void, std::string> {
                    step("restart");
                    return {};
                },
                .launch = [&](const InstallLayout&) -> std::expected<platform::Process, std::error_code> {
                    step("launch");
                    return platform::Process();
                },
                .start_browser_install = [&](const InstallLayout&) { step("browser install"); },
            };
            EXPECT_NO_THROW(run_background_start(services));
            // The step under test was reached and did throw: otherwise this proves nothing.
            EXPECT_TRUE(thrown);
        }
    }
}

}  // namespace
}  // namespace vantrel
