// The loading page's animated product mark in the real engine, served under the shell's content
// security policy: its styles must reach the page through the nonced style element, its layers
// must follow their keyframes, and it must stand still when the user asks for less motion.
#include "config/shell_config.hpp"
#include "gui/engine_driver.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace vantrel {
namespace {

using test::evaluate;

// Stops every animation of the page at `ms` after load.
void pause_at(webview::Window& page, int ms) {
    evaluate(page, "for (const a of document.getAnimations()) { a.pause(); a.currentTime = " +
                       std::to_string(ms) + "; }");
}

// One layer of the mark: opacity, translation, scale and rotation of its transform, space separated.
std::string layer_state(webview::Window& page, const std::string& selector) {
    const std::string style = "getComputedStyle(document.querySelector('" + selector + "'))";
    return evaluate(
        page, "(() => { const s = " + style +
                  "; const m = s.transform === 'none' ? new DOMMatrix() : new DOMMatrix(s.transform);"
                  " return [s.opacity, m.e, m.f, Math.hypot(m.a, m.b), Math.atan2(m.b, m.a) * 180 / Math.PI]"
                  ".join(' '); })()");
}

std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> values;
    for (double v; in >> v;) values.push_back(v);
    return values;
}

void expect_near_all(const std::string& actual, const std::vector<double>& expected, double tolerance) {
    auto values = numbers(actual);
    ASSERT_EQ(values.size(), expected.size()) << actual;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(values[i], expected[i], tolerance) << "value " << i << " of \"" << actual << "\"";
}

class LoadingMark : public test::MainWindowTest {
protected:
    webview::Window& open() { return open_page(std::string(LOADING_PAGE_ADDRESS)); }
};

// Each slot's whole picture once every block has landed: blocks in place on a 120 px mark, the
// fourth one waiting half-lit, every robot gone. Also what the page looks like without motion.
void expect_settled_blocks(webview::Window& page) {
    const double slot = 120 * .219;
    const double at[4][2] = {{30, 30}, {63.72, 30}, {30, 63.72}, {63.72, 63.72}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i + 1));
        const std::string block = ".slot-" + std::to_string(i + 1) + " .mark-block";
        const std::string place =
            "(() => { const m = document.querySelector('.mark').getBoundingClientRect();"
            " const b = document.querySelector('" +
            block +
            "').getBoundingClientRect();"
            " return [b.left - m.left, b.top - m.top, b.width, b.height].join(' '); })()";
        expect_near_all(evaluate(page, place), {at[i][0], at[i][1], slot, slot}, 0.5);
        EXPECT_EQ(evaluate(page, "getComputedStyle(document.querySelector('" + block + "')).opacity"),
                  i == 3 ? "0.47" : "1");
    }
}

TEST_F(LoadingMark, StylesReachThePageUnderThePolicy) {
    auto& page = open();
    // Anything styled or scripted outside the style element and the two scripts is blocked.
    EXPECT_EQ(evaluate(page,
                       "[...document.querySelectorAll('*')].flatMap(e => [...e.attributes])"
                       ".filter(a => a.name === 'style' || a.name.startsWith('on')).length"),
              "0");
    EXPECT_EQ(evaluate(page,
                       "(() => { const r = document.querySelector('.mark').getBoundingClientRect(); return "
                       "r.width + 'x' + r.height; })()"),
              "120x120");
    EXPECT_EQ(
        evaluate(page, "getComputedStyle(document.querySelector('.mark-base')).backgroundImage"),
        "linear-gradient(150deg, rgb(120, 168, 255) 0%, rgb(76, 141, 255) 42%, rgb(49, 112, 230) 100%)");
    EXPECT_EQ(evaluate(page, "document.querySelectorAll('.mark-bot svg').length"), "4");

    // 4 s after load every slot is past its landing and the fourth block is waiting.
    pause_at(page, 4000);
    expect_settled_blocks(page);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(evaluate(page, "getComputedStyle(document.querySelector('.slot-" + std::to_string(i) +
                                     " .mark-bot')).opacity"),
                  "0");
}

TEST_F(LoadingMark, LayersFollowTheirKeyframesWithEachSlotsOffsetAndDelay) {
    // Times are chosen on keyframes (cycle 6 s; slot delays 0, .75, 1.5, 2.25 s) so that the values
    // are exact whatever the easing, except the robot's opacity: it fades from 3 % to 24 % of the
    // cycle, and its values here are cubic-bezier(.5, 0, .3, 1) at 10 %, 13 % and 15 %.
    // Expected: opacity, x, y, scale, rotation in degrees.
    struct Case {
        int ms;
        const char* layer;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {0, ".slot-1 .mark-block", {0, -132, -93.6, .5, -20}},
        {0, ".slot-4 .mark-bot", {0, 132, 60, .5, -20}},  // first frame held through the delay
        {600, ".slot-1 .mark-bot", {.7249, 0, -36, 1, 0}},
        {600, ".slot-1 .mark-block", {1, 0, -9.6, 1, 0}},
        {780, ".slot-1 .mark-block", {1, 0, 0, 1.1, 0}},
        {780, ".slot-1 .mark-bot", {.3801, 0, -28.8, 1, 0}},
        {780, ".slot-1 .mark-spark", {.9, 0, 0, .7, 0}},
        {1200, ".slot-1 .mark-spark", {0, 0, 0, 1.5, 0}},
        {750 + 900, ".slot-2 .mark-bot", {.2138, 0, -37.2, 1, 0}},
        {1500 + 1440, ".slot-3 .mark-bot", {0, -66, -132, .6, 15}},
        {1500 + 5000, ".slot-3 .mark-bot", {0, -66, -132, .6, 15}},
        {2250 + 2400, ".slot-4 .mark-block", {.47, 0, 0, 1, 0}},
        {5580, ".slot-1 .mark-block", {0, 0, 0, .4, 0}},
        {2250 + 5580, ".slot-4 .mark-block", {0, 0, 0, .4, 0}},
        {6000 + 600, ".slot-1 .mark-bot", {.7249, 0, -36, 1, 0}},  // and again in the next cycle
    };
    auto& page = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ms) + " ms " + c.layer);
        pause_at(page, c.ms);
        expect_near_all(layer_state(page, c.layer), c.expected, 0.01 + 0.002 * std::abs(c.expected[2]));
    }

    // The sheen waits off the base's left edge until 64 % of the cycle and crosses it by 78 %.
    const std::string sheen_left =
        "parseFloat(getComputedStyle(document.querySelector('.mark-sheen')).left) / "
        "document.querySelector('.mark-base').getBoundingClientRect().width";
    for (auto [ms, left] : {std::pair{0, -.6}, {3840, -.6}, {4680, 1.4}, {5999, 1.4}}) {
        SCOPED_TRACE(std::to_string(ms) + " ms sheen");
        pause_at(page, ms);
        EXPECT_NEAR(std::stod(evaluate(page, sheen_left)), left, 0.005);
    }
}

TEST_F(LoadingMark, ReducedMotionShowsTheSettledMarkWithoutRobots) {
    // WebKitGTK answers prefers-reduced-motion from the toolkit's animation setting.
    struct LessMotion {
        LessMotion() { g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr); }
        ~LessMotion() { g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr); }
    } less_motion;
    auto& page = open();

    ASSERT_EQ(evaluate(page, "matchMedia('(prefers-reduced-motion: reduce)').matches"), "true");
    EXPECT_EQ(evaluate(page, "document.getAnimations().length"), "0");
    EXPECT_EQ(evaluate(page,
                       "[...document.querySelectorAll('.mark-bot, .mark-spark')]"
                       ".filter(e => getComputedStyle(e).display !== 'none').length"),
              "0");
    expect_settled_blocks(page);
    EXPECT_EQ(evaluate(page, "getComputedStyle(document.querySelector('.slot-1 .mark-block')).transform"),
              "none");
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    vantrel::webview::ApplicationConfig config;
    config.application_id = "com.vantrel.desktop.tests.loadingmark";
    config.pages = vantrel::shell_config().pages;
    return vantrel::test::run_tests_in_application(argc, argv, config);
}
