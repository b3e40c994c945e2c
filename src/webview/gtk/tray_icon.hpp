// The tray icon: a StatusNotifierItem on the session bus with its menu over dbusmenu.
#pragma once

#include "webview/webview.hpp"

#include <expected>
#include <memory>
#include <string>

namespace vantrel::webview::gtk {

class GtkShellApplication;

class TrayIcon {
public:
    // The host's activation tokens go to `app` for the window that a click brings forward.
    static std::expected<std::unique_ptr<TrayIcon>, std::string> create(const TraySpec& tray_spec,
                                                                        GtkShellApplication& app);
    virtual ~TrayIcon() = default;
};

}  // namespace vantrel::webview::gtk
