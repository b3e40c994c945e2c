// The tray's items as actions of the application on the session bus: GApplication serves them at
// its object path (org.freedesktop.Application's ActivateAction, org.gtk.Actions), so the desktop
// entry's actions reach the running shell from a dock or a dash, whether or not a panel shows the
// tray icon.
#pragma once

#include "webview/webview.hpp"

#include <gio/gio.h>

namespace vantrel::webview::gtk {

// Adds one action per tray item, named by the item's identifier; activating it does what choosing
// the item does. UI thread.
void add_tray_item_actions(GApplication* application, const TraySpec& tray_spec);

}  // namespace vantrel::webview::gtk
