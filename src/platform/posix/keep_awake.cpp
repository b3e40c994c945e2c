// Keeping the machine awake on Linux: a "sleep" inhibitor lock from logind, held as the file
// descriptor it hands out, for as long as the watched process lives. The D-Bus client (GIO) is
// loaded here at run time and nowhere else, so that the other utility operations start without
// it. Where no logind answers there is nothing to hold, and the wait still happens.
#include "platform/platform.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <dlfcn.h>
#include <poll.h>

#include <cerrno>
#include <string>

namespace vantrel::platform {

namespace {

constexpr int INHIBIT_CALL_TIMEOUT_MS = 5000;

std::error_code system_error(int value) {
    return {value, std::system_category()};
}

// The few GIO functions this file calls, looked up in the library loaded at run time.
struct Gio {
    decltype(&g_bus_get_sync) bus_get_sync;
    decltype(&g_dbus_connection_set_exit_on_close) set_exit_on_close;
    decltype(&g_dbus_connection_call_with_unix_fd_list_sync) call_with_unix_fd_list_sync;
    decltype(&g_variant_new) variant_new;
    decltype(&g_variant_get) variant_get;
    decltype(&g_variant_unref) variant_unref;
    decltype(&g_unix_fd_list_get) unix_fd_list_get;
    decltype(&g_object_unref) object_unref;
    decltype(&g_error_free) error_free;
};

template <typename Function>
bool find_symbol(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::expected<Gio, std::error_code> load_gio() {
    // Kept loaded for the life of the process: GLib does not support being unloaded.
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected(system_error(ELIBACC));
    Gio gio{};
    bool found = find_symbol(library, "g_bus_get_sync", gio.bus_get_sync) &&
                 find_symbol(library, "g_dbus_connection_set_exit_on_close", gio.set_exit_on_close) &&
                 find_symbol(library, "g_dbus_connection_call_with_unix_fd_list_sync",
                             gio.call_with_unix_fd_list_sync) &&
                 find_symbol(library, "g_variant_new", gio.variant_new) &&
                 find_symbol(library, "g_variant_get", gio.variant_get) &&
                 find_symbol(library, "g_variant_unref", gio.variant_unref) &&
                 find_symbol(library, "g_unix_fd_list_get", gio.unix_fd_list_get) &&
                 find_symbol(library, "g_object_unref", gio.object_unref) &&
                 find_symbol(library, "g_error_free", gio.error_free);
    if (!found) return std::unexpected(system_error(ELIBBAD));
    return gio;
}

// Owners of the GLib objects met on the way, so that every path lets go of them.
struct ErrorRef {
    const Gio& gio;
    GError* error = nullptr;
    ~ErrorRef() {
        if (error != nullptr) gio.error_free(error);
    }
};

struct ObjectRef {
    const Gio& gio;
    gpointer object = nullptr;
    ~ObjectRef() {
        if (object != nullptr) gio.object_unref(object);
    }
};

struct VariantRef {
    const Gio& gio;
    GVariant* variant = nullptr;
    ~VariantRef() {
        if (variant != nullptr) gio.variant_unref(variant);
    }
};

// Asks logind on the system bus for a blocking sleep inhibitor; the lock lasts as long as the
// returned descriptor stays open.
std::expected<OwnedFile, std::error_code> take_sleep_inhibitor(const std::string& why) {
    auto gio = load_gio();
    if (!gio) return std::unexpected(gio.error());

    ErrorRef error{*gio};
    ObjectRef bus{*gio, gio->bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error.error)};
    if (bus.object == nullptr) return std::unexpected(system_error(ECONNREFUSED));
    auto* connection = static_cast<GDBusConnection*>(bus.object);
    // A bus that goes away must not end the wait: by default GLib would raise SIGTERM then.
    gio->set_exit_on_close(connection, FALSE);

    ObjectRef fd_list{*gio};
    GUnixFDList* returned_fds = nullptr;
    VariantRef reply{*gio, gio->call_with_unix_fd_list_sync(
                               connection, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit",
                               gio->variant_new("(ssss)", "sleep", "Vantrel", why.c_str(), "block"),
                               reinterpret_cast<const GVariantType*>("(h)"), G_DBUS_CALL_FLAGS_NONE,
                               INHIBIT_CALL_TIMEOUT_MS, nullptr, &returned_fds, nullptr, &error.error)};
    fd_list.object = returned_fds;
    if (reply.variant == nullptr) return std::unexpected(system_error(EHOSTUNREACH));
    if (returned_fds == nullptr) return std::unexpected(system_error(EBADMSG));
    gint32 index = -1;
    gio->variant_get(reply.variant, "(h)", &index);
    // The list keeps its own copy; this one is ours and closes with the returned owner.
    OwnedFile inhibitor(gio->unix_fd_list_get(returned_fds, index, &error.error));
    if (!inhibitor) return std::unexpected(system_error(EBADMSG));
    return inhibitor;
}

}  // namespace

std::error_code keep_awake_while_running(const ProcessHandle& process) {
    auto inhibitor = take_sleep_inhibitor("Vantrel is working for process " + std::to_string(process.id()));
    // Without an inhibitor the machine may sleep, but the caller still relies on the wait.
    pollfd watched{process.descriptor(), POLLIN, 0};
    for (;;) {
        int ready = ::poll(&watched, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return system_error(errno);
        if (watched.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) break;
    }
    if (watched.revents & POLLNVAL) return system_error(EBADF);
    return {};
}

}  // namespace vantrel::platform
