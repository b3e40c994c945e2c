// Bringing a window forward when the request did not come from an input event of its own (a
// second launch, a tray click): desktops only let a window take the focus with the proof of user
// action that came with the request, an xdg-activation token on Wayland or a startup id (with its
// time) on X11.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace vantrel::webview::gtk {

// The GtkApplication of the shell. A later launch of it also hands over the activation token
// that it was started with (XDG_ACTIVATION_TOKEN), which this GTK does not send by itself.
GtkApplication* new_shell_gtk_application(const char* application_id, GApplicationFlags flags);

// The proof of user action in a later launch's platform data, in the form this display uses;
// nothing when it carries none.
std::optional<std::string> activation_from_platform_data(GVariant* platform_data, GdkDisplay* display);

// Our own launch's activation token, taken out of the environment so that no child inherits it,
// and handed to the display for the first window it shows (Wayland).
void adopt_launch_activation_token(GdkDisplay* display);

// Raises and focuses the window with the activation, or as far as the display allows without.
void present_window(GtkWindow* window, const std::optional<std::string>& activation);

}  // namespace vantrel::webview::gtk
