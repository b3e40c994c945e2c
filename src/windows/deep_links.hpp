// Links of the product's own scheme ("vantrel://open/<kind>/<id>") on a command line: read out of
// the first launch's arguments for the first server page, or handed over by a later launch and
// delivered to the page in the main window now, or kept until the window reaches the server.
#pragma once

#include "webview/webview.hpp"
#include "windows/pending_link.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

inline constexpr std::string_view OPEN_LINK_PREFIX = "vantrel://open";
inline constexpr std::size_t MAXIMUM_LINK_ID_BYTES = 300;

// The link of the first argument (from element 1 on; element 0 is the program) that is one, or
// nothing. Arguments that are not links are skipped, also those that start with the prefix.
std::optional<DeepLink> extract_open_link(const std::vector<std::string>& arguments);

// The script that hands a link to the page: its __vantrelOpenLink hook when it has one, else the
// location's fragment "#/<kind>[/<id>]".
std::string link_script(const DeepLink& link);

// The setup step's deep-link handling: keeps a link from our own command line for the first
// server address. UI thread.
void remember_startup_link(const std::vector<std::string>& arguments);

// A later launch handed over its command line: bring the main window forward, then deliver its
// link now or keep it for the next server address. UI thread.
void handle_second_launch(webview::Application& app, std::vector<std::string> arguments, std::string cwd);

}  // namespace vantrel
