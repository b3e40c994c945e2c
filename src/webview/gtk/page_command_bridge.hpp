// The page-command bridge of a WebKit web view, which says which document sent each call.
//
// The engine's script messages carry no sender, and the view's address changes as soon as a load
// starts, while the document it replaces still runs. So the message handler lives in a script
// world of the shell's own, where no page script can reach it: a relay script there, in the
// top-level frame only, takes each call of its document and sends it on together with that
// document's address. The page's own world gets the call the built-in pages make
// (window.webkit.messageHandlers.vantrel.postMessage(command), a promise), which hands the call
// to the relay of the same document through a window message and takes the answer back the
// same way.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace vantrel::webview::gtk {

// Registers the handler and adds both scripts to the content manager; false when the handler
// name was taken already.
bool add_page_command_bridge(WebKitUserContentManager* manager);

// The signal that delivers the relayed calls, to connect before adding the bridge.
inline constexpr const char* PAGE_COMMAND_SIGNAL = "script-message-with-reply-received::vantrel";

struct BridgeCall {
    std::string command;
    std::string document_url;  // the address of the top-level document that called
};

// A call as the relay sends it; empty for anything else.
std::optional<BridgeCall> read_bridge_call(JSCValue* message);

}  // namespace vantrel::webview::gtk
