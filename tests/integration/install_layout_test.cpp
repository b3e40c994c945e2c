// Finding the payload or source tree, and the data folder with its hint file, on real folders.
#include "install/install_layout.hpp"
#include "support/install_fixture.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel {
namespace {

using test::InstallSandbox;
using test::make_payload;
using test::write_file;
namespace fs = std::filesystem;

const fs::path helper_program = INSTALL_TEST_HELPER;

TEST(ResolveInstallLayout, TakesTheFirstCompletePayloadCandidateOrASourceTree) {
    enum Place { payload, resources, lib, home, build_root, none };
    struct Row {
        const char* name;
        std::function<void(const fs::path& base)> setup;
        Place expected;
    };
    // base/inst/bin is the install folder; base/home and base/tree are source-tree candidates.
    auto complete = [](const fs::path& folder) { make_payload(folder, false); };
    auto source_tree = [](const fs::path& folder) { write_file(folder / "src" / "server.js", "// server"); };
    const Row rows[] = {
        {"only lib/Vantrel/payload", [&](const fs::path& b) { complete(b / "inst/lib/Vantrel/payload"); },
         lib},
        {"payload wins over lib",
         [&](const fs::path& b) {
             complete(b / "inst/bin/payload");
             complete(b / "inst/lib/Vantrel/payload");
         },
         payload},
        {"payload without server.js is skipped",
         [&](const fs::path& b) {
             write_file(b / "inst/bin/payload/node/node", "runtime");
             complete(b / "inst/Resources/payload");
         },
         resources},
        {"payload whose runtime is a folder is skipped",
         [&](const fs::path& b) {
             fs::create_directories(b / "inst/bin/payload/node/node");
             write_file(b / "inst/bin/payload/app/src/server.js", "");
             complete(b / "inst/lib/Vantrel/payload");
         },
         lib},
        {"VANTREL_HOME cannot redirect an installed shell",
         [&](const fs::path& b) {
             complete(b / "inst/lib/Vantrel/payload");
             source_tree(b / "home");
         },
         lib},
        {"no payload: VANTREL_HOME", [&](const fs::path& b) { source_tree(b / "home"); }, home},
        {"no payload, VANTREL_HOME without server.js: the build-time root",
         [&](const fs::path& b) {
             fs::create_directories(b / "home/src");
             source_tree(b / "tree");
         },
         build_root},
        {"nothing anywhere", [](const fs::path&) {}, none},
    };
    for (const auto& row : rows) {
        InstallSandbox sandbox;
        const fs::path base = sandbox.root.path();
        fs::create_directories(base / "inst/bin");
        row.setup(base);
        const fs::path install = base / "inst/bin";
        InstallSearch search{install, base / "home", base / "tree"};
        auto layout = resolve_install_layout_in(search, false);

        if (row.expected == none) {
            ASSERT_FALSE(layout) << row.name;
            EXPECT_EQ(layout.error(), "Vantrel files are missing. Reinstall Vantrel.") << row.name;
            continue;
        }
        ASSERT_TRUE(layout) << row.name << ": " << layout.error();
        if (row.expected == home || row.expected == build_root) {
            const fs::path root = row.expected == home ? base / "home" : base / "tree";
            EXPECT_EQ(layout->node_exe, fs::path("node")) << row.name;
            EXPECT_EQ(layout->app_dir, root) << row.name;
            EXPECT_EQ(layout->data_dir, root / ".local") << row.name;
            EXPECT_FALSE(layout->installed) << row.name;
            continue;
        }
        // Built by appending: ".." stays as written.
        const fs::path chosen = row.expected == payload     ? install / "payload"
                                : row.expected == resources ? install / ".." / "Resources" / "payload"
                                                            : install / ".." / "lib" / "Vantrel" / "payload";
        EXPECT_EQ(layout->node_exe.native(), (chosen / "node" / "node").native()) << row.name;
        EXPECT_EQ(layout->app_dir.native(), (chosen / "app").native()) << row.name;
        EXPECT_EQ(layout->data_dir, sandbox.default_data_folder()) << row.name;
        EXPECT_TRUE(layout->installed) << row.name;
    }
}

TEST(ResolveInstallLayout, APayloadWhoseRuntimeLinkPointsAtNothingNamesTheMissingProgram) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& base)> setup;
        std::optional<std::string> message;  // nothing: the build-time source tree runs
    };
    auto server = [](const fs::path& payload) { write_file(payload / "app/src/server.js", "// server"); };
    auto link = [](const fs::path& payload, const fs::path& target) {
        fs::create_directories(payload / "node");
        fs::create_symlink(target, payload / "node/node");
    };
    const std::string missing_in_base = "Vantrel cannot start its server: Node.js is missing (";
    const Row rows[] = {
        {"absolute link",
         [&](const fs::path& b) {
             server(b / "inst/lib/Vantrel/payload");
             link(b / "inst/lib/Vantrel/payload", b / "usr/bin/node");
         },
         "usr/bin/node"},
        {"relative link, as the Debian package makes it",
         [&](const fs::path& b) {
             server(b / "inst/lib/Vantrel/payload");
             link(b / "inst/lib/Vantrel/payload", "../../../../bin/node");
         },
         "inst/bin/node"},
        {"a later complete payload still wins",
         [&](const fs::path& b) {
             server(b / "inst/bin/payload");
             link(b / "inst/bin/payload", b / "usr/bin/node");
             make_payload(b / "inst/lib/Vantrel/payload", false);
         },
         std::nullopt},
        {"no server in the payload: not an install of it",
         [&](const fs::path& b) { link(b / "inst/lib/Vantrel/payload", b / "usr/bin/node"); }, std::nullopt},
        {"no link at all: skipped as any incomplete payload",
         [&](const fs::path& b) { server(b / "inst/lib/Vantrel/payload"); }, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InstallSandbox sandbox;
        const fs::path base = sandbox.root.path();
        fs::create_directories(base / "inst/bin");
        write_file(base / "tree/src/server.js", "// server");
        row.setup(base);
        auto layout = resolve_install_layout_in(InstallSearch{base / "inst/bin", base / "tree", base / "tree"}, true);
        if (!row.message) {
            ASSERT_TRUE(layout) << layout.error();
            if (row.name == std::string("a later complete payload still wins"))
                EXPECT_TRUE(layout->installed);
            else
                EXPECT_EQ(layout->app_dir, base / "tree");
            continue;
        }
        ASSERT_FALSE(layout) << layout->app_dir;
        EXPECT_EQ(layout.error(), missing_in_base + (base / *row.message).string() +
                                      " does not exist). Install Node.js, then open Vantrel again.");
        // Nothing of the tree's was taken for data, and no hint was written for it.
        EXPECT_FALSE(fs::exists(base / "tree/.local"));
        EXPECT_FALSE(fs::exists(sandbox.hint_file()));
    }
}

TEST(ResolveInstallLayout, SourceTreeNeitherReadsNorWritesTheHint) {
    InstallSandbox sandbox;
    write_file(sandbox.hint_file(), "/somewhere/else");
    write_file(sandbox.root / "tree/src/server.js", "");
    InstallSearch search{sandbox.root / "inst", std::nullopt, sandbox.root / "tree"};
    auto layout = resolve_install_layout_in(search, true);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->data_dir, sandbox.root / "tree" / ".local");
    EXPECT_EQ(sandbox.hint(), "/somewhere/else");
}

TEST(ResolveInstallLayout, FindsThePayloadBesideTheRunningExecutable) {
    InstallSandbox sandbox;
    const fs::path bin = sandbox.root / "bin";
    fs::create_directories(bin);
    fs::copy_file(helper_program, bin / "vantrel");
    make_payload(sandbox.root / "lib/Vantrel/payload", true);

    auto run = test::run_child(bin / "vantrel", {"resolve", "0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "node_exe=" + (bin / ".." / "lib/Vantrel/payload/node/node").string() + "\n" +
                              "app_dir=" + (bin / ".." / "lib/Vantrel/payload/app").string() + "\n" +
                              "data_dir=" + sandbox.default_data_folder().string() + "\ninstalled=1\n");
}

// The data folder. $ROOT in a row stands for the test's temporary folder, $DEFAULT for the
// default data folder.
struct DataRow {
    const char* name;
    std::optional<std::string> hint_file;  // content; nullopt: no hint file
    std::function<void(const fs::path& root)> setup;
    bool remember_choice;
    std::string expected_data_dir;
    std::optional<std::string> expected_hint;  // nullopt: no hint file afterwards
};

std::string expand(std::string text, const InstallSandbox& sandbox) {
    for (auto [mark, value] :
         {std::pair<std::string, std::string>{"$DEFAULT", sandbox.default_data_folder().string()},
          {"$ROOT", sandbox.root.path().string()},
          {"$CWD", fs::current_path().string()}}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, mark.size(), value);
    }
    return text;
}

TEST(ResolveDataFolder, FollowsTheHintAndWritesItBackWhereTheRulesSay) {
    auto nothing = [](const fs::path&) {};
    auto data_in = [](std::string relative) {
        return [relative](const fs::path& root) { write_file(root / relative, ""); };
    };
    const DataRow rows[] = {
        {"no hint, start-up form: the default is recorded", std::nullopt, nothing, true, "$DEFAULT",
         "$DEFAULT"},
        {"no hint, plain form: nothing is written", std::nullopt, nothing, false, "$DEFAULT", std::nullopt},
        {"no hint, the default holds data: recorded by any form", std::nullopt,
         [](const fs::path& root) { write_file(root / "xdg-data/Vantrel/accounts.json", "{}"); }, false,
         "$DEFAULT", "$DEFAULT"},
        {"hint to a missing folder, start-up form", "$ROOT/gone", nothing, true, "$DEFAULT", "$DEFAULT"},
        {"hint to a missing folder, plain form", "$ROOT/gone", nothing, false, "$ROOT/gone", "$ROOT/gone"},
        {"hint to a file, plain form", "$ROOT/file", data_in("file"), false, "$ROOT/file", "$ROOT/file"},
        {"hint to a file, start-up form", "$ROOT/file", data_in("file"), true, "$DEFAULT", "$DEFAULT"},
        {"hint to the data folder itself", "$ROOT/work", data_in("work/desk.sqlite"), false, "$ROOT/work",
         "$ROOT/work"},
        {"trailing separator is the same folder", "$ROOT/work/", data_in("work/desk.sqlite"), false,
         "$ROOT/work/", "$ROOT/work/"},
        {"data in the Vantrel subfolder: refined and rewritten", "$ROOT/work",
         data_in("work/Vantrel/accounts.json"), false, "$ROOT/work/Vantrel", "$ROOT/work/Vantrel"},
        {"data in a subfolder's .local", "$ROOT/work", data_in("work/project/.local/accounts.json"), false,
         "$ROOT/work/project/.local", "$ROOT/work/project/.local"},
        {"subfolders b and A both with data: A sorts first", "$ROOT/work",
         [](const fs::path& root) {
             write_file(root / "work/b/desk.sqlite", "");
             write_file(root / "work/A/desk.sqlite", "");
         },
         false, "$ROOT/work/A", "$ROOT/work/A"},
        {"an empty folder is a fresh start", "$ROOT/empty",
         [](const fs::path& root) { fs::create_directories(root / "empty"); }, true, "$ROOT/empty",
         "$ROOT/empty"},
        {"a folder without data anywhere: its Vantrel subfolder", "$ROOT/work",
         [](const fs::path& root) { write_file(root / "work/notes/readme.txt", ""); }, false,
         "$ROOT/work/Vantrel", "$ROOT/work/Vantrel"},
        {"a folder a previous start used, before any data: kept", "$ROOT/work",
         [](const fs::path& root) {
             write_file(root / "work/new-install", "1");
             write_file(root / "work/server.log", "");
         },
         true, "$ROOT/work", "$ROOT/work"},
        {"a folder the server wrote its files into: kept", "$ROOT/work",
         [](const fs::path& root) {
             write_file(root / "work/runtime.lock", "4242");
             write_file(root / "work/notes/readme.txt", "");
         },
         false, "$ROOT/work", "$ROOT/work"},
        {"a used folder whose subfolder holds data: the data still wins", "$ROOT/work",
         [](const fs::path& root) {
             write_file(root / "work/server.version", "0.0.173");
             write_file(root / "work/b/accounts.json", "{}");
         },
         true, "$ROOT/work/b", "$ROOT/work/b"},
        {"the server's files in a subfolder only: the Vantrel subfolder as before", "$ROOT/work",
         [](const fs::path& root) { write_file(root / "work/old/window.key", "k"); }, true, "$ROOT/work/Vantrel",
         "$ROOT/work/Vantrel"},
        {"mark, CRLF and a second line in the hint", "\xEF\xBB\xBF$ROOT/work\r\nignored\n",
         data_in("work/accounts.json"), false, "$ROOT/work", "\xEF\xBB\xBF$ROOT/work\r\nignored\n"},
        {"invalid UTF-8 counts as no hint", "$ROOT/work\xFF", data_in("work/accounts.json"), true, "$DEFAULT",
         "$DEFAULT"},
        {"spaces after the mark are part of the path, which is then relative", "\xEF\xBB\xBF  $ROOT/work",
         data_in("work/accounts.json"), false, "$CWD/  $ROOT/work", "\xEF\xBB\xBF  $ROOT/work"},
    };
    for (const auto& row : rows) {
        InstallSandbox sandbox;
        row.setup(sandbox.root.path());
        if (row.hint_file) write_file(sandbox.hint_file(), expand(*row.hint_file, sandbox));

        EXPECT_EQ(resolve_data_folder(row.remember_choice).value_or("failed").native(),
                  expand(row.expected_data_dir, sandbox))
            << row.name;
        std::optional<std::string> expected_hint;
        if (row.expected_hint) expected_hint = expand(*row.expected_hint, sandbox);
        EXPECT_EQ(sandbox.hint(), expected_hint) << row.name;
    }
}

TEST(ResolveDataFolder, DefaultFolderFallsBackToHome) {
    InstallSandbox sandbox;
    sandbox.environment.unset("XDG_DATA_HOME");
    EXPECT_EQ(resolve_data_folder(false), sandbox.home() / ".local" / "share" / "Vantrel");
}

// This user's line of /etc/passwd with another home folder, for a private mount namespace.
std::string user_database_with_home(const fs::path& home) {
    std::istringstream lines(test::read_file("/etc/passwd"));
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            auto end = line.find(':', start);
            fields.push_back(line.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (fields.size() == 7 && fields[2] == std::to_string(::geteuid())) fields[5] = home.string();
        for (std::size_t i = 0; i < fields.size(); ++i) result += (i ? ":" : "") + fields[i];
        result += '\n';
    }
    return result;
}

// With HOME and XDG_DATA_HOME unset the user database names the home folder. The data folder is
// never the payload's: the next update deletes the payload it replaces, and the data with it.
TEST(ResolveDataFolder, WithoutHomeTheUserDatabaseNamesItAndAnUpdateKeepsTheData) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    InstallSandbox sandbox;
    const fs::path root = sandbox.root.path();
    write_file(root / "passwd", user_database_with_home(sandbox.home()));
    const fs::path bin = root / "inst";
    fs::create_directories(bin);
    fs::copy_file(helper_program, bin / "vantrel");
    make_payload(bin / "payload", true, "old");
    sandbox.environment.unset("HOME");
    sandbox.environment.unset("XDG_DATA_HOME");
    auto resolve = [&] {
        return test::run_child(
            "unshare", {"-m", "sh", "-c", "mount --bind \"$1\" /etc/passwd && exec \"$2\" resolve 1", "sh",
                        (root / "passwd").string(), (bin / "vantrel").string()});
    };

    const fs::path data = sandbox.home() / ".local" / "share" / "Vantrel";
    auto first = resolve();
    ASSERT_EQ(first.status, 0);
    EXPECT_NE(first.output.find("\ndata_dir=" + data.string() + "\n"), std::string::npos) << first.output;
    EXPECT_EQ(sandbox.hint(), data.string());  // the hint lives in that home too
    write_file(data / "accounts.json", "{}");

    // An update: the payload moved aside, a complete new one beside it, the stage marked.
    fs::rename(bin / "payload", bin / "payload.old");
    make_payload(bin / "payload", true, "new");
    write_file(bin / "payload.pending", "");
    auto second = resolve();
    ASSERT_EQ(second.status, 0);
    EXPECT_FALSE(fs::exists(bin / "payload.old"));  // committed
    EXPECT_NE(second.output.find("\ndata_dir=" + data.string() + "\n"), std::string::npos) << second.output;
    EXPECT_EQ(test::read_file(data / "accounts.json"), "{}");
}

// Changes the current folder for one test.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// A relative VANTREL_HOME, install folder or hint means the current folder's. The layout names
// its folders absolutely, and so does a hint that is written back: the server, which runs in
// app_dir, and the shell must find the same data folder.
TEST(ResolveInstallLayout, RelativeFoldersBecomeAbsolute) {
    InstallSandbox sandbox;
    const fs::path root = sandbox.root.path();
    CurrentFolder here(root);

    write_file(root / "tree/src/server.js", "");
    auto tree = resolve_install_layout_in(InstallSearch{"inst/bin", fs::path("tree"), {}}, false);
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->app_dir, root / "tree");
    EXPECT_EQ(tree->data_dir, root / "tree" / ".local");

    make_payload(root / "inst/bin/payload", true);
    write_file(root / "work/Vantrel/accounts.json", "{}");
    write_file(sandbox.hint_file(), "work");
    auto installed = resolve_install_layout_in(InstallSearch{"inst/bin", std::nullopt, {}}, true);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->node_exe, root / "inst/bin/payload/node/node");
    EXPECT_EQ(installed->app_dir, root / "inst/bin/payload/app");
    EXPECT_EQ(installed->data_dir, root / "work/Vantrel");
    EXPECT_EQ(sandbox.hint(), (root / "work/Vantrel").string());
}

// Start after start with a server that never writes accounts.json or desk.sqlite: each start
// creates the folder it was given and finds the files the last one left there, so the data folder
// and the hint stay put instead of moving one Vantrel subfolder deeper every time.
TEST(ResolveDataFolder, StartsWithAServerThatWritesNoDataKeepOneFolder) {
    struct Start {
        const char* name;
        std::vector<const char*> files;  // what the shell's launch and the server leave behind
    };
    const Start kinds[] = {
        {"the shell's mark of a new install and the server's files",
         {"new-install", "runtime.lock", "server.version", "window.key"}},
        {"a folder that existed before: only the server's files", {"runtime.lock", "server.version"}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        InstallSandbox sandbox;
        const fs::path first = resolve_data_folder(true).value_or("failed");
        ASSERT_EQ(first, sandbox.default_data_folder());
        for (int start = 2; start <= 4; ++start) {
            for (auto name : kind.files) write_file(first / name, "x");
            write_file(first / "server.log", "=== Vantrel server starting\n");
            EXPECT_EQ(resolve_data_folder(true), first) << "start " << start;
            EXPECT_EQ(sandbox.hint(), first.string()) << "start " << start;
        }
    }
}

// The hint holds UTF-8 text and only its trimmed first line counts. A data folder whose name
// would not read back as the same folder (not UTF-8, a line break, white space at its end) is
// not written into it: the hint that led there stays and leads there again on every start.
TEST(ResolveDataFolder, AFolderTheHintCannotNameIsFoundAgainOnEveryStart) {
    for (std::string name : {"caf\xE9", "line\nbreak", "ends in a space "}) {
        SCOPED_TRACE(testing::PrintToString(name));
        InstallSandbox sandbox;
        const fs::path root = sandbox.root.path();
        write_file(root / "work" / name / "accounts.json", "{}");
        write_file(sandbox.hint_file(), (root / "work").string());
        for (bool remember_choice : {true, false, true}) {
            EXPECT_EQ(resolve_data_folder(remember_choice), root / "work" / name);
            EXPECT_EQ(sandbox.hint(), (root / "work").string());
        }
    }
}

// The default folder itself has such a name: a hint to a missing folder cannot be replaced by it,
// so it is removed, and every form then agrees on the default.
TEST(ResolveDataFolder, ADefaultFolderTheHintCannotNameReplacesAStaleHintByNone) {
    InstallSandbox sandbox;
    const fs::path root = sandbox.root.path();
    sandbox.environment.set("XDG_DATA_HOME", (root / "data\xFF").string());
    write_file(sandbox.hint_file(), (root / "gone").string());
    EXPECT_EQ(resolve_data_folder(true), root / "data\xFF" / "Vantrel");
    EXPECT_EQ(sandbox.hint(), std::nullopt);
    EXPECT_EQ(resolve_data_folder(false), root / "data\xFF" / "Vantrel");
    EXPECT_EQ(resolve_data_folder(true), root / "data\xFF" / "Vantrel");
    EXPECT_EQ(sandbox.hint(), std::nullopt);
}

// Runs `body` in a child process that has given up root (tests run as root, which ignores
// permission bits), and returns what it printed.
std::string run_unprivileged(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string text = "could not drop root";
        if (::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                                 ::setresuid(65534, 65534, 65534) == 0)) {
            text = body();
        }
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    platform::OwnedFile reader(fds[0]);
    std::string text = test::read_all(reader);
    ::waitpid(child, nullptr, 0);
    return text;
}

TEST(ResolveDataFolder, SkipsSubfoldersItCannotLookIntoAndTakesAnUnlistableHintAsEmpty) {
    InstallSandbox sandbox;
    const fs::path root = sandbox.root.path();
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (auto folder : {sandbox.home(), sandbox.home() / ".vantrel"})
        fs::create_directories(folder), fs::permissions(folder, fs::perms::all);

    // "a" holds data but cannot be entered; "b" holds data and can.
    write_file(root / "work/a/accounts.json", "");
    write_file(root / "work/b/desk.sqlite", "");
    fs::permissions(root / "work/a", fs::perms::none);
    // "closed" can be entered but not listed.
    write_file(root / "closed/notes.txt", "");
    fs::permissions(root / "closed", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    write_file(sandbox.hint_file(), (root / "work").string());
    fs::permissions(sandbox.hint_file(), fs::perms::all);
    EXPECT_EQ(run_unprivileged([&] { return resolve_data_folder(false).value_or("failed").string(); }),
              (root / "work/b").string());

    write_file(sandbox.hint_file(), (root / "closed").string());
    EXPECT_EQ(run_unprivileged([&] { return resolve_data_folder(false).value_or("failed").string(); }),
              (root / "closed").string());
}

}  // namespace
}  // namespace vantrel
