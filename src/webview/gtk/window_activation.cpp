#include "webview/gtk/window_activation.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdlib>
#include <string_view>

namespace vantrel::webview::gtk {

namespace {

constexpr const char* TOKEN_VARIABLE = "XDG_ACTIVATION_TOKEN";
constexpr const char* TOKEN_KEY = "activation-token";
constexpr const char* STARTUP_ID_KEY = "desktop-startup-id";

bool is_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    (void)display;
    return false;
#endif
}

bool usable(const char* text) {
    return text && *text && g_utf8_validate(text, -1, nullptr);
}

// A startup id ends in "_TIME" and the X server time of the user's action, when it has one.
guint32 x11_time_of(std::string_view startup_id) {
    const auto at = startup_id.rfind("_TIME");
    if (at == std::string_view::npos) return GDK_CURRENT_TIME;
    const std::string digits(startup_id.substr(at + 5));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return GDK_CURRENT_TIME;
    return static_cast<guint32>(std::strtoul(digits.c_str(), nullptr, 10));
}

}  // namespace

}  // namespace vantrel::webview::gtk

// ---- The application type ----------------------------------------------------------------------

extern "C" {

struct VantrelShellApplication {
    GtkApplication parent_instance;
};

struct VantrelShellApplicationClass {
    GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(VantrelShellApplication, vantrel_shell_application, GTK_TYPE_APPLICATION)

// Runs in the later launch: GTK adds the startup id, we add the activation token unless this GTK
// already did.
static void vantrel_shell_application_add_platform_data(GApplication* application, GVariantBuilder* builder) {
    GVariantBuilder inherited;
    g_variant_builder_init(&inherited, G_VARIANT_TYPE_VARDICT);
    G_APPLICATION_CLASS(vantrel_shell_application_parent_class)->add_platform_data(application, &inherited);
    GVariant* entries = g_variant_ref_sink(g_variant_builder_end(&inherited));
    bool has_token = false;
    GVariantIter iter;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, entries);
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        has_token = has_token || std::string_view(key) == vantrel::webview::gtk::TOKEN_KEY;
        g_variant_builder_add(builder, "{sv}", key, value);
        g_variant_unref(value);
    }
    g_variant_unref(entries);
    const gchar* token = g_getenv(vantrel::webview::gtk::TOKEN_VARIABLE);
    if (!has_token && vantrel::webview::gtk::usable(token))
        g_variant_builder_add(builder, "{sv}", vantrel::webview::gtk::TOKEN_KEY, g_variant_new_string(token));
}

// GApplication's own handling takes options out of the command line ("--gapplication-service"
// would make a D-Bus service that opens no window). It parses nothing here: g_application_run
// hands the whole command line to this shell, or to the one already running.
static gboolean vantrel_shell_application_local_command_line(GApplication*, gchar***, int*) {
    return FALSE;
}

static void vantrel_shell_application_class_init(VantrelShellApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->add_platform_data = vantrel_shell_application_add_platform_data;
    G_APPLICATION_CLASS(klass)->local_command_line = vantrel_shell_application_local_command_line;
}

static void vantrel_shell_application_init(VantrelShellApplication*) {}

}  // extern "C"

namespace vantrel::webview::gtk {

GtkApplication* new_shell_gtk_application(const char* application_id, GApplicationFlags flags) {
    return GTK_APPLICATION(g_object_new(vantrel_shell_application_get_type(), "application-id",
                                        application_id, "flags", flags, nullptr));
}

std::optional<std::string> activation_from_platform_data(GVariant* platform_data, GdkDisplay* display) {
    if (!platform_data || !g_variant_is_of_type(platform_data, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
    // Wayland takes the activation token, and a startup id as one where that is all a launcher
    // gave; X11 knows only startup ids.
    for (const char* key : {TOKEN_KEY, STARTUP_ID_KEY}) {
        if (key == TOKEN_KEY && !is_wayland(display)) continue;
        const gchar* value = nullptr;
        if (g_variant_lookup(platform_data, key, "&s", &value) && usable(value)) return std::string(value);
    }
    return std::nullopt;
}

void adopt_launch_activation_token(GdkDisplay* display) {
    const gchar* token = g_getenv(TOKEN_VARIABLE);
    if (!token) return;
    const std::string taken = usable(token) ? token : "";
    g_unsetenv(TOKEN_VARIABLE);
#ifdef GDK_WINDOWING_WAYLAND
    if (!taken.empty() && is_wayland(display))
        gdk_wayland_display_set_startup_notification_id(display, taken.c_str());
#else
    (void)display;
#endif
}

void present_window(GtkWindow* window, const std::optional<std::string>& activation) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
    if (is_wayland(display)) {
        // GTK activates the window with the display's startup id on its next focus request and
        // then forgets the id; without one it asks the compositor for a token itself.
        if (activation) gdk_wayland_display_set_startup_notification_id(display, activation->c_str());
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
        return;
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (activation && GDK_IS_X11_DISPLAY(display)) {
        // Ends the launch's startup notification, and its time counts as the user's last action.
        gtk_window_set_startup_id(window, activation->c_str());
        gtk_window_present_with_time(window, x11_time_of(*activation));
        return;
    }
#endif
    // No proof of user action: X11 takes the time of the last event the display saw.
    gtk_window_present_with_time(window, GDK_CURRENT_TIME);
}

}  // namespace vantrel::webview::gtk
