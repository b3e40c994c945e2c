#include "webview/gtk/page_command_bridge.hpp"

#include <memory>
#include <string_view>

namespace vantrel::webview::gtk {

namespace {

constexpr const char* HANDLER_NAME = "vantrel";
// The script world where the handler and its relay live; page scripts run in another.
constexpr const char* BRIDGE_WORLD = "vantrel-page-commands";

// In the page's world, top-level frame only: the call the built-in pages make.
constexpr std::string_view PAGE_SIDE = R"js((() => {
  if (window !== window.top) return;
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

// In the shell's world, top-level frame only: each call of this document goes to the shell with
// the document's own address, and its answer back to the page.
constexpr std::string_view RELAY = R"js((() => {
  if (window !== window.top) return;
  const handler = window.webkit.messageHandlers.vantrel;
  window.addEventListener("message", (event) => {
    const call = event.data;
    if (event.source !== window || !call || typeof call !== "object" || typeof call.vantrelCall !== "number")
      return;
    const id = call.vantrelCall;
    const answer = (fields) => window.postMessage(Object.assign({ vantrelAnswer: id }, fields), "*");
    handler.postMessage({ command: String(call.command), document: location.href }).then(
      (value) => answer({ ok: true, value }),
      (error) => answer({ ok: false, error: error instanceof Error ? error.message : String(error) }));
  });
})();)js";

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
    const std::string text(source);
    std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
        world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// A string property of the message; empty when it has none.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    std::unique_ptr<JSCValue, decltype(&g_object_unref)> value(jsc_value_object_get_property(object, name),
                                                               g_object_unref);
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()), g_free);
    if (!text) return std::nullopt;
    return std::string(text.get());
}

}  // namespace

bool add_page_command_bridge(WebKitUserContentManager* manager) {
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME, BRIDGE_WORLD))
        return false;
    add_script(manager, PAGE_SIDE, nullptr);
    add_script(manager, RELAY, BRIDGE_WORLD);
    return true;
}

std::optional<BridgeCall> read_bridge_call(JSCValue* message) {
    if (!message || !jsc_value_is_object(message)) return std::nullopt;
    auto command = string_property(message, "command");
    auto document = string_property(message, "document");
    if (!command || !document) return std::nullopt;
    return BridgeCall{std::move(*command), std::move(*document)};
}

}  // namespace vantrel::webview::gtk
