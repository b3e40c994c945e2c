// The page side and the shell side of the page-command bridge over the engine's web messages.
//
// The main window's documents get a script that gives them the call the built-in pages make
// (window.webkit.messageHandlers.vantrel.postMessage(command), a promise, as WebKit offers it on
// Linux). A call goes to the shell as the text "vantrel:<id>:<command>"; the answer comes back
// as the JSON message {"vantrel":"<id>","ok":true,"value":…} or {"vantrel":"<id>","ok":false,
// "error":"…"}, which settles the call with that id. Ids are random, so that an answer that
// arrives after its document was replaced settles nothing in the next one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::webview::win32 {

// Added to every document of a window that has the bridge, before the document's own scripts.
std::string_view page_command_bridge_script();

struct BridgeCall {
    std::string id;  // letters, digits and "-"
    std::string command;
};

// A web message from the bridge script; empty for any other message.
std::optional<BridgeCall> parse_bridge_message(std::string_view message);

// The answers, as JSON texts.
std::string bridge_resolution(std::string_view id, std::optional<std::string_view> text);  // empty: null
std::string bridge_rejection(std::string_view id, std::string_view message);

// A JSON string literal of UTF-8 text (the text is assumed well formed).
std::string json_string(std::string_view text);

}  // namespace vantrel::webview::win32
