#include "install/payload_update.hpp"
#include "install/file_checks.hpp"

#include "platform/platform.hpp"

#include <atomic>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

std::atomic<PayloadStepHook> step_hook{nullptr};

void step_done(std::string_view step) {
    if (auto hook = step_hook.load()) hook(step);
}

// Anything at all under that name, a dangling link included. A name we may not even look at
// counts as present, so that the step that acts on it reports the system's error.
bool exists_any(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

bool is_complete(const fs::path& payload) {
    return is_file(payload / COMPLETE_MARK);
}

// The previous payload may lack the marker: it ran before, so its two files are enough.
bool is_usable_previous(const fs::path& payload, std::string_view program_file_name) {
    return is_complete(payload) ||
           (is_file(payload / "node" / program_file_name) && is_file(payload / "app" / "src" / "server.js"));
}

void delete_tree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Deletes a file (never a folder); a rename never replaces what is already at the target, so a
// payload is never overwritten.
using platform::delete_file;
using platform::rename_without_replacing;

PayloadUpdateOutcome failed(std::string detail) {
    return {PayloadUpdateOutcome::Kind::failed, std::move(detail)};
}

PayloadUpdateOutcome roll_back(const fs::path& current, const fs::path& previous, const fs::path& pending,
                               const fs::path& broken) {
    if (exists_any(pending)) {
        if (delete_file(pending)) return failed("could not clear payload.pending");
        step_done("pending cleared");
    }
    delete_tree(broken);
    step_done("broken cleared");
    bool moved_aside = false;
    if (exists_any(current)) {
        if (auto error = rename_without_replacing(current, broken))
            return failed("could not move the broken payload: " + platform::error_text(error));
        moved_aside = true;
        step_done("payload moved aside");
    }
    if (auto error = rename_without_replacing(previous, current)) {
        // Only what this rollback moved goes back; a stale leftover stays where it is.
        if (moved_aside) (void)rename_without_replacing(broken, current);
        return failed("could not put the old payload back: " + platform::error_text(error));
    }
    step_done("old payload restored");
    delete_tree(broken);
    step_done("broken removed");
    return {PayloadUpdateOutcome::Kind::rolled_back, {}};
}

PayloadUpdateOutcome settle(const fs::path& install_dir, std::string_view program_file_name) {
    const fs::path current = install_dir / PAYLOAD_FOLDER;
    const fs::path previous = install_dir / PREVIOUS_PAYLOAD_FOLDER;
    const fs::path pending = install_dir / PENDING_MARK;
    const fs::path broken = install_dir / BROKEN_PAYLOAD_FOLDER;

    if (is_folder(previous)) {
        if (is_complete(current)) {
            delete_tree(previous);
            step_done("old payload removed");
            (void)delete_file(pending);
            step_done("pending removed");
            return {PayloadUpdateOutcome::Kind::committed, {}};
        }
        if (is_usable_previous(previous, program_file_name))
            return roll_back(current, previous, pending, broken);
        return failed("neither the new nor the old payload is complete");
    }

    if (!is_file(pending)) return {};
    if (is_complete(current)) {
        (void)delete_file(pending);
        step_done("pending removed");
        return {};
    }
    if (exists_any(current)) return failed("the last install did not finish");
    return {};
}

}  // namespace

void set_payload_step_hook_for_tests(PayloadStepHook hook) {
    step_hook.store(hook);
}

PayloadUpdateOutcome apply_staged_payload(const fs::path& install_dir, std::string_view program_file_name) {
    // Held until this function returns, whatever the outcome.
    auto lock = platform::try_lock_payload_update();
    if (!lock && lock.error() == platform::LockError::untrusted_folder) {
        // Not an update in progress: the lock's folder may have been prepared by someone else.
        auto folder = platform::payload_lock_folder();
        return {PayloadUpdateOutcome::Kind::untrusted_lock_folder,
                folder ? platform::path_to_utf8(*folder) : ""};
    }
    if (!lock) return {PayloadUpdateOutcome::Kind::busy, {}};
    step_done("locked");
    return settle(install_dir, program_file_name);
}

}  // namespace vantrel
