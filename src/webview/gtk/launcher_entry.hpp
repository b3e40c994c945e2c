// The count that docks show on the application's launcher (KDE's task manager, Dash to Dock,
// Plank): the launcher-entry API, a signal on the session bus that names the application by its
// desktop entry.
#pragma once

#include "webview/gtk/gobject_ptr.hpp"
#include "webview/webview.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel::webview::gtk {

class LauncherEntry {
public:
    // `desktop_entry` is the entry's file name, "vantrel.desktop".
    explicit LauncherEntry(std::string desktop_entry);
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // Shows `count` beside the launcher; 0 or less hides it. UI thread only.
    Result<void> publish(std::int64_t count);

    const std::string& application_uri() const { return application_uri_; }

private:
    std::string application_uri_;  // "application://vantrel.desktop"
    std::string object_path_;
    GObjectPtr<GDBusConnection> connection_;
};

}  // namespace vantrel::webview::gtk
