// The shell's end of the page-command bridge. The shell's extension in the page's web process
// (web_process/extension.cpp) sends each call of a shell page's top-level document to that page's
// own view, with the document's address; a view that the shell did not name never gets the
// bridge, and its calls could reach no handler of ours anyway.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::webview::gtk {

struct BridgeCall {
    std::string command;
    std::string document_url;  // the address of the top-level document that called
};

// A call as the extension sends it; empty for any other message.
std::optional<BridgeCall> read_bridge_call(WebKitUserMessage* message);

// The answer to a call: the value (nullopt for null), or the error's message.
void resolve_bridge_call(WebKitUserMessage* call, std::optional<std::string_view> value);
void reject_bridge_call(WebKitUserMessage* call, std::string_view error);

}  // namespace vantrel::webview::gtk
