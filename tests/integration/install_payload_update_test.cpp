// Settling a staged payload update on real folders, under the real lock, with real crashes.
#include "install/install_layout.hpp"
#include "install/payload_update.hpp"
#include "support/install_fixture.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <atomic>
#include <thread>

namespace vantrel {
namespace {

using test::InstallSandbox;
using test::snapshot;
using Kind = PayloadUpdateOutcome::Kind;
using Tree = std::map<std::string, std::string>;
namespace fs = std::filesystem;

const fs::path helper_program = INSTALL_TEST_HELPER;

Tree payload(const std::string& folder, const std::string& tag, bool marker, bool with_script = true) {
    Tree tree{{folder + "/node/node", "runtime"}, {folder + "/tag", tag}};
    if (with_script) tree[folder + "/app/src/server.js"] = "// server";
    if (marker) tree[folder + "/.vantrel-complete"] = "";
    return tree;
}

Tree operator+(Tree a, const Tree& b) {
    a.insert(b.begin(), b.end());
    return a;
}

void build(const fs::path& folder, const Tree& tree) {
    fs::create_directories(folder);
    for (const auto& [name, content] : tree) {
        if (name.ends_with('/'))
            fs::create_directories(folder / name);
        else
            test::write_file(folder / name, content);
    }
}

const Tree pending{{"payload.pending", ""}};
const Tree new_complete = payload("payload", "new", true);
const Tree new_incomplete = payload("payload", "new", false);
const Tree old_usable = payload("payload.old", "old", false);
const Tree old_restored = payload("payload", "old", false);
const Tree stale_broken{{"payload.broken/leftover", "from an earlier rollback"}};

struct Row {
    const char* name;
    Tree before;
    Kind kind;
    std::string detail;
    Tree after;
};

TEST(ApplyStagedPayload, SettlesEveryStateOfTheFolders) {
    const Row rows[] = {
        {"swapped, new payload complete: committed", old_usable + new_complete + pending, Kind::committed, "",
         new_complete},
        {"swapped, new complete, old unusable: committed", Tree{{"payload.old/tag", "old"}} + new_complete,
         Kind::committed, "", new_complete},
        {"swapped, new incomplete, old usable without marker: rolled back",
         old_usable + new_incomplete + pending + stale_broken, Kind::rolled_back, "", old_restored},
        {"old payload complete and no payload at all: rolled back", payload("payload.old", "old", true),
         Kind::rolled_back, "", payload("payload", "old", true)},
        {"new payload only half written: rolled back", old_usable + Tree{{"payload/tag", "new"}},
         Kind::rolled_back, "", old_restored},
        {"neither payload passes", payload("payload.old", "old", false, false) + new_incomplete + pending,
         Kind::failed, "neither the new nor the old payload is complete",
         payload("payload.old", "old", false, false) + new_incomplete + pending},
        {"pending marker that is a folder", old_usable + new_incomplete + Tree{{"payload.pending/x", ""}},
         Kind::failed, "could not clear payload.pending",
         old_usable + new_incomplete + Tree{{"payload.pending/x", ""}}},
        {"nothing staged", new_incomplete, Kind::nothing_to_do, "", new_incomplete},
        {"nothing at all", Tree{}, Kind::nothing_to_do, "", Tree{}},
        {"stale pending next to a complete payload", new_complete + pending, Kind::nothing_to_do, "",
         new_complete},
        {"pending, payload without marker (even with its files)", new_incomplete + pending, Kind::failed,
         "the last install did not finish", new_incomplete + pending},
        {"pending and no payload", pending, Kind::nothing_to_do, "", pending},
        {"payload.old that is a file counts as no swap",
         Tree{{"payload.old", "file"}} + new_complete + pending, Kind::nothing_to_do, "",
         Tree{{"payload.old", "file"}} + new_complete},
    };
    for (const auto& row : rows) {
        InstallSandbox sandbox;
        const fs::path install = sandbox.root / "install";
        build(install, row.before);
        auto outcome = apply_staged_payload(install, "node");
        EXPECT_EQ(outcome.kind, row.kind) << row.name;
        EXPECT_EQ(outcome.detail, row.detail) << row.name;
        EXPECT_EQ(snapshot(install), row.after) << row.name;
    }
}

// Runs `body` in a child process with a mount namespace of its own (root only), so that a test
// can put a mount point where a rename must fail. Returns the child's text, or nothing when the
// namespace is not available.
std::optional<std::string> run_with_private_mounts(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return std::nullopt;
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string text = "\x01no namespace";
        if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            try {
                text = body();
            } catch (const std::exception& error) {
                text = std::string("exception: ") + error.what();
            }
        }
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    platform::OwnedFile reader(fds[0]);
    std::string text = test::read_all(reader);
    ::waitpid(child, nullptr, 0);
    if (text == "\x01no namespace") return std::nullopt;
    return text;
}

std::string describe(const PayloadUpdateOutcome& outcome, const fs::path& install) {
    std::string text = std::to_string(static_cast<int>(outcome.kind)) + "|" + outcome.detail + "\n";
    for (const auto& [name, content] : snapshot(install)) text += name + "=" + content + "\n";
    return text;
}

std::string expected_description(Kind kind, const std::string& detail, const Tree& tree) {
    std::string text = std::to_string(static_cast<int>(kind)) + "|" + detail + "\n";
    for (const auto& [name, content] : tree) text += name + "=" + content + "\n";
    return text;
}

TEST(ApplyStagedPayload, ReportsARenameThatFailsAndKeepsBothPayloads) {
    struct MountRow {
        const char* name;
        const char* mount_point;  // a busy mount point cannot be renamed
        std::string detail;
        Tree after;
    };
    const MountRow rows[] = {
        {"the broken payload cannot be moved", "payload",
         "could not move the broken payload: Device or resource busy", old_usable + new_incomplete},
        {"the old payload cannot be put back", "payload.old",
         "could not put the old payload back: Device or resource busy", old_usable + new_incomplete},
    };
    for (const auto& row : rows) {
        InstallSandbox sandbox;
        const fs::path install = sandbox.root / "install";
        auto result = run_with_private_mounts([&] {
            fs::create_directories(install / row.mount_point);
            if (::mount("tmpfs", (install / row.mount_point).c_str(), "tmpfs", 0, nullptr) != 0)
                return std::string("mount failed");
            build(install, old_usable + new_incomplete + pending);
            return describe(apply_staged_payload(install, "node"), install);
        });
        if (!result) GTEST_SKIP() << "needs root for a private mount namespace";
        // The pending marker was cleared before the renames; nothing else is lost or moved.
        EXPECT_EQ(*result, expected_description(Kind::failed, row.detail, row.after)) << row.name;
    }
}

TEST(ApplyStagedPayload, IsBusyWhileAnotherProcessHoldsTheLockAndSettlesOnceTheHolderDied) {
    InstallSandbox sandbox;
    const fs::path install = sandbox.root / "install";
    const Tree staged = old_usable + new_incomplete + pending;
    build(install, staged);

    const fs::path ready = sandbox.root / "holder-ready";
    auto holder = test::start_child(helper_program, {"hold-lock", ready.string()});
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(ready); }));

    auto outcome = apply_staged_payload(install, "node");
    EXPECT_EQ(outcome.kind, Kind::busy);
    EXPECT_EQ(snapshot(install), staged);
    InstallSearch search{install, std::nullopt, {}};
    EXPECT_EQ(resolve_install_layout_in(search, false).error(),
              "Vantrel is being updated right now. Open it again once the update has finished.");

    // A holder that dies without letting go has released the lock.
    ASSERT_EQ(::kill(static_cast<pid_t>(holder.id()), SIGKILL), 0);
    EXPECT_EQ(holder.wait(), -SIGKILL);
    outcome = apply_staged_payload(install, "node");
    EXPECT_EQ(outcome.kind, Kind::rolled_back);
    EXPECT_EQ(snapshot(install), old_restored);
}

std::atomic<bool> first_settler_inside{false};
std::atomic<bool> second_settler_done{false};

void hold_until_the_second_settler_is_done(std::string_view step) {
    if (step != "locked" || first_settler_inside.exchange(true)) return;
    test::wait_until([] { return second_settler_done.load(); });
}

TEST(ApplyStagedPayload, OfTwoThreadsAtOnceOneIsBusy) {
    InstallSandbox sandbox;
    const fs::path install = sandbox.root / "install";
    build(install, old_usable + new_incomplete + pending);
    InstallSearch search{install, std::nullopt, {}};

    set_payload_step_hook_for_tests(hold_until_the_second_settler_is_done);
    std::expected<InstallLayout, std::string> first;
    std::thread first_thread([&] { first = resolve_install_layout_in(search, false); });
    ASSERT_TRUE(test::wait_until([] { return first_settler_inside.load(); }));
    auto second = resolve_install_layout_in(search, false);
    second_settler_done = true;
    first_thread.join();
    set_payload_step_hook_for_tests(nullptr);

    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "Vantrel is being updated right now. Open it again once the update has finished.");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->node_exe, install / "payload" / "node" / "node");
    EXPECT_EQ(snapshot(install), old_restored);
}

TEST(ApplyStagedPayload, FailureBecomesTheUpdateMessage) {
    InstallSandbox sandbox;
    const fs::path install = sandbox.root / "install";
    build(install, new_incomplete + pending);
    InstallSearch search{install, std::nullopt, {}};
    EXPECT_EQ(resolve_install_layout_in(search, false).error(),
              "Vantrel could not finish its last update or put the previous version back (the last install "
              "did not finish). Run the Vantrel installer again; your data is kept.");
}

bool holds_payload(const fs::path& folder, const std::string& tag) {
    return fs::is_regular_file(folder / "node" / "node") &&
           fs::is_regular_file(folder / "app" / "src" / "server.js") && fs::is_regular_file(folder / "tag") &&
           test::read_file(folder / "tag") == tag;
}

// A settler killed right after each step leaves folders from which the next resolve reaches a
// complete payload; at no moment is the payload that is to survive missing.
TEST(ApplyStagedPayload, ASettlerKilledAfterAnyStepLosesNoPayload) {
    struct CrashRow {
        Tree staged;
        const char* step;
        const char* survivor;  // the tag of the payload that must end up current
    };
    const Tree rollback = old_usable + new_incomplete + pending + stale_broken;
    const Tree commit = old_usable + new_complete + pending;
    const CrashRow rows[] = {
        {rollback, "locked", "old"},
        {rollback, "pending cleared", "old"},
        {rollback, "broken cleared", "old"},
        {rollback, "payload moved aside", "old"},
        {rollback, "old payload restored", "old"},
        {rollback, "broken removed", "old"},
        {commit, "locked", "new"},
        {commit, "old payload removed", "new"},
        {commit, "pending removed", "new"},
    };
    for (const auto& row : rows) {
        InstallSandbox sandbox;
        const fs::path install = sandbox.root / "install";
        build(install, row.staged);

        auto run = test::run_child(helper_program, {"settle", install.string(), row.step});
        ASSERT_EQ(run.status, -SIGKILL)
            << "the settler did not reach the step " << row.step << ": " << run.output;

        const std::string survivor = row.survivor;
        const bool kept = holds_payload(install / "payload", survivor) ||
                          (survivor == "old" && holds_payload(install / "payload.old", "old"));
        EXPECT_TRUE(kept) << "killed after " << row.step;

        InstallSearch search{install, std::nullopt, {}};
        auto layout = resolve_install_layout_in(search, false);
        ASSERT_TRUE(layout) << row.step << ": " << layout.error();
        EXPECT_EQ(layout->node_exe, install / "payload" / "node" / "node") << row.step;
        EXPECT_TRUE(holds_payload(install / "payload", survivor)) << row.step;
        EXPECT_FALSE(fs::exists(install / "payload.old")) << row.step;
        EXPECT_FALSE(fs::exists(install / "payload.pending")) << row.step;
    }
}

TEST(PayloadUpdateLock, ASecondHolderInTheSameProcessIsBusyUntilTheFirstLetsGo) {
    InstallSandbox sandbox;
    {
        auto first = platform::try_lock_payload_update();
        ASSERT_TRUE(first);
        auto second = platform::try_lock_payload_update();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), platform::LockError::busy);
    }
    EXPECT_TRUE(platform::try_lock_payload_update());
    EXPECT_TRUE(fs::exists(sandbox.runtime() / "VantrelPayloadSwap.lock"));
}

// Without a runtime folder the lock lives in a folder of the user's own home, which nobody else
// can have made first.
TEST(PayloadUpdateLock, WithoutARuntimeFolderUsesAPrivateFolderInTheHome) {
    InstallSandbox sandbox;
    sandbox.environment.unset("XDG_RUNTIME_DIR");
    auto lock = platform::try_lock_payload_update();
    ASSERT_TRUE(lock);
    const fs::path folder = sandbox.home() / ".vantrel";
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_regular_file(folder / "VantrelPayloadSwap.lock"));
    EXPECT_EQ(platform::payload_lock_folder(), folder);
    auto second = platform::try_lock_payload_update();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), platform::LockError::busy);
}

// A runtime folder that cannot be used says nothing about an update in progress: the lock goes to
// the private folder in the home, as without the variable, and the start goes on.
TEST(PayloadUpdateLock, ARuntimeFolderItCannotUseIsPassedOverForTheHome) {
    struct Case {
        const char* name;
        std::function<void(InstallSandbox&)> make;
    };
    const Case cases[] = {
        {"gone", [](InstallSandbox& sandbox) { fs::remove(sandbox.runtime()); }},
        {"another user's",
         [](InstallSandbox& sandbox) { ASSERT_EQ(::chown(sandbox.runtime().c_str(), 54321, 54321), 0); }},
        {"open to everybody",
         [](InstallSandbox& sandbox) {
             fs::permissions(sandbox.runtime(), fs::perms::all, fs::perm_options::replace);
         }},
        {"a file in its place",
         [](InstallSandbox& sandbox) {
             fs::remove(sandbox.runtime());
             test::write_file(sandbox.runtime(), "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallSandbox sandbox;
        c.make(sandbox);
        const fs::path folder = sandbox.home() / ".vantrel";

        {
            auto lock = platform::try_lock_payload_update();
            ASSERT_TRUE(lock);
            EXPECT_TRUE(fs::is_regular_file(folder / "VantrelPayloadSwap.lock"));
            EXPECT_EQ(platform::payload_lock_folder(), folder);
            // While held there, it is busy for anyone else: the fallback is the one place of the lock.
            auto second = platform::try_lock_payload_update();
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error(), platform::LockError::busy);
        }

        const fs::path install = sandbox.root / "install";
        build(install, new_complete);
        auto layout = resolve_install_layout_in(InstallSearch{install, std::nullopt, {}}, false);
        EXPECT_TRUE(layout) << layout.error();
    }
}

// A lock folder that somebody else could have prepared is reported as what it is, never as an
// update in progress; one of ours that is merely open to others is closed again and used.
TEST(PayloadUpdateLock, AFolderItCannotTrustIsSaidSoAndNotBusy) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& root)> make;
        bool trusted;
    };
    const Case cases[] = {
        {"owned by another user",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
             ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
         },
         false},
        {"a link to a folder",
         [](const fs::path& folder, const fs::path& root) {
             fs::create_directories(root / "elsewhere");
             fs::permissions(root / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(root / "elsewhere", folder);
         },
         false},
        {"a file in its place", [](const fs::path& folder, const fs::path&) { test::write_file(folder, ""); },
         false},
        {"ours but open to everybody",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallSandbox sandbox;
        sandbox.environment.unset("XDG_RUNTIME_DIR");
        const fs::path folder = sandbox.home() / ".vantrel";
        c.make(folder, sandbox.root.path());

        auto lock = platform::try_lock_payload_update();
        if (c.trusted) {
            ASSERT_TRUE(lock);
            EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
            continue;
        }
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error(), platform::LockError::untrusted_folder);
        const fs::path install = sandbox.root / "install";
        build(install, new_complete);
        auto layout = resolve_install_layout_in(InstallSearch{install, std::nullopt, {}}, false);
        ASSERT_FALSE(layout);
        EXPECT_EQ(layout.error(), "Vantrel cannot use the folder of its update lock, " + folder.string() +
                                      ": it must be a folder of your own that no one else can change.");
    }
}

}  // namespace
}  // namespace vantrel
