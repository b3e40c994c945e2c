#include "webview/gtk/page_command_bridge.hpp"

#include "webview/gtk/web_process_protocol.hpp"

namespace vantrel::webview::gtk {

namespace {

void answer(WebKitUserMessage* call, bool resolved, std::optional<std::string_view> text) {
    const std::string owned(text.value_or(""));
    GVariant* parameters =
        g_variant_new(web_process::PAGE_COMMAND_ANSWER_FORMAT, resolved, text ? owned.c_str() : nullptr);
    // Both the answer and its parameters are floating: the reply takes them.
    webkit_user_message_send_reply(call,
                                   webkit_user_message_new(web_process::PAGE_COMMAND_MESSAGE, parameters));
}

}  // namespace

std::optional<BridgeCall> read_bridge_call(WebKitUserMessage* message) {
    if (!message ||
        std::string_view(webkit_user_message_get_name(message)) != web_process::PAGE_COMMAND_MESSAGE)
        return std::nullopt;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(web_process::PAGE_COMMAND_FORMAT)))
        return std::nullopt;
    const char* command = nullptr;
    const char* document = nullptr;
    g_variant_get(parameters, "(&s&s)", &command, &document);
    return BridgeCall{command, document};
}

void resolve_bridge_call(WebKitUserMessage* call, std::optional<std::string_view> value) {
    answer(call, true, value);
}

void reject_bridge_call(WebKitUserMessage* call, std::string_view error) {
    answer(call, false, error);
}

}  // namespace vantrel::webview::gtk
