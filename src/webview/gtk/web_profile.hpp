// The user's web profile: cookies, local storage, IndexedDB and the engine's caches, kept across
// starts like a browser profile, shared by every window of the shell.
#pragma once

#include "webview/gtk/gobject_ptr.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

namespace vantrel::webview::gtk {

// A web context whose data lives in <user data folder>/<application_id> and whose caches live in
// <user cache folder>/<application_id>, both private to the user (0700), with cookies in SQLite.
// When either folder cannot be made or written, the profile is ephemeral and standard error says
// why: the shell still starts, it only forgets the profile when it ends. UI thread only.
GObjectPtr<WebKitWebContext> new_web_profile_context(std::string_view application_id);

}  // namespace vantrel::webview::gtk
