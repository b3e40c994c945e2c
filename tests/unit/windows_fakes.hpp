// Stand-ins for the window seam in unit tests: a window and an application that record what the
// shell asks of them and answer the questions the test sets up.
#pragma once

#include "webview/webview.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

class FakeWindow final : public webview::Window {
public:
    explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

    // What the window answers.
    webview::Result<bool> maximized = false;
    webview::Result<bool> minimized = false;
    webview::Result<double> scale = 1.0;
    webview::Result<webview::Size> size = webview::Size{1440, 900};
    webview::Result<std::string> address = std::string("about:blank");

    // What was asked of it, in order: "show", "maximize", "opacity 127", "script …" and so on.
    std::vector<std::string> calls;
    const webview::Image* overlay = nullptr;
    webview::WindowEventHandler event_handler;

    std::string_view label() const override { return label_; }
    void show() override { calls.push_back("show"); }
    void hide() override { calls.push_back("hide"); }
    void minimize() override { calls.push_back("minimize"); }
    void unminimize() override { calls.push_back("unminimize"); }
    void maximize() override { calls.push_back("maximize"); }
    void unmaximize() override { calls.push_back("unmaximize"); }
    void focus() override { calls.push_back("focus"); }
    webview::Result<bool> is_maximized() override { return maximized; }
    webview::Result<bool> is_minimized() override { return minimized; }
    webview::Result<double> scale_factor() override { return scale; }
    webview::Result<webview::Size> inner_size() override { return size; }
    webview::Result<void> start_drag() override {
        calls.push_back("drag");
        return {};
    }
    webview::Result<void> set_overlay_icon(const webview::Image* image) override {
        overlay = image;
        calls.push_back(image ? "badge" : "no badge");
        return {};
    }
    webview::Result<void> set_opacity(std::optional<std::uint8_t> alpha) override {
        calls.push_back(alpha ? "opacity " + std::to_string(*alpha) : "opaque");
        return {};
    }
    webview::Result<std::string> current_url() override { return address; }
    webview::Result<std::string> document_url() override { return address; }
    webview::Result<void> navigate(std::string_view url) override {
        calls.push_back("navigate " + std::string(url));
        return {};
    }
    webview::Result<void> run_script(std::string_view script) override {
        calls.push_back("script " + std::string(script));
        return {};
    }
    void set_event_handler(webview::WindowEventHandler handler) override {
        event_handler = std::move(handler);
    }
    void set_permission_handler(webview::PermissionHandler) override {}

private:
    std::string label_;
};

class FakeApplication final : public webview::Application {
public:
    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;
    std::vector<webview::WindowSettings> created;  // every create_window call, failed ones too
    bool fail_window_creation = false;
    std::vector<std::string> opened;  // open_with_default_handler
    std::optional<webview::TraySpec> tray;
    std::optional<int> exit_code;
    std::optional<webview::Image> icon;
    bool tray_is_shown = true;

    FakeWindow& add_window(const std::string& label) {
        return *windows.emplace(label, std::make_unique<FakeWindow>(label)).first->second;
    }

    std::expected<int, std::string> run(std::vector<std::string>) override { return 0; }
    void exit(int code) override { exit_code = code; }
    webview::Result<webview::Window*> create_window(const webview::WindowSettings& settings) override {
        created.push_back(settings);
        if (fail_window_creation || windows.contains(settings.label))
            return std::unexpected(webview::Error{"refused by the test"});
        return &add_window(settings.label);
    }
    webview::Window* find_window(std::string_view label) override {
        auto found = windows.find(label);
        return found == windows.end() ? nullptr : found->second.get();
    }
    webview::Result<void> create_tray(const webview::TraySpec& tray_spec) override {
        tray = tray_spec;
        return {};
    }
    bool tray_shown() const override { return tray_is_shown; }
    std::string_view app_origin() const override { return "vantrel-app://localhost"; }
    bool ask_yes_no(webview::Window*, std::string_view, std::string_view) override { return false; }
    std::optional<webview::Image> default_window_icon() const override { return icon; }
    webview::Result<void> open_with_default_handler(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    void post(std::function<void()> task) override { task(); }
};

}  // namespace vantrel::test
