// The supervisor's decisions and its loop, driven by scripted probes, liveness answers and a
// sleep that returns at once.
#include "supervision/server_control.hpp"
#include "supervision/startup_error.hpp"
#include "supervision/supervisor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// ---- ServerWatch ---------------------------------------------------------------------------------

// One probe of a scripted run: did it answer, was another restart running, is the process alive.
struct Probe {
    bool answered = false;
    bool restart_running = false;
    bool alive = false;
};

Probe answer() {
    return {true, false, false};
}
Probe gone() {
    return {false, false, false};
}
Probe busy() {
    return {false, false, true};
}
Probe gone_while_restarting() {
    return {false, true, false};
}

std::vector<Probe> repeat(Probe probe, int times) {
    return std::vector<Probe>(static_cast<std::size_t>(times), probe);
}

std::vector<Probe> join(std::initializer_list<std::vector<Probe>> parts) {
    std::vector<Probe> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What a run of probes led to, by iteration number (1-based).
struct Outcome {
    std::vector<int> restarts;
    std::vector<std::pair<int, LoadingMarker>> loading_pages;
    std::vector<int> back_to_server;
    std::vector<int> liveness_asked;
};

Outcome run(const std::vector<Probe>& probes) {
    ServerWatch watch;
    Outcome outcome;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const int iteration = static_cast<int>(i) + 1;
        const Probe& probe = probes[i];
        auto actions = watch.on_probe(probe.answered, probe.restart_running, [&] {
            outcome.liveness_asked.push_back(iteration);
            return probe.alive;
        });
        if (actions.restart) outcome.restarts.push_back(iteration);
        if (actions.show_loading_page)
            outcome.loading_pages.emplace_back(iteration, *actions.show_loading_page);
        if (actions.navigate_to_server) outcome.back_to_server.push_back(iteration);
    }
    return outcome;
}

TEST(ServerWatch, DecisionsFollowTheEpisodeAndTheRestartSchedule) {
    using Marker = LoadingMarker;
    struct Case {
        const char* name;
        std::vector<Probe> probes;
        std::vector<int> restarts;
        std::vector<std::pair<int, LoadingMarker>> loading_pages;
        std::vector<int> back_to_server;
    };
    const Case cases[] = {
        {"three failures then an answer change nothing",
         join({repeat(gone(), 3), {answer()}, repeat(gone(), 3)}),
         {},
         {},
         {}},
        {"the fourth failure with the process gone: down page and a restart at once",
         repeat(gone(), 4),
         {4},
         {{4, Marker::down}},
         {}},
        {"gone: restarts at 4 and every multiple of 30",
         repeat(gone(), 95),
         {4, 30, 60, 90},
         {{4, Marker::down}},
         {}},
        {"alive: busy page, restarts only at multiples of 150",
         repeat(busy(), 451),
         {150, 300, 450},
         {{4, Marker::busy}},
         {}},
        {"alive at the fourth failure, gone later: busy page stays, gone schedule from then on",
         join({repeat(busy(), 40), repeat(gone(), 25)}),
         {60},
         {{4, Marker::busy}},
         {}},
        {"gone at first, alive later: no restart until a multiple of 150",
         join({repeat(gone(), 10), repeat(busy(), 145)}),
         {4, 150},
         {{4, Marker::down}},
         {}},
        {"an answer ends the episode and sends the window back once",
         join({repeat(gone(), 5), {answer(), answer()}, repeat(gone(), 4)}),
         {4, 11},
         {{4, Marker::down}, {11, Marker::down}},
         {6}},
        {"another restart running: counting goes on, the episode waits for it to end",
         join({repeat(gone_while_restarting(), 10), repeat(gone(), 25)}),
         {30},
         {{11, Marker::down}},
         {}},
        {"another restart running at the restart point: that restart is skipped",
         join({repeat(gone(), 29), {gone_while_restarting()}, repeat(gone(), 30)}),
         {4, 60},
         {{4, Marker::down}},
         {}},
        {"another restart running during an episode: nothing is shown again",
         join({repeat(gone(), 4), repeat(gone_while_restarting(), 3), {answer()}}),
         {4},
         {{4, Marker::down}},
         {8}},
        {"an answer while another restart runs still goes back to the server",
         join({repeat(gone(), 4), {{true, true, false}}}),
         {4},
         {{4, Marker::down}},
         {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = run(c.probes);
        EXPECT_EQ(outcome.restarts, c.restarts);
        EXPECT_EQ(outcome.loading_pages, c.loading_pages);
        EXPECT_EQ(outcome.back_to_server, c.back_to_server);
    }
}

TEST(ServerWatch, AsksForTheProcessOnlyFromTheFourthFailureWhileNoRestartRuns) {
    auto outcome = run(join(
        {repeat(gone(), 3), {answer()}, repeat(gone(), 6), repeat(gone_while_restarting(), 2), {gone()}}));
    // Iterations 5–7 are the first three failures after the answer at 4.
    EXPECT_EQ(outcome.liveness_asked, (std::vector<int>{8, 9, 10, 13}));
}

TEST(ServerWatch, KeepsItsCountAndEpisodeState) {
    ServerWatch watch;
    auto never = [] { return false; };
    for (int i = 0; i < 3; ++i) watch.on_probe(false, false, never);
    EXPECT_EQ(watch.failed_probes(), 3u);
    EXPECT_FALSE(watch.on_loading_page());
    watch.on_probe(false, false, never);
    EXPECT_TRUE(watch.on_loading_page());
    watch.on_probe(true, false, never);
    EXPECT_EQ(watch.failed_probes(), 0u);
    EXPECT_FALSE(watch.on_loading_page());
}

// ---- Addresses and scripts -----------------------------------------------------------------------

TEST(LoadingPageMarker, ReplacesTheQueryAndKeepsTheFragment) {
    struct Case {
        const char* url;
        LoadingMarker marker;
        const char* expected;
    };
    const Case cases[] = {
        {"vantrel-app://localhost/index.html", LoadingMarker::down,
         "vantrel-app://localhost/index.html?down=1"},
        {"vantrel-app://localhost/index.html", LoadingMarker::busy,
         "vantrel-app://localhost/index.html?busy=1"},
        {"vantrel-app://localhost/index.html?busy=1", LoadingMarker::down,
         "vantrel-app://localhost/index.html?down=1"},
        {"vantrel-app://localhost/index.html?a=1&b=2#top", LoadingMarker::busy,
         "vantrel-app://localhost/index.html?busy=1#top"},
        {"vantrel-app://localhost/index.html#frag?x", LoadingMarker::down,
         "vantrel-app://localhost/index.html?down=1#frag?x"},
        {"vantrel-app://localhost/index.html?#", LoadingMarker::down,
         "vantrel-app://localhost/index.html?down=1#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(loading_page_with_marker(c.url, c.marker), c.expected);
    }
}

TEST(ShowErrorScript, QuotesTheMessageAsAScriptLiteral) {
    EXPECT_EQ(show_error_script("Vantrel stopped while starting:\nError: \"x\" \\ it's"),
              "showError(\"Vantrel stopped while starting:\\nError: \\\"x\\\" \\\\ it's\")");
    // A NUL before a digit in a log line must stay a NUL and a digit.
    EXPECT_EQ(show_error_script(std::string("a\0001\t\r\x01", 6)), "showError(\"a\\x001\\t\\r\\u{1}\")");
}

// ---- The loop ------------------------------------------------------------------------------------

// Records what the supervisor does to the window and to the world, in one ordered log.
class Recorder final : public MainWindowTarget {
public:
    void navigate(std::string url) override { log.push_back("navigate " + url); }
    void run_script(std::string script) override { log.push_back("script " + script); }
    std::vector<std::string> log;
};

const InstallLayout LAYOUT{"node", "/srv/app", "/srv/data", false};
constexpr ServerAnswer OURS = ServerAnswer::ours;
constexpr ServerAnswer SILENT = ServerAnswer::none;
constexpr ServerAnswer NOT_OURS = ServerAnswer::not_ours;
constexpr const char* SERVER_URL = "http://127.0.0.1:4317/?window=k1";
constexpr const char* LOADING_URL = "vantrel-app://localhost/index.html";

class SupervisorLoop : public ::testing::Test {
protected:
    void SetUp() override {
        last_startup_error::set("");
        services.resolve_layout = [] { return LAYOUT; };
        services.probe = [this] {
            ++probes;
            if (answers.empty()) return SILENT;
            ServerAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        };
        services.outdated = [this](const InstallLayout&) { return outdated; };
        services.restart = [this](const InstallLayout&) -> std::expected<void, std::string> {
            window.log.push_back("restart");
            if (restart_error.empty()) return {};
            return std::unexpected(restart_error);
        };
        services.launch = [this](const InstallLayout&) -> std::expected<platform::Process, std::error_code> {
            window.log.push_back("launch");
            if (launch_error) return std::unexpected(launch_error);
            return platform::Process();
        };
        services.start_browser_install = [this](const InstallLayout&) {
            window.log.push_back("browser install");
        };
        services.wait_for_start = [this](const InstallLayout&,
                                         platform::Process&) -> std::expected<void, std::string> {
            window.log.push_back("wait");
            if (wait_error.empty()) return {};
            return std::unexpected(wait_error);
        };
        services.process_alive = [this](const InstallLayout&) { return alive; };
        services.restart_running = [] { return false; };
        services.server_page_url = [](const InstallLayout&) { return std::string(SERVER_URL); };
        // The watch ends once every scripted probe has been used.
        services.sleep = [this](std::chrono::milliseconds duration, std::stop_token) {
            slept.push_back(duration);
            if (answers.empty()) stopper.request_stop();
        };
    }

    void supervise(std::optional<std::string> loading_page = LOADING_URL) {
        supervise_server(window, std::move(loading_page), services, stopper.get_token());
    }

    SupervisorServices services;
    Recorder window;
    std::stop_source stopper;
    std::deque<ServerAnswer> answers;
    int probes = 0;
    bool outdated = false;
    bool alive = false;
    std::string restart_error;
    std::error_code launch_error;
    std::string wait_error;
    std::vector<std::chrono::milliseconds> slept;
};

TEST_F(SupervisorLoop, AnsweringCurrentServerIsKeptAndTheWindowGoesStraightToIt) {
    answers = {OURS, OURS, OURS};
    supervise();
    EXPECT_EQ(window.log, (std::vector<std::string>{std::string("navigate ") + SERVER_URL}));
    EXPECT_EQ(probes, 3);  // two at start, one in the watch
    ASSERT_FALSE(slept.empty());
    EXPECT_EQ(slept.front(), 2000ms);
}

TEST_F(SupervisorLoop, StartStepOutcomes) {
    struct Case {
        const char* name;
        std::deque<ServerAnswer> answers;
        bool outdated;
        std::string restart_error;
        std::error_code launch_error;
        std::string wait_error;
        std::vector<std::string> log;
        std::string startup_error;
    };
    const std::string to_server = std::string("navigate ") + SERVER_URL;
    const std::string PORT_HELD(PORT_HELD_BY_ANOTHER_USER_MESSAGE);
    const std::string port_held = "script showError(\"" + PORT_HELD + "\")";
    const Case cases[] = {
        {"outdated server: restarted before the window leaves the loading page",
         {OURS},
         true,
         "",
         {},
         "",
         {"restart", to_server},
         ""},
        {"outdated server whose restart fails: reported, nothing supervised",
         {OURS},
         true,
         "Vantrel did not start. See /srv/data/server-error.log",
         {},
         "",
         {"restart", "script showError(\"Vantrel did not start. See /srv/data/server-error.log\")"},
         "Vantrel did not start. See /srv/data/server-error.log"},
        {"second probe answers: no launch", {SILENT, OURS}, false, "", {}, "", {to_server}, ""},
        {"nothing answers: launch, browser install, wait, then the server",
         {SILENT, SILENT},
         false,
         "",
         {},
         "",
         {"launch", "browser install", "wait", to_server},
         ""},
        {"launch fails",
         {SILENT, SILENT},
         false,
         "",
         std::make_error_code(std::errc::permission_denied),
         "",
         {"launch", "script showError(\"Could not start Vantrel: Permission denied (os error 13)\")"},
         "Could not start Vantrel: Permission denied (os error 13)"},
        {"launched server stops while starting",
         {SILENT, SILENT},
         false,
         "",
         {},
         "Vantrel stopped while starting:\nboom",
         {"launch", "browser install", "wait",
          "script showError(\"Vantrel stopped while starting:\\nboom\")"},
         "Vantrel stopped while starting:\nboom"},
        // Another user's program on the port never gets the window (nor its key), and no server
        // of ours is launched where it could not listen.
        {"another user's program holds the port", {NOT_OURS}, true, "", {}, "", {port_held}, PORT_HELD},
        {"another user's program takes the port by the second probe",
         {SILENT, NOT_OURS},
         false,
         "",
         {},
         "",
         {port_held},
         PORT_HELD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.log.clear();
        last_startup_error::set("");
        stopper = {};
        answers = c.answers;
        answers.push_back(OURS);  // one healthy watch iteration, if the watch is reached
        outdated = c.outdated;
        restart_error = c.restart_error;
        launch_error = c.launch_error;
        wait_error = c.wait_error;
        supervise();
        EXPECT_EQ(window.log, c.log);
        EXPECT_EQ(last_startup_error::get(), c.startup_error);
    }
}

TEST_F(SupervisorLoop, LayoutFailureIsReportedOnceAndEndsTheThread) {
    services.resolve_layout = [] {
        return std::expected<InstallLayout, std::string>(
            std::unexpected("Vantrel files are missing. Reinstall Vantrel."));
    };
    supervise();
    EXPECT_EQ(
        window.log,
        (std::vector<std::string>{"script showError(\"Vantrel files are missing. Reinstall Vantrel.\")"}));
    EXPECT_EQ(last_startup_error::get(), "Vantrel files are missing. Reinstall Vantrel.");
    EXPECT_EQ(probes, 0);
}

TEST_F(SupervisorLoop, GoneServerShowsTheDownPageRestartsAndReturns) {
    answers = {OURS, OURS, OURS, SILENT, SILENT, SILENT, SILENT, OURS};
    supervise();
    const std::string to_server = std::string("navigate ") + SERVER_URL;
    EXPECT_EQ(window.log,
              (std::vector<std::string>{to_server, "navigate vantrel-app://localhost/index.html?down=1",
                                        "restart", to_server}));
}

// Another user's program that took the port is no answer: the episode and the restarts go on as
// for a gone server, and the window never goes back to the server's address.
TEST_F(SupervisorLoop, AnotherUsersProgramOnThePortIsNoAnswer) {
    answers = {OURS, OURS, NOT_OURS, NOT_OURS, NOT_OURS, NOT_OURS, NOT_OURS, NOT_OURS};
    restart_error = std::string(PORT_HELD_BY_ANOTHER_USER_MESSAGE);
    supervise();
    const std::string to_server = std::string("navigate ") + SERVER_URL;
    EXPECT_EQ(window.log, (std::vector<std::string>{to_server, "navigate vantrel-app://localhost/index.html?down=1",
                                                    "restart", "script showError(\"" + restart_error + "\")"}));
}

TEST_F(SupervisorLoop, BusyServerShowsTheBusyPageWithoutRestart) {
    alive = true;
    answers = {OURS, OURS, SILENT, SILENT, SILENT, SILENT, SILENT, SILENT};
    supervise();
    const std::string to_server = std::string("navigate ") + SERVER_URL;
    EXPECT_EQ(window.log,
              (std::vector<std::string>{to_server, "navigate vantrel-app://localhost/index.html?busy=1"}));
}

TEST_F(SupervisorLoop, FailedWatchRestartIsShownWithoutTouchingTheStoredError) {
    last_startup_error::set("left by the restart");
    answers = {OURS, OURS, SILENT, SILENT, SILENT, SILENT};
    restart_error = "Vantrel is already restarting.";
    supervise();
    ASSERT_EQ(window.log.size(), 4u);
    EXPECT_EQ(window.log[2], "restart");
    EXPECT_EQ(window.log[3], "script showError(\"Vantrel is already restarting.\")");
    EXPECT_EQ(last_startup_error::get(), "left by the restart");
}

TEST_F(SupervisorLoop, WithoutALoadingPageEpisodesStillRestart) {
    answers = {OURS, OURS, SILENT, SILENT, SILENT, SILENT};
    supervise(std::nullopt);
    EXPECT_EQ(window.log, (std::vector<std::string>{std::string("navigate ") + SERVER_URL, "restart"}));
}

TEST_F(SupervisorLoop, AnUnparsableLoadingPageCountsAsAbsent) {
    answers = {OURS, OURS, SILENT, SILENT, SILENT, SILENT};
    // On its own thread the loop runs until that thread is stopped: wait there once done.
    std::atomic<bool> done{false};
    services.sleep = [&](std::chrono::milliseconds, std::stop_token stop) {
        if (!answers.empty()) return;
        done = true;
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock guard(lock);
        wake.wait(guard, stop, [] { return false; });
    };
    {
        auto thread = start_supervisor_thread(window, "not a url", services);
        for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(done);
    }  // stopped and joined here
    EXPECT_EQ(window.log, (std::vector<std::string>{std::string("navigate ") + SERVER_URL, "restart"}));
}

TEST_F(SupervisorLoop, AFragmentOfTheLoadingPageStays) {
    answers = {OURS, OURS, SILENT, SILENT, SILENT, SILENT};
    supervise("vantrel-app://localhost/index.html?x=1#here");
    ASSERT_GE(window.log.size(), 2u);
    EXPECT_EQ(window.log[1], "navigate vantrel-app://localhost/index.html?down=1#here");
}

}  // namespace
}  // namespace vantrel
