// The tray icon as a StatusNotifierItem: an object on the session bus that panels find through
// org.kde.StatusNotifierWatcher, with its menu served over com.canonical.dbusmenu. A left click
// reaches us as Activate; the panel opens the menu itself on a right click. A host on Wayland
// first hands over an activation token (ProvideXdgActivationToken), with which the window that
// the click brings forward may take the focus.
//
// Whether any panel shows the icon is followed as well: the item counts as shown while a watcher
// has taken it and says that a host (a panel that draws items) is registered with it. Stock
// GNOME runs none, and panels come and go.
#include "webview/gtk/tray_icon.hpp"

#include "webview/gtk/gtk_application.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::webview::gtk {

namespace {

// Also the prefix of the bus name built in start(): the first item of process 1234 asks for
// org.kde.StatusNotifierItem-1234-1.
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_OBJECT_PATH = "/StatusNotifierItem";
// The dbusmenu server exports the menu here, and the Menu property hands panels the same path, so
// the two must stay equal.
constexpr const char* MENU_OBJECT_PATH = "/StatusNotifierItem/Menu";
// Serves both as the bus name that start() watches and as the interface name for calls to the
// watcher and for its signals.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_OBJECT_PATH = "/StatusNotifierWatcher";

// The icon sizes offered to panels; each host picks the one nearest to its own.
constexpr int TRAY_ICON_SIZES[] = {16, 22, 24, 32, 48, 64};

// start() registers only interfaces[0], so this single interface must come first. Each property
// listed must be answered by on_get_property, which otherwise returns an unknown-property error.
// ContextMenu, SecondaryActivate and Scroll reach on_method_call like Activate does.
constexpr const char* ITEM_INTROSPECTION = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Tolerates null, so a VariantPtr can hold the null reply of a failed call and still be destroyed.
struct VariantDeleter {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

struct NodeInfoDeleter {
    void operator()(GDBusNodeInfo* info) const {
        if (info) g_dbus_node_info_unref(info);
    }
};

// The answer to one of our calls to the watcher, empty for an error; nothing at all when the call
// was cancelled: the watcher went, or the item did, and the item may be gone with it.
std::optional<VariantPtr> watcher_reply(GObject* connection, GAsyncResult* result) {
    // A failed call leaves reply null, and the error tells cancellation apart from other failures.
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error));
    // Read before the error is cleared. On success error is null, so g_error_matches gives FALSE
    // and a good reply is not mistaken for a cancellation.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled) return std::nullopt;
    return reply;
}

// Gives the message and frees the error in one step, so each failing return in start() reports and
// does not leak. The fallback covers a failure that set no error.
std::string take_error(GError*& error, const char* fallback) {
    std::string message = error ? error->message : fallback;
    g_clear_error(&error);
    return message;
}

// a(iiay): each size as width, height and ARGB32 pixels in network byte order.
VariantPtr icon_pixmaps(const std::optional<Image>& icon) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // The buffer must hold width*height*4 bytes; a 32x32 icon needs 4096. Without an icon, or with
    // a short buffer, the result is an empty array and panels get no pixmap.
    if (icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() >= static_cast<std::size_t>(icon->width) * icon->height * 4) {
        // The pixbuf wraps icon->rgba in place with no destroy function, so it is only valid while
        // `icon` lives, which is within this call.
        GObjectPtr<GdkPixbuf> source(gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                              icon->width, icon->height, icon->width * 4,
                                                              nullptr, nullptr));
        for (int size : TRAY_ICON_SIZES) {
            // The sizes ascend, so the loop stops at the first one larger than the icon. A 40x40
            // icon yields 16, 22, 24 and 32; 48 ends the loop. Icons are never scaled up.
            if (size > icon->width || size > icon->height) break;
            // Each output is square, so a non-square source is stretched to size by size.
            GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(source.get(), size, size, GDK_INTERP_HYPER));
            if (!scaled) continue;
            // A row may be padded beyond size*4 bytes, so rows are addressed through the stride
            // and not packed.
            const int stride = gdk_pixbuf_get_rowstride(scaled.get());
            const guint8* pixels = gdk_pixbuf_read_pixels(scaled.get());
            std::vector<guint8> argb;
            argb.reserve(static_cast<std::size_t>(size) * size * 4);
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const guint8* rgba = pixels + y * stride + x * 4;
                    // R,G,B,A becomes A,R,G,B, which is ARGB32 written most significant byte
                    // first.
                    argb.insert(argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
                }
            }
            // g_variant_new_fixed_array copies the bytes, so argb may go out of scope. The
            // floating result is taken over by the builder through "@ay".
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&pixmaps, "(ii@ay)", size, size, bytes);
        }
        // When either side is below 16, the loop added nothing, because its first size already
        // broke it. A 12x12 icon, or a 20x10 one, is then offered as a single entry of its own
        // size.
        if (icon->width < TRAY_ICON_SIZES[0] || icon->height < TRAY_ICON_SIZES[0]) {
            // Smaller than every usual size: offered as it is.
            std::vector<guint8> argb;
            for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4)
                argb.insert(argb.end(),
                            {icon->rgba[i + 3], icon->rgba[i], icon->rgba[i + 1], icon->rgba[i + 2]});
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&pixmaps, "(ii@ay)", icon->width, icon->height, bytes);
        }
    }
    // The floating result is sunk into a real reference. pixmaps_ can then hand out a new
    // reference on each IconPixmap read.
    return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&pixmaps)));
}

// `this` is the user data of the object registration, the name watch, the watcher signal
// subscription and the async calls. The destructor undoes each of them. Pending calls are
// cancelled through watcher_calls_, so their callbacks return before touching the item.
class StatusNotifierItem final : public TrayIcon {
public:
    // spec_ is a TraySpec member, so the spec is copied and the caller's may go away.
    StatusNotifierItem(const TraySpec& tray_spec, GtkShellApplication& app) : spec_(tray_spec), app_(app) {}
    ~StatusNotifierItem() override;

    // Must succeed before the item is used; create() drops the item when it fails.
    std::expected<void, std::string> start();

private:
    // The GLib callbacks are static; `self` carries the StatusNotifierItem.
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                               gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_registered(GObject* connection, GAsyncResult* result, gpointer self);
    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant*, gpointer self);
    static void on_host_answer(GObject* connection, GAsyncResult* result, gpointer self);
    static void on_item_activated(DbusmenuMenuitem*, guint, gpointer data);

    std::expected<void, std::string> build_menu();
    // Lets go of the watcher that ran: its answers still on their way are dropped.
    void forget_watcher();
    void ask_whether_a_host_is_registered();
    // Tells the application whenever the icon comes into sight or leaves it.
    void report_shown();

    TraySpec spec_;
    GtkShellApplication& app_;
    // The token the host handed over for the click that follows it.
    std::optional<std::string> activation_token_;
    VariantPtr pixmaps_;
    std::string bus_name_;
    GObjectPtr<GDBusConnection> connection_;
    // Zero until the object is exported; the destructor unregisters only a nonzero id.
    guint object_id_ = 0;
    guint watch_id_ = 0;
    // Set only after RequestName made us primary owner, so the destructor releases only a name we
    // hold.
    bool owns_name_ = false;
    // The watcher that runs now (its unique name), our calls to it, and its signals.
    std::string watcher_owner_;
    GObjectPtr<GCancellable> watcher_calls_;
    guint watcher_signals_ = 0;
    // Both flags are cleared by forget_watcher. The icon counts as shown only while both are true
    // under the current watcher.
    bool item_registered_ = false;
    bool host_registered_ = false;
    // The value last passed to the application, so report_shown reports changes only.
    bool shown_ = false;
    GObjectPtr<DbusmenuServer> menu_server_;
    GObjectPtr<DbusmenuMenuitem> menu_root_;

    // The signal data of one menu item, leading back to the item and the entry's id.
    struct MenuEntry {
        StatusNotifierItem* item;
        std::string id;
    };
    // Held through unique_ptr so each entry keeps its address while the vector grows, since that
    // address is the handler's data. Declared last, so it is destroyed first, before menu_root_.
    std::vector<std::unique_ptr<MenuEntry>> entries_;
};

StatusNotifierItem::~StatusNotifierItem() {
    // Unwatched first, so no appeared or vanished callback runs on an item being destroyed.
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    // Cancels pending watcher calls, whose callbacks then return early, and ends the signal
    // subscription.
    forget_watcher();
    if (connection_) {
        // After this no method call or property read reaches the item.
        if (object_id_) g_dbus_connection_unregister_object(connection_.get(), object_id_);
        if (owns_name_) {
            // Best effort: the bus drops the name with the connection anyway.
            g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "ReleaseName",
                                   g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                   -1, nullptr, nullptr, nullptr);
        }
    }
    // The entries go before the menu items that point at them.
    if (menu_root_) {
        GList* children = dbusmenu_menuitem_get_children(menu_root_.get());
        // Matching by function alone removes every handler this class connected to a top-level
        // item, whatever entry it carries.
        for (GList* child = children; child; child = child->next)
            g_signal_handlers_disconnect_matched(child->data, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(on_item_activated), nullptr);
    }
}

std::expected<void, std::string> StatusNotifierItem::build_menu() {
    menu_server_.reset(dbusmenu_server_new(MENU_OBJECT_PATH));
    if (!menu_server_) return std::unexpected(std::string("the tray menu could not be created"));
    // Id 0 is the root of the dbusmenu tree; the spec's items become its children in order.
    menu_root_.reset(dbusmenu_menuitem_new_with_id(0));
    if (!menu_root_) return std::unexpected(std::string("the tray menu could not be created"));
    // Any failure returns early. The partly built menu is then never set as the server's root.
    for (const auto& item : spec_.items) {
        GObjectPtr<DbusmenuMenuitem> entry(dbusmenu_menuitem_new());
        if (!entry) return std::unexpected("the tray menu item " + item.id + " could not be created");
        dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
        dbusmenu_menuitem_property_set_bool(entry.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        dbusmenu_menuitem_property_set_bool(entry.get(), DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
        // The entry is stored before connecting, so the handler gets its final, stable address.
        entries_.push_back(std::make_unique<MenuEntry>(MenuEntry{this, item.id}));
        g_signal_connect(entry.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                         entries_.back().get());
        if (!dbusmenu_menuitem_child_append(menu_root_.get(), entry.get()))
            return std::unexpected("the tray menu item " + item.id + " could not be added");
    }
    // Set only once every item is appended, so the server exports the whole menu.
    dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
    return {};
}

std::expected<void, std::string> StatusNotifierItem::start() {
    GError* error = nullptr;
    // Synchronous: start() either has a connection or fails before anything is exported.
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection_)
        return std::unexpected("the tray icon has no session bus: " + take_error(error, "unknown error"));

    // Computed once here; IconPixmap returns this same value on every read.
    pixmaps_ = icon_pixmaps(spec_.icon);
    if (auto menu = build_menu(); !menu) return menu;

    std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node(
        g_dbus_node_info_new_for_xml(ITEM_INTROSPECTION, &error));
    if (!node)
        return std::unexpected("the tray icon could not be described: " + take_error(error, "unknown error"));
    // With no set_property handler, every property is read-only over the bus.
    static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(connection_.get(), ITEM_OBJECT_PATH, node->interfaces[0],
                                                   &vtable, this, nullptr, &error);
    if (!object_id_)
        return std::unexpected("the tray icon could not be exported: " + take_error(error, "unknown error"));

    // The name panels know us by: one per item and process.
    static std::atomic<unsigned> item_count{0};
    // getpid keeps names of different processes apart, and the counter keeps apart items of one
    // process; the counter is atomic in case items are made on several threads.
    bus_name_ =
        std::string(ITEM_INTERFACE) + "-" + std::to_string(getpid()) + "-" + std::to_string(++item_count);
    // DBUS_NAME_FLAG_DO_NOT_QUEUE: if the name is held, the call does not wait in line. The answer
    // is then not 1, and start() fails.
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    // Null when the call itself failed, or when the reply is not of type (u).
    if (!reply)
        return std::unexpected("the tray icon could not take its bus name: " +
                               take_error(error, "unknown error"));
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    if (answer != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */)
        return std::unexpected("the tray icon's bus name " + bus_name_ + " is taken");
    owns_name_ = true;

    // Registers now when a watcher runs, and again whenever one (re)appears. Without a watcher
    // the item stays exported and waits.
    watch_id_ = g_bus_watch_name_on_connection(connection_.get(), WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, this, nullptr);
    return {};
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner,
                                             gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    // A watcher may reappear under a new unique name. The old one's pending calls and flags are
    // dropped before anything is asked of the new one.
    item->forget_watcher();
    item->watcher_owner_ = owner;
    // A fresh cancellable for each watcher, so calls to the previous watcher can be cancelled
    // without touching these.
    item->watcher_calls_.reset(g_cancellable_new());
    // Subscribed before asking, so that no change between the answer and the subscription is lost.
    item->watcher_signals_ = g_dbus_connection_signal_subscribe(
        connection, owner, WATCHER_NAME, nullptr, WATCHER_OBJECT_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_watcher_signal, item, nullptr);
    // Registers our bus name; the outcome arrives in on_registered.
    g_dbus_connection_call(connection, owner, WATCHER_OBJECT_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           item->watcher_calls_.get(), on_registered, item);
    // Sent under the same cancellable, so it is dropped too if this watcher goes.
    item->ask_whether_a_host_is_registered();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    // Both flags are now false, so report_shown turns a shown icon hidden.
    item->forget_watcher();
    item->report_shown();
}

void StatusNotifierItem::forget_watcher() {
    // Cancelling makes each pending callback see CANCELLED in watcher_reply and return without
    // using the item.
    if (watcher_calls_) g_cancellable_cancel(watcher_calls_.get());
    watcher_calls_.reset();
    // Safe to call with nothing held, as the destructor and on_watcher_appeared do.
    if (watcher_signals_ && connection_)
        g_dbus_connection_signal_unsubscribe(connection_.get(), watcher_signals_);
    watcher_signals_ = 0;
    watcher_owner_.clear();
    item_registered_ = false;
    host_registered_ = false;
}

void StatusNotifierItem::ask_whether_a_host_is_registered() {
    // The expected type (v) makes a reply of any other type fail. It then reaches on_host_answer
    // as an error, that is a null reply.
    g_dbus_connection_call(
        connection_.get(), watcher_owner_.c_str(), WATCHER_OBJECT_PATH, "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, watcher_calls_.get(), on_host_answer, this);
}

void StatusNotifierItem::on_registered(GObject* connection, GAsyncResult* result, gpointer self) {
    auto reply = watcher_reply(connection, result);
    // Cancelled: the item may already be destroyed, so it must not be touched.
    if (!reply) return;
    auto* item = static_cast<StatusNotifierItem*>(self);
    // Any reply counts as registered. An error leaves the item unshown under this watcher until a
    // watcher appears again.
    item->item_registered_ = *reply != nullptr;
    item->report_shown();
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* signal, GVariant*, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    const std::string_view name(signal);
    // The signals say that some host came or went; the property says whether any is left.
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered")
        item->ask_whether_a_host_is_registered();
}

void StatusNotifierItem::on_host_answer(GObject* connection, GAsyncResult* result, gpointer self) {
    auto reply = watcher_reply(connection, result);
    if (!reply) return;
    auto* item = static_cast<StatusNotifierItem*>(self);
    if (*reply) {
        GVariant* boxed = nullptr;
        g_variant_get(reply->get(), "(v)", &boxed);
        VariantPtr value(boxed);
        // A value that is not a boolean counts as no host.
        item->host_registered_ =
            g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
    } else {
        // A watcher that does not say: the panel that runs it is taken to show its items.
        item->host_registered_ = true;
    }
    item->report_shown();
}

void StatusNotifierItem::report_shown() {
    // With the item registered but no host, nothing is shown. A later StatusNotifierHostRegistered
    // leads to on_host_answer setting the host flag, shown becomes true, and set_tray_shown(true)
    // is called once; a repeated true answer calls nothing.
    const bool shown = item_registered_ && host_registered_;
    if (shown == shown_) return;
    shown_ = shown;
    app_.set_tray_shown(shown);
}

void StatusNotifierItem::on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* entry = static_cast<MenuEntry*>(data);
    StatusNotifierItem* item = entry->item;
    // The pending token is moved out and cleared, so one token serves at most one menu click or
    // method call.
    ActivationScope activation(item->app_, std::exchange(item->activation_token_, std::nullopt));
    // on_menu may be empty; the click is then dropped, but the token is still used up.
    if (item->spec_.on_menu) item->spec_.on_menu(entry->id);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    const std::string_view name(method);
    if (name == "ProvideXdgActivationToken") {
        const gchar* token = nullptr;
        // &s borrows the string from parameters; the assignment below copies it into the optional.
        g_variant_get(parameters, "(&s)", &token);
        // An empty or invalid UTF-8 token clears any earlier token rather than leaving it for the
        // next click.
        if (token && *token && g_utf8_validate(token, -1, nullptr))
            item->activation_token_ = token;
        else
            item->activation_token_.reset();
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Answer first: the handler may quit the application or block for a while.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Only Activate is a left click. ContextMenu, SecondaryActivate and Scroll all reach the
    // handler as other.
    const TrayEventKind kind = name == "Activate" ? TrayEventKind::left_click_up : TrayEventKind::other;
    // A token is good for the one click it came with.
    ActivationScope activation(item->app_, std::exchange(item->activation_token_, std::nullopt));
    if (item->spec_.on_event) item->spec_.on_event(kind);
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError** error, gpointer self) {
    auto* item = static_cast<StatusNotifierItem*>(self);
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(item->spec_.id.c_str());
    if (name == "Title") return g_variant_new_string(item->spec_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // Empty names leave hosts with the pixmaps only.
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
        return g_variant_new_string("");
    // pixmaps_ keeps its own reference, so the caller gets a new one.
    if (name == "IconPixmap") return g_variant_ref(item->pixmaps_.get());
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (name == "ToolTip") {
        // Tooltip structure: no icon name, no pixmaps, the tooltip text as title, and an empty
        // description.
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             item->spec_.tooltip.c_str(), "");
    }
    // FALSE means the item is not only a menu, so hosts send Activate for a left click.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(MENU_OBJECT_PATH);
    // Reached only for a name outside the handled list. Every property in the introspection data
    // is handled above.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(const TraySpec& tray_spec,
                                                                        GtkShellApplication& app) {
    auto item = std::make_unique<StatusNotifierItem>(tray_spec, app);
    // On failure the item is destroyed here. The destructor undoes only what start() got to, as
    // its checks of object_id_, owns_name_ and watch_id_ show.
    if (auto started = item->start(); !started) return std::unexpected(started.error());
    return item;
}

}  // namespace vantrel::webview::gtk
