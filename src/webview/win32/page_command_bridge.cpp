#include "webview/win32/page_command_bridge.hpp"

namespace vantrel::webview::win32 {

namespace {

constexpr std::string_view CALL_PREFIX = "vantrel:";
constexpr std::size_t MAXIMUM_ID_LENGTH = 64;

bool is_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

constexpr std::string_view BRIDGE_SCRIPT = R"js((() => {
  const webview = window.chrome && window.chrome.webview;
  if (window !== window.top || !webview) return;
  const pending = new Map();
  const newId = () =>
    crypto.randomUUID
      ? crypto.randomUUID()
      : Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("-");
  webview.addEventListener("message", (event) => {
    const answer = event.data;
    if (!answer || typeof answer !== "object" || !pending.has(answer.vantrel)) return;
    const call = pending.get(answer.vantrel);
    pending.delete(answer.vantrel);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(new Error(String(answer.error)));
  });
  const vantrel = Object.freeze({
    postMessage: (command) =>
      new Promise((resolve, reject) => {
        const id = newId();
        pending.set(id, { resolve, reject });
        webview.postMessage("vantrel:" + id + ":" + (typeof command === "string" ? command : ""));
      }),
  });
  const handlers = Object.freeze({ vantrel });
  Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: handlers }) });
})();)js";

}  // namespace

std::string_view page_command_bridge_script() {
    return BRIDGE_SCRIPT;
}

std::optional<BridgeCall> parse_bridge_message(std::string_view message) {
    if (!message.starts_with(CALL_PREFIX)) return std::nullopt;
    message.remove_prefix(CALL_PREFIX.size());
    const std::size_t colon = message.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > MAXIMUM_ID_LENGTH) return std::nullopt;
    const std::string_view id = message.substr(0, colon);
    for (char c : id)
        if (!is_id_character(c)) return std::nullopt;
    return BridgeCall{std::string(id), std::string(message.substr(colon + 1))};
}

std::string json_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string literal = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                literal += "\\\"";
                break;
            case '\\':
                literal += "\\\\";
                break;
            case '\n':
                literal += "\\n";
                break;
            case '\r':
                literal += "\\r";
                break;
            case '\t':
                literal += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    literal += "\\u00";
                    literal += HEX[byte >> 4];
                    literal += HEX[byte & 0xF];
                } else {
                    literal += c;
                }
        }
    }
    return literal + "\"";
}

std::string bridge_resolution(std::string_view id, std::optional<std::string_view> text) {
    return "{\"vantrel\":" + json_string(id) +
           ",\"ok\":true,\"value\":" + (text ? json_string(*text) : "null") + "}";
}

std::string bridge_rejection(std::string_view id, std::string_view message) {
    return "{\"vantrel\":" + json_string(id) + ",\"ok\":false,\"error\":" + json_string(message) + "}";
}

}  // namespace vantrel::webview::win32
