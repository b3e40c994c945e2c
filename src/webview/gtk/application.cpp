#include "webview/gtk/gtk_application.hpp"

#include "webview/gtk/application_actions.hpp"
#include "webview/gtk/builtin_pages.hpp"
#include "webview/gtk/launcher_entry.hpp"
#include "webview/gtk/plain_window.hpp"
#include "webview/gtk/shell_pages.hpp"
#include "webview/gtk/tray_icon.hpp"
#include "webview/gtk/web_profile.hpp"
#include "webview/gtk/window_activation.hpp"

#include <iostream>

namespace vantrel::webview::gtk {

GtkShellApplication::GtkShellApplication(const ApplicationConfig& config)
    : config_(config),
      application_(new_shell_gtk_application(config.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)) {
    g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);
}

GtkShellApplication::~GtkShellApplication() {
    tray_.reset();
    launcher_entry_.reset();
    plain_windows_.clear();
    windows_.clear();
    g_list_free_full(window_icon_list_, g_object_unref);
}

namespace {

// The sizes that panels, task switchers and title bars pick from.
constexpr int WINDOW_ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

void GtkShellApplication::on_startup(GApplication*, gpointer self) {
    auto* app = static_cast<GtkShellApplication*>(self);
    adopt_launch_activation_token(gdk_display_get_default());
    const auto& png = app->config_.window_icon_png;
    if (png.empty()) return;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const bool decoded = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    // Closing is needed on every path; an unfinished image is no icon.
    if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !decoded) return;
    GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!loaded) return;
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_get_has_alpha(loaded) ? GDK_PIXBUF(g_object_ref(loaded))
                                                                 : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0));
    if (!icon || gdk_pixbuf_get_bits_per_sample(icon.get()) != 8 || gdk_pixbuf_get_n_channels(icon.get()) != 4) return;

    const int width = gdk_pixbuf_get_width(icon.get());
    const int height = gdk_pixbuf_get_height(icon.get());
    const int stride = gdk_pixbuf_get_rowstride(icon.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(icon.get());
    app->window_icon_rgba_.clear();
    app->window_icon_rgba_.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row)
        app->window_icon_rgba_.insert(app->window_icon_rgba_.end(), pixels + row * stride,
                                      pixels + row * stride + width * 4);

    for (int size : WINDOW_ICON_SIZES) {
        if (size > width || size > height) break;
        GdkPixbuf* scaled = size == width && size == height
            ? GDK_PIXBUF(g_object_ref(icon.get()))
            : gdk_pixbuf_scale_simple(icon.get(), size, size, GDK_INTERP_HYPER);
        if (scaled) app->window_icon_list_ = g_list_append(app->window_icon_list_, scaled);
    }
    if (!app->window_icon_list_) app->window_icon_list_ = g_list_append(app->window_icon_list_, g_object_ref(icon.get()));
    app->window_icon_ = std::move(icon);
    gtk_window_set_default_icon_list(app->window_icon_list_);
}

std::optional<Image> GtkShellApplication::default_window_icon() const {
    if (!window_icon_ || window_icon_rgba_.empty()) return std::nullopt;
    return Image{gdk_pixbuf_get_width(window_icon_.get()), gdk_pixbuf_get_height(window_icon_.get()),
                 window_icon_rgba_};
}

Result<void> GtkShellApplication::open_with_default_handler(std::string_view url) {
    // GIO finds the default program for the scheme and starts it directly (no shell); it is
    // reaped by GLib, so nothing lingers.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
        Error failure{error ? error->message : "no program opens this address"};
        g_clear_error(&error);
        return std::unexpected(std::move(failure));
    }
    return {};
}

// The first command line is our own launch: it runs the setup step. Every later one comes from
// a second launch that hands over its arguments and ends with 0.
int GtkShellApplication::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    auto* app = static_cast<GtkShellApplication*>(self);
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);

    if (!app->set_up_) {
        app->set_up_ = true;
        g_application_hold(G_APPLICATION(app->application_.get()));
        if (app->config_.setup) {
            auto result = app->config_.setup(*app);
            if (!result) {
                app->setup_error_ = result.error();
                g_application_quit(G_APPLICATION(app->application_.get()));
            }
        }
        return 0;
    }
    if (app->config_.second_launch) {
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        GVariant* platform_data = g_application_command_line_get_platform_data(command_line);
        ActivationScope activation(*app, activation_from_platform_data(platform_data, gdk_display_get_default()));
        if (platform_data) g_variant_unref(platform_data);
        app->config_.second_launch(*app, std::move(arguments), cwd ? cwd : "");
    }
    return 0;
}

std::expected<int, std::string> GtkShellApplication::run(std::vector<std::string> arguments) {
    // GTK ends the process with code 1 when it cannot open the display, in the middle of the
    // start; asked first, that is the start-up failure it is.
    if (!gtk_init_check(nullptr, nullptr)) {
        const gchar* display = g_getenv("DISPLAY");
        return std::unexpected(std::string("cannot open display: ") + (display ? display : ""));
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_.get()), nullptr, &error)) {
        std::string message = error ? error->message : "the application could not be registered";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    // Asked now: once the loop has ended the application counts as unregistered.
    const bool remote = g_application_get_is_remote(G_APPLICATION(application_.get()));
    int status = g_application_run(G_APPLICATION(application_.get()), static_cast<int>(arguments.size()), argv.data());
    if (!setup_error_.empty()) return std::unexpected(setup_error_);
    // A second launch ends here with the running shell's answer.
    if (remote) return status;
    return exit_code_;
}

void GtkShellApplication::exit(int code) {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(application_.get()));
}

WebKitWebContext* GtkShellApplication::web_context() {
    if (!web_context_) {
        web_context_ = new_web_profile_context(config_.application_id);
        webkit_web_context_register_uri_scheme(web_context_.get(), std::string(APP_SCHEME).c_str(), serve_app_scheme,
                                               this, nullptr);
        shell_pages_ = std::make_unique<ShellPages>(web_context_.get());
    }
    return web_context_.get();
}

ShellPages& GtkShellApplication::shell_pages() {
    web_context();
    return *shell_pages_;
}

void GtkShellApplication::serve_app_scheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkShellApplication*>(self);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto page = serve_builtin_page(app->config_.pages, path ? path : "");
    if (!page) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in page %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    gsize size = page->body.size();
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(g_memdup2(page->body.data(), size), static_cast<gssize>(size), g_free));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), (page->mime_type + "; charset=utf-8").c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", page->content_security_policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Result<Window*> GtkShellApplication::create_window(const WindowSettings& settings) {
    if (windows_.contains(settings.label))
        return std::unexpected(Error{"a window labelled " + settings.label + " exists already"});
    if (settings.page_commands || settings.initialization_script)
        if (auto served = shell_pages().available(); !served) return std::unexpected(served.error());
    auto window = std::make_unique<GtkShellWindow>(*this, settings);
    Window* created = window.get();
    gtk_application_add_window(application_.get(), window->gtk_window());
    windows_.emplace(settings.label, std::move(window));
    return created;
}

Window* GtkShellApplication::find_window(std::string_view label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

void GtkShellApplication::forget_window(GtkShellWindow* window) {
    std::erase_if(windows_, [window](const auto& entry) {
        if (entry.second.get() != window) return false;
        // The toolkit destroyed the window already; only our record goes.
        return true;
    });
}

void GtkShellApplication::set_tray_shown(bool shown) {
    tray_shown_ = shown;
    if (shown) return;
    // The last panel went: what it would have brought back is put where the user can find it.
    for (auto& [label, window] : windows_)
        if (window->hidden()) window->show_minimized();
}

WebKitWebView* GtkShellApplication::open_plain_window(WebKitWebView* opener) {
    plain_windows_.push_back(std::make_unique<PlainWindow>(*this, opener));
    return plain_windows_.back()->request_view();
}

void GtkShellApplication::forget_plain_window(PlainWindow* window) {
    std::erase_if(plain_windows_, [window](const auto& entry) { return entry.get() == window; });
}

LauncherEntry& GtkShellApplication::launcher_entry() {
    // The desktop ties our windows to the entry named like the program (the Wayland app id, the
    // X11 window class), so the dock looks for that entry's URI.
    if (!launcher_entry_) {
        const gchar* program = g_get_prgname();
        launcher_entry_ = std::make_unique<LauncherEntry>(std::string(program ? program : "vantrel") + ".desktop");
    }
    return *launcher_entry_;
}

ActivationScope::ActivationScope(GtkShellApplication& app, std::optional<std::string> activation) : app_(app) {
    app_.activation_ = std::move(activation);
}

ActivationScope::~ActivationScope() { app_.activation_.reset(); }

Result<void> GtkShellApplication::create_tray(const TraySpec& tray_spec) {
    auto tray = TrayIcon::create(tray_spec, *this);
    if (!tray) return std::unexpected(Error{tray.error()});
    tray_ = std::move(*tray);
    add_tray_item_actions(G_APPLICATION(application_.get()), tray_spec);
    return {};
}

std::string_view GtkShellApplication::app_origin() const { return APP_ORIGIN; }

bool GtkShellApplication::ask_yes_no(Window* owner, std::string_view text, std::string_view caption) {
    GtkWindow* parent = owner ? static_cast<GtkShellWindow*>(owner)->gtk_window() : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
    gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return answer == GTK_RESPONSE_YES;
}

void GtkShellApplication::post(std::function<void()> task) {
    // Always later, also when called on the UI thread: a caller never re-enters itself.
    auto* heap_task = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap_task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vantrel::webview::gtk

extern "C" __attribute__((visibility("default"))) vantrel::webview::Application*
vantrel_webview_create_application(const vantrel::webview::ApplicationConfig* config, int abi_version) {
    if (config == nullptr || abi_version != vantrel::webview::ABI_VERSION) {
        std::cerr << "libvantrel-gtk.so: built for window seam version " << vantrel::webview::ABI_VERSION
                  << ", asked for " << abi_version << "\n";
        return nullptr;
    }
    return new vantrel::webview::gtk::GtkShellApplication(*config);
}
