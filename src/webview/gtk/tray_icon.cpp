// (being written)
#include "webview/gtk/tray_icon.hpp"
namespace vantrel::webview::gtk {
std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(const TraySpec&) {
    return std::unexpected(std::string("the tray icon is not available yet"));
}
}
