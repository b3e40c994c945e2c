// The microphone prompt of the main window: a server page that asks for the microphone gets it
// only after the user says Yes to the shell's own question. Every other request (the camera, other
// origins, other kinds) is left to the engine's default course.
#pragma once

#include "webview/webview.hpp"

#include <string_view>

namespace vantrel {

inline constexpr std::string_view MICROPHONE_PROMPT_TEXT =
    "Allow Vantrel to use your microphone for voice messages?";
inline constexpr std::string_view MICROPHONE_PROMPT_CAPTION = "Vantrel";

// A microphone request from a page of the local server on its own port.
bool is_microphone_request_for_prompt(const webview::PermissionRequest& request);

// Attaches the prompt to the main window (only to it: page windows have none). UI thread.
void attach_permission_handler(webview::Application& app, webview::Window& main_window);

}  // namespace vantrel
