// Settling a staged payload update under the payload-update lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

struct PayloadUpdateOutcome {
    enum class Kind { nothing_to_do, committed, rolled_back, busy, failed };
    Kind kind = Kind::nothing_to_do;
    std::string detail;  // only for failed
};

PayloadUpdateOutcome apply_staged_payload(const std::filesystem::path& install_dir,
                                          std::string_view program_file_name);

}  // namespace vantrel
