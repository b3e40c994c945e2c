#include "webview/gtk/launcher_entry.hpp"

#include <utility>

namespace vantrel::webview::gtk {

namespace {

constexpr const char* INTERFACE = "com.canonical.Unity.LauncherEntry";

// An object path of our own; docks listen to the signal from any path and go by the URI in it.
std::string object_path_for(const std::string& desktop_entry) {
    std::string path = "/com/canonical/unity/launcherentry/";
    for (unsigned char c : desktop_entry) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        path += plain ? static_cast<char>(c) : '_';
    }
    return path;
}

}  // namespace

LauncherEntry::LauncherEntry(std::string desktop_entry)
    : application_uri_("application://" + desktop_entry), object_path_(object_path_for(desktop_entry)) {}

LauncherEntry::~LauncherEntry() = default;

Result<void> LauncherEntry::publish(std::int64_t count) {
    if (!connection_) {
        GError* error = nullptr;
        connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!connection_) {
            Error failure{std::string("no session bus for the launcher badge: ") +
                          (error ? error->message : "unknown error")};
            g_clear_error(&error);
            return std::unexpected(std::move(failure));
        }
    }
    const bool visible = count > 0;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(visible ? count : 0));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(visible));
    GError* error = nullptr;
    // A broadcast: every dock on the bus hears it, none has to be known.
    if (!g_dbus_connection_emit_signal(connection_.get(), nullptr, object_path_.c_str(), INTERFACE, "Update",
                                       g_variant_new("(sa{sv})", application_uri_.c_str(), &properties),
                                       &error)) {
        Error failure{std::string("the launcher badge could not be sent: ") +
                      (error ? error->message : "unknown error")};
        g_clear_error(&error);
        return std::unexpected(std::move(failure));
    }
    return {};
}

}  // namespace vantrel::webview::gtk
