#include "app/webview_module.hpp"

#include "platform/platform.hpp"

#include <vector>

namespace vantrel {

std::expected<webview::CreateApplicationFn, std::string> load_webview_module() {
    auto executable = platform::current_executable();
    if (!executable)
        return std::unexpected(std::string("cannot find the window module ") + webview::MODULE_FILE_NAME +
                               ": the program's own location is unknown (" +
                               platform::error_text(executable.error()) + ")");
    const auto folder = executable->parent_path();
    std::vector<std::filesystem::path> candidates{folder / webview::MODULE_FILE_NAME};
#ifndef _WIN32
    // An installed tree keeps its libraries apart from its programs.
    candidates.push_back(folder / ".." / "lib" / "vantrel" / webview::MODULE_FILE_NAME);
#endif
    std::string failures;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (!std::filesystem::exists(candidate, error)) continue;
        auto entry = platform::load_module_function(candidate, webview::CREATE_APPLICATION_SYMBOL);
        if (entry) return reinterpret_cast<webview::CreateApplicationFn>(*entry);
        if (entry.error().kind == platform::ModuleLoadError::Kind::no_entry_point)
            return std::unexpected(std::string("the window module ") + platform::path_to_utf8(candidate) +
                                   " is broken: it has no " + webview::CREATE_APPLICATION_SYMBOL);
        failures += " " + entry.error().detail;
    }
    if (failures.empty())
        return std::unexpected(std::string("the window module ") + webview::MODULE_FILE_NAME +
                               " is missing: looked beside the program" +
                               (candidates.size() > 1 ? " and in ../lib/vantrel/" : ""));
    return std::unexpected(std::string("the window module ") + webview::MODULE_FILE_NAME +
                           " could not be loaded:" + failures);
}

}  // namespace vantrel
