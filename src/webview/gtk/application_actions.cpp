#include "webview/gtk/application_actions.hpp"

#include <functional>
#include <string>
#include <utility>

namespace vantrel::webview::gtk {

namespace {

struct ItemAction {
    std::function<void(std::string_view)> on_menu;
    std::string id;
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
    // Run once the call has been answered: "quit" ends the application, and the caller (a dock,
    // `gapplication action`) would otherwise hear of a vanished peer instead of its answer.
    auto* later = new ItemAction(*static_cast<ItemAction*>(data));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer item) -> gboolean {
            auto* action = static_cast<ItemAction*>(item);
            action->on_menu(action->id);
            return G_SOURCE_REMOVE;
        },
        later, [](gpointer item) { delete static_cast<ItemAction*>(item); });
}

}  // namespace

void add_tray_item_actions(GApplication* application, const TraySpec& tray_spec) {
    if (!tray_spec.on_menu) return;
    for (const auto& item : tray_spec.items) {
        if (!g_action_name_is_valid(item.id.c_str())) continue;
        GSimpleAction* action = g_simple_action_new(item.id.c_str(), nullptr);
        g_signal_connect_data(action, "activate", G_CALLBACK(on_activate), new ItemAction{tray_spec.on_menu, item.id},
                              [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
                              static_cast<GConnectFlags>(0));
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
        g_object_unref(action);  // the application holds it
    }
}

}  // namespace vantrel::webview::gtk
