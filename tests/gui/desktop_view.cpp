// GoogleTest goes before the X11 headers, whose macros (None, Success) clash with its names.
#include <gtest/gtest.h>

#include "gui/desktop_view.hpp"

#include "support/temp_folder.hpp"
#include "webview/gtk/gtk_application.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace vantrel::test {

namespace {

// Every window in these tests comes from the GTK application, so the downcast reaches its GTK
// window.
GtkWindow* gtk_of(webview::Window& window) {
    return static_cast<webview::gtk::GtkShellWindow&>(window).gtk_window();
}

// ---- X11 ---------------------------------------------------------------------------------------

Display* x_display() {
    // Only meaningful when GDK runs on X11; the Wayland paths below never call it.
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

::Window xid_of(webview::Window& window) {
    // A window not yet realized has no GdkWindow, and 0 stands for "no X window" then.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_of(window)));
    return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

// The length is counted in 32-bit units, so 1 << 24 asks for the whole property in one call. The
// result is nothing when the call fails, the property is unset, or its format is not 32.
std::optional<std::vector<unsigned long>> property32(::Window xid, const char* name, Atom type) {
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_display(), xid, XInternAtom(x_display(), name, False), 0, 1 << 24, False, type,
                           &actual_type, &actual_format, &count, &remaining, &data) != Success)
        return std::nullopt;
    std::optional<std::vector<unsigned long>> values;
    if (data && actual_format == 32) {
        // Xlib hands format-32 data back as C longs, which are wider than 32 bits on 64-bit
        // systems, so each value is masked down to its low 32 bits.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        values.emplace();
        for (unsigned long i = 0; i < count; ++i) values->push_back(longs[i] & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return values;
}

// Names the atoms in _NET_WM_STATE, such as "_NET_WM_STATE_HIDDEN"; the set is empty when the
// property is unset.
std::set<std::string> x11_state(webview::Window& window) {
    std::set<std::string> names;
    if (auto atoms = property32(xid_of(window), "_NET_WM_STATE", XA_ATOM)) {
        for (unsigned long atom : *atoms) {
            char* name = XGetAtomName(x_display(), atom);
            if (name) names.insert(name);
            XFree(name);
        }
    }
    return names;
}

// ---- Wayland: the compositor's scene graph -------------------------------------------------------

struct View {
    // PID and title identify the window; the placement comes from the "position" line that
    // follows.
    int pid = 0;
    std::string title;
    Placement placement;
};

std::string command_output(const std::string& command) {
    // `pclose` is the deleter, so the pipe is closed and the child reaped on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    // A command that cannot be started gives empty output, which parses to no views.
    if (!pipe) return output;
    char buffer[4096];
    // Reads in chunks until end of file, so output of any length is kept whole.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
    return output;
}

// The toplevels that the compositor draws, from lines such as
//   View 0 (role xdg_toplevel, PID 17689, surface ID 14, top-level window 'Vantrel Beta' of vantrel, 0x…):
//       position: (0, 0) -> (1440, 900)
std::vector<View> drawn_toplevels() {
    // Each "View" line opens a candidate view, and the next "position" line completes it. A view
    // only reaches the result once both lines have parsed.
    std::vector<View> views;
    std::istringstream lines(command_output("weston-debug scene-graph 2>/dev/null"));
    std::optional<View> current;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("View ") != std::string::npos) {
            // A new "View" line discards a candidate whose position never came.
            current.reset();
            const auto role = line.find("role xdg_toplevel, PID ");
            const auto title = line.find("top-level window '");
            if (role == std::string::npos || title == std::string::npos) continue;
            View view;
            // 23 is the length of "role xdg_toplevel, PID ", so atoi starts at the first digit.
            // Views of other roles were skipped just above.
            view.pid = std::atoi(line.c_str() + role + 23);
            // 18 is the length of "top-level window '". The title ends at the last "' of ", so a
            // title that itself contains quotes is kept whole.
            const auto start = title + 18;
            const auto end = line.rfind("' of ");
            if (end == std::string::npos || end < start) continue;
            view.title = line.substr(start, end - start);
            current = view;
        } else if (current && line.find("position: (") != std::string::npos) {
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            if (std::sscanf(line.c_str() + line.find("position: ("), "position: (%d, %d) -> (%d, %d)", &x1,
                            &y1, &x2, &y2) == 4) {
                // The scene graph gives two corners and Placement wants a size: (0, 0) -> (1440,
                // 900) becomes x 0, y 0, width 1440, height 900.
                current->placement = Placement{x1, y1, x2 - x1, y2 - y1};
                views.push_back(*current);
            }
            // A position line that fails to parse also drops the candidate, so a later position
            // line cannot attach to it.
            current.reset();
        }
    }
    return views;
}

// Matches on this process's PID and the GTK title; the first matching view wins, so two windows of
// the test sharing a title are not told apart.
std::optional<View> drawn_view_of(webview::Window& window) {
    const char* title = gtk_window_get_title(gtk_of(window));
    for (auto& view : drawn_toplevels())
        if (view.pid == static_cast<int>(getpid()) && title && view.title == title) return view;
    return std::nullopt;
}

}  // namespace

// Set by the test session's launcher; any value but "wayland", or none, selects the X11 paths.
bool on_wayland() {
    const char* session = std::getenv("VANTREL_SESSION");
    return session && std::string(session) == "wayland";
}

bool is_shown(webview::Window& window) {
    if (on_wayland()) return drawn_view_of(window).has_value();
    XWindowAttributes attributes{};
    // IsViewable needs the window and all its ancestors mapped; a window that is only unmapped or
    // hidden reads as not shown.
    return XGetWindowAttributes(x_display(), xid_of(window), &attributes) &&
           attributes.map_state == IsViewable;
}

bool is_maximized(webview::Window& window) {
    if (on_wayland()) {
        // The compositor said so in its last configure, and draws the window over the output.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_of(window)));
        auto view = drawn_view_of(window);
        // Both checks must agree: the toolkit's state flag and a drawn view at exactly 0, 0 and
        // 1440 by 900. No drawn view, or any other offset or size, reads as not maximized.
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) && view &&
               view->placement.x == 0 && view->placement.y == 0 && view->placement.width == 1440 &&
               view->placement.height == 900;
    }
    auto state = x11_state(window);
    // Only both axes count; a window maximized in one direction alone is not maximized here.
    return state.contains("_NET_WM_STATE_MAXIMIZED_VERT") && state.contains("_NET_WM_STATE_MAXIMIZED_HORZ");
}

bool is_minimized(webview::Window& window) {
    if (on_wayland())
        return gtk_widget_get_mapped(GTK_WIDGET(gtk_of(window))) && !drawn_view_of(window).has_value();
    return x11_state(window).contains("_NET_WM_STATE_HIDDEN");
}

std::optional<Placement> placement_of(webview::Window& window) {
    if (on_wayland()) {
        auto view = drawn_view_of(window);
        if (!view) return std::nullopt;
        return view->placement;
    }
    const ::Window xid = xid_of(window);
    XWindowAttributes attributes{};
    if (!xid || !XGetWindowAttributes(x_display(), xid, &attributes)) return std::nullopt;
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    // Finds the client area's top-left corner in root-window coordinates, whoever the parent frame
    // is.
    XTranslateCoordinates(x_display(), xid, DefaultRootWindow(x_display()), 0, 0, &root_x, &root_y, &child);
    auto extents = property32(xid, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // EWMH orders _NET_FRAME_EXTENTS as left, right, top, bottom, so indexes 0 and 2 give left and
    // top. Without the property, both are 0.
    const int left = extents && extents->size() == 4 ? static_cast<int>((*extents)[0]) : 0;
    const int top = extents && extents->size() == 4 ? static_cast<int>((*extents)[2]) : 0;
    // The position is the frame's outer corner, but the size is the client area's. For example, a
    // client at (110, 130) with extents 10, 10, 30, 10 gives (100, 100).
    return Placement{root_x - left, root_y - top, attributes.width, attributes.height};
}

std::optional<std::vector<unsigned long>> x11_property32(webview::Window& window, const char* name,
                                                         unsigned long type) {
    return property32(xid_of(window), name, type);
}

std::optional<std::array<int, 3>> screen_pixel(int x, int y) {
    TempFolder folder;
    // The screenshooter writes "wayland-screenshot-<time>.png" into its working folder.
    if (std::system(
            ("cd '" + folder.path().string() + "' && weston-screenshooter >/dev/null 2>&1").c_str()) != 0)
        return std::nullopt;
    // The fresh folder holds only the screenshot, so the first entry is taken; the loop returns on
    // it whether it loads or not.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        GError* error = nullptr;
        webview::gtk::GObjectPtr<GdkPixbuf> shot(gdk_pixbuf_new_from_file(entry.path().c_str(), &error));
        g_clear_error(&error);
        if (!shot || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(shot.get()) ||
            y >= gdk_pixbuf_get_height(shot.get()))
            return std::nullopt;
        // Rows are rowstride bytes apart and pixels n_channels bytes apart. For example, with
        // rowstride 400 and 3 channels, (2, 1) is at byte 406.
        const guchar* pixel = gdk_pixbuf_read_pixels(shot.get()) + y * gdk_pixbuf_get_rowstride(shot.get()) +
                              x * gdk_pixbuf_get_n_channels(shot.get());
        return std::array<int, 3>{pixel[0], pixel[1], pixel[2]};
    }
    return std::nullopt;
}

}  // namespace vantrel::test
