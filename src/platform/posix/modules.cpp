// Loadable modules with dlopen, and fatal errors on standard error.
#include "platform/platform.hpp"

#include <dlfcn.h>

#include <string>

namespace vantrel::platform {

std::expected<void*, ModuleLoadError> load_module_function(const std::filesystem::path& module,
                                                           const char* function_name) {
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return std::unexpected(ModuleLoadError{ModuleLoadError::Kind::cannot_load, why ? why : "unknown error"});
    }
    dlerror();
    void* function = dlsym(handle, function_name);
    if (function == nullptr) {
        const char* why = dlerror();
        return std::unexpected(
            ModuleLoadError{ModuleLoadError::Kind::no_entry_point, why ? why : "no such symbol"});
    }
    return function;
}

void report_fatal_error(std::string_view message) {
    (void)write_standard_error(std::string(message) + "\n");
}

}  // namespace vantrel::platform
