// The tray icon: a StatusNotifierItem on the session bus with its menu over dbusmenu.
#pragma once

#include "webview/webview.hpp"

#include <expected>
#include <memory>
#include <string>

namespace vantrel::webview::gtk {

class TrayIcon {
public:
    static std::expected<std::unique_ptr<TrayIcon>, std::string> create(const TraySpec& tray_spec);
    virtual ~TrayIcon() = default;
};

}  // namespace vantrel::webview::gtk
