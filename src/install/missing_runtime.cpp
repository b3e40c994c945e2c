#include "install/missing_runtime.hpp"

#include "install/file_checks.hpp"
#include "install/install_layout.hpp"
#include "install/server_contract.hpp"
#include "platform/platform.hpp"

namespace vantrel {

namespace fs = std::filesystem;

std::optional<fs::path> missing_payload_runtime(const fs::path& payload) {
    if (!is_file(payload / "app" / server_contract::SCRIPT_FOLDER / server_contract::SCRIPT_FILE))
        return std::nullopt;
    const fs::path link = payload / "node" / NODE_PROGRAM_FILE;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error)) || error) return std::nullopt;
    if (is_file(link)) return std::nullopt;
    fs::path target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    // Only to name it: a relative link reads from its own folder.
    return (link.parent_path() / target).lexically_normal();
}

std::string missing_runtime_message(const fs::path& program) {
    return "Vantrel cannot start its server: Node.js is missing (" + platform::path_to_utf8(program) +
           " does not exist). Install Node.js, then open Vantrel again.";
}

}  // namespace vantrel
