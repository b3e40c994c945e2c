#include "app/webview_module.hpp"

#include "platform/platform.hpp"

#include <dlfcn.h>

#include <vector>

namespace vantrel {

std::expected<webview::CreateApplicationFn, std::string> load_webview_module() {
    auto executable = platform::current_executable();
    if (!executable)
        return std::unexpected(std::string("cannot find the window module ") + webview::MODULE_FILE_NAME +
                               ": the program's own location is unknown (" +
                               platform::error_text(executable.error()) + ")");
    const auto folder = executable->parent_path();
    const std::vector<std::filesystem::path> candidates{
        folder / webview::MODULE_FILE_NAME,
        folder / ".." / "lib" / "vantrel" / webview::MODULE_FILE_NAME,
    };
    std::string failures;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (!std::filesystem::exists(candidate, error)) continue;
        // Kept loaded for the life of the process.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            failures += std::string(" ") + dlerror();
            continue;
        }
        auto* entry = reinterpret_cast<webview::CreateApplicationFn>(
            dlsym(module, webview::CREATE_APPLICATION_SYMBOL));
        if (entry == nullptr)
            return std::unexpected(std::string("the window module ") + candidate.string() +
                                   " is broken: it has no " + webview::CREATE_APPLICATION_SYMBOL);
        return entry;
    }
    if (failures.empty())
        return std::unexpected(std::string("the window module ") + webview::MODULE_FILE_NAME +
                               " is missing: looked beside the program and in ../lib/vantrel/");
    return std::unexpected(std::string("the window module ") + webview::MODULE_FILE_NAME +
                           " could not be loaded:" + failures);
}

}  // namespace vantrel
