// Settling a staged payload update under the payload-update lock.
//
// An updater moves the current payload aside as payload.old, marks the stage with the file
// payload.pending and writes the new payload, whose file .vantrel-complete says it is whole.
// Before anything looks for the payload, the shell finishes a completed update, puts the previous
// payload back when the new one is incomplete, or refuses to go on when neither passes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

// Names in the install folder.
inline constexpr std::string_view PAYLOAD_FOLDER = "payload";
inline constexpr std::string_view PREVIOUS_PAYLOAD_FOLDER = "payload.old";
inline constexpr std::string_view PENDING_MARK = "payload.pending";
inline constexpr std::string_view BROKEN_PAYLOAD_FOLDER = "payload.broken";
// Inside a payload folder: the payload is complete.
inline constexpr std::string_view COMPLETE_MARK = ".vantrel-complete";

struct PayloadUpdateOutcome {
    enum class Kind { nothing_to_do, committed, rolled_back, busy, untrusted_lock_folder, failed };
    Kind kind = Kind::nothing_to_do;
    std::string detail;  // failed: what went wrong; untrusted_lock_folder: the folder
};

// Never waits for the lock: when somebody else holds it, the outcome is busy at once.
// `program_file_name` is the server runtime's file name inside <payload>/node.
PayloadUpdateOutcome apply_staged_payload(const std::filesystem::path& install_dir,
                                          std::string_view program_file_name);

// Test seam: called with a step's name after the lock is taken ("locked") and after each step
// that changes the folders, so that a test can stop the settler between two steps. Null in
// the product.
using PayloadStepHook = void (*)(std::string_view step);
void set_payload_step_hook_for_tests(PayloadStepHook hook);

}  // namespace vantrel
