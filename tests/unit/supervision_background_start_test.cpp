// "--background" decisions against scripted answers.
#include "app/background_start.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace vantrel {
namespace {

TEST(BackgroundStart, StartsOnlyWhatIsMissing) {
    struct Case {
        const char* name;
        bool layout_found;
        std::deque<bool> answers;
        bool outdated;
        bool launch_fails;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"nothing installed: nothing at all", false, {}, false, false, {}},
        {"a current server answers: nothing started",
         true,
         {true, true},
         false,
         false,
         {"probe", "outdated", "probe"}},
        {"an outdated server answers: restarted, nothing else",
         true,
         {true},
         true,
         false,
         {"probe", "outdated", "restart"}},
        {"the second probe answers: nothing started", true, {false, true}, false, false, {"probe", "probe"}},
        {"nothing answers: launched, then the browser install",
         true,
         {false, false},
         false,
         false,
         {"probe", "probe", "launch", "browser install"}},
        {"the launch fails: no browser install",
         true,
         {false, false},
         false,
         true,
         {"probe", "probe", "launch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps;
        std::deque<bool> answers = c.answers;
        BackgroundStartServices services{
            .resolve_layout = [&]() -> std::expected<InstallLayout, std::string> {
                if (!c.layout_found) return std::unexpected("Vantrel files are missing. Reinstall Vantrel.");
                return InstallLayout{"node", "/srv/app", "/srv/data", true};
            },
            .probe =
                [&] {
                    steps.push_back("probe");
                    bool answer = !answers.empty() && answers.front();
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

}  // namespace
}  // namespace vantrel
