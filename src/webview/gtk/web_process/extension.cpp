// The shell's extension in each of the engine's web processes. It gives the pages the shell names
// (web_process_protocol.hpp) their initialisation script and their page-command bridge, and
// nothing to any other page, windows that a page opens for itself included.
//
// The bridge tells which document sent each call. Its handler lives in a script world of its own,
// where no page script can reach it: a relay there, in the top-level frame only, takes each call
// of its document and sends it to the page's view together with that document's address. The
// page's own world gets the call the built-in pages make
// (window.webkit.messageHandlers.vantrel.postMessage(command), a promise), which hands the call
// to the relay of the same document through a window message and takes the answer back the same
// way.
#include "webview/gtk/gobject_ptr.hpp"
#include "webview/gtk/web_process_protocol.hpp"

#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace protocol = vantrel::webview::gtk::web_process;

using vantrel::webview::gtk::GObjectPtr;
using ValuePtr = GObjectPtr<JSCValue>;
using ContextPtr = GObjectPtr<JSCContext>;
using MessagePtr = GObjectPtr<WebKitUserMessage>;

// The process's extension, for the pages that a call names by id.
WebKitWebExtension* the_extension = nullptr;

struct ShellPage {
    bool page_commands = false;
    std::optional<std::string> initialization_script;
};

// The world of the relay: page scripts run in another.
constexpr const char* BRIDGE_WORLD = "vantrel-page-commands";
// The relay's way to the shell, a native function of the bridge's world.
constexpr const char* SEND_FUNCTION = "vantrelSendPageCommand";

// In the page's world, top-level frame only: the call the built-in pages make.
constexpr std::string_view PAGE_SIDE = R"js((() => {
  const pending = new Map();
  let last = 0;
  window.addEventListener("message", (event) => {
    const answer = event.data;
    if (event.source !== window || !answer || typeof answer !== "object" || !pending.has(answer.vantrelAnswer))
      return;
    const call = pending.get(answer.vantrelAnswer);
    pending.delete(answer.vantrelAnswer);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(new Error(String(answer.error)));
  });
  const vantrel = Object.freeze({
    postMessage: (command) =>
      new Promise((resolve, reject) => {
        const id = ++last;
        pending.set(id, { resolve, reject });
        window.postMessage({ vantrelCall: id, command: typeof command === "string" ? command : "" }, "*");
      }),
  });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ vantrel }) }),
  });
})();)js";

// In the bridge's world, top-level frame only: each call of this document goes to the shell with
// the document's own address, and its answer back to the page.
constexpr std::string_view RELAY = R"js(((send) => {
  window.addEventListener("message", (event) => {
    const call = event.data;
    if (event.source !== window || !call || typeof call !== "object" || typeof call.vantrelCall !== "number")
      return;
    const id = call.vantrelCall;
    const answer = (fields) => window.postMessage(Object.assign({ vantrelAnswer: id }, fields), "*");
    send(String(call.command), location.href,
         (value) => answer({ ok: true, value }),
         (error) => answer({ ok: false, error: String(error) }));
  });
}))js";

class Extension {
public:
    explicit Extension(WebKitWebExtension* extension)
        : extension_(extension), bridge_world_(webkit_script_world_new_with_name(BRIDGE_WORLD)) {}

    void set_shell_pages(GVariant* pages) {
        shell_pages_.clear();
        if (!pages || !g_variant_is_of_type(pages, G_VARIANT_TYPE(protocol::SHELL_PAGES_FORMAT))) return;
        GVariantIter iter;
        g_variant_iter_init(&iter, pages);
        guint64 id = 0;
        gboolean page_commands = FALSE;
        const char* script = nullptr;
        while (g_variant_iter_next(&iter, "{t(bm&s)}", &id, &page_commands, &script)) {
            ShellPage& page = shell_pages_[id];
            page.page_commands = page_commands != FALSE;
            if (script) page.initialization_script = script;
        }
    }

    void watch() {
        g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                         G_CALLBACK(on_page_world_cleared), this);
        g_signal_connect(bridge_world_, "window-object-cleared", G_CALLBACK(on_bridge_world_cleared), this);
        g_signal_connect(extension_, "user-message-received", G_CALLBACK(on_message), this);
    }

private:
    const ShellPage* shell_page(WebKitWebPage* page) const {
        auto found = shell_pages_.find(webkit_web_page_get_id(page));
        return found == shell_pages_.end() ? nullptr : &found->second;
    }

    static void evaluate(JSCContext* context, std::string_view source) {
        ValuePtr result(jsc_context_evaluate(context, source.data(), static_cast<gssize>(source.size())));
        // A throwing script stops where it threw; the page goes on without the rest of it.
        jsc_context_clear_exception(context);
    }

    // A new document in the page's world: its initialisation script in every frame, the call of
    // the bridge in the top-level one.
    static void on_page_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                      gpointer self) {
        auto* extension = static_cast<Extension*>(self);
        const ShellPage* shell_page = extension->shell_page(page);
        if (!shell_page) return;
        ContextPtr context(webkit_frame_get_js_context_for_script_world(frame, world));
        if (shell_page->initialization_script) evaluate(context.get(), *shell_page->initialization_script);
        if (!shell_page->page_commands || !webkit_frame_is_main_frame(frame)) return;
        evaluate(context.get(), PAGE_SIDE);
        // The relay's world is set up now, before the page can make a call: the engine tells a
        // world of a new document only once the world has been used in the frame.
        ContextPtr bridge(webkit_frame_get_js_context_for_script_world(frame, extension->bridge_world_));
        install_relay(bridge.get(), page);
    }

    static void on_bridge_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                        gpointer self) {
        auto* extension = static_cast<Extension*>(self);
        const ShellPage* shell_page = extension->shell_page(page);
        if (!shell_page || !shell_page->page_commands || !webkit_frame_is_main_frame(frame)) return;
        ContextPtr context(webkit_frame_get_js_context_for_script_world(frame, world));
        install_relay(context.get(), page);
    }

    // Once a document: the world's global object is new with each one.
    static void install_relay(JSCContext* context, WebKitWebPage* page) {
        ValuePtr global(jsc_context_get_global_object(context));
        if (jsc_value_object_has_property(global.get(), SEND_FUNCTION)) return;
        auto* page_id = new guint64(webkit_web_page_get_id(page));
        ValuePtr send(jsc_value_new_function(
            context, SEND_FUNCTION, G_CALLBACK(send_page_command), page_id,
            [](gpointer id) { delete static_cast<guint64*>(id); }, G_TYPE_NONE, 4, G_TYPE_STRING,
            G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
        jsc_value_object_define_property_data(global.get(), SEND_FUNCTION,
                                              static_cast<JSCValuePropertyFlags>(0), send.get());
        ValuePtr relay(jsc_context_evaluate(context, RELAY.data(), static_cast<gssize>(RELAY.size())));
        if (relay && jsc_value_is_function(relay.get())) {
            ValuePtr done(jsc_value_function_call(relay.get(), JSC_TYPE_VALUE, send.get(), G_TYPE_NONE));
        }
        jsc_context_clear_exception(context);
    }

    struct PendingCall {
        ValuePtr resolve;
        ValuePtr reject;
    };

    static void send_page_command(const char* command, const char* document, JSCValue* resolve,
                                  JSCValue* reject, gpointer page_id) {
        WebKitWebPage* page = webkit_web_extension_get_page(the_extension, *static_cast<guint64*>(page_id));
        if (!page || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
        WebKitUserMessage* message = webkit_user_message_new(
            protocol::PAGE_COMMAND_MESSAGE,
            g_variant_new(protocol::PAGE_COMMAND_FORMAT, command ? command : "", document ? document : ""));
        auto* pending = new PendingCall{ValuePtr(JSC_VALUE(g_object_ref(resolve))),
                                        ValuePtr(JSC_VALUE(g_object_ref(reject)))};
        webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, pending);
    }

    static void on_answer(GObject* page, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
        GError* error = nullptr;
        MessagePtr answer(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error));
        GVariant* parameters = answer ? webkit_user_message_get_parameters(answer.get()) : nullptr;
        if (!parameters ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::PAGE_COMMAND_ANSWER_FORMAT))) {
            const std::string reason = error ? error->message : "the shell gave no answer";
            if (error) g_error_free(error);
            call(pending->reject.get(), reason.c_str());
            return;
        }
        gboolean resolved = FALSE;
        const char* text = nullptr;
        g_variant_get(parameters, "(bm&s)", &resolved, &text);
        if (resolved)
            call(pending->resolve.get(), text);
        else
            call(pending->reject.get(), text ? text : "the command failed");
    }

    // Calls `function` with the string, or with null for none.
    static void call(JSCValue* function, const char* text) {
        JSCContext* context = jsc_value_get_context(function);
        ValuePtr argument(text ? jsc_value_new_string(context, text) : jsc_value_new_null(context));
        ValuePtr done(jsc_value_function_call(function, JSC_TYPE_VALUE, argument.get(), G_TYPE_NONE));
        jsc_context_clear_exception(context);
    }

    static void on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer self) {
        if (std::string_view(webkit_user_message_get_name(message)) != protocol::SHELL_PAGES_MESSAGE) return;
        static_cast<Extension*>(self)->set_shell_pages(webkit_user_message_get_parameters(message));
    }

    WebKitWebExtension* extension_;
    WebKitScriptWorld* bridge_world_;  // lives as long as the process
    std::map<guint64, ShellPage> shell_pages_;
};

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* web_extension, const GVariant* user_data) {
    // One a process, for as long as it runs.
    static Extension extension(web_extension);
    the_extension = web_extension;
    extension.set_shell_pages(const_cast<GVariant*>(user_data));
    extension.watch();
}
