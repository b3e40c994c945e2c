// The demo contract server keeps every promise the shell relies on, and its faults for tests
// work. Each test runs it on a free port of its own.
#include "support/install_demo_server.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vantrel {
namespace {

using test::DemoServer;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

const fs::path demo_root = DEMO_SERVER_ROOT;
const fs::path demo_script = demo_root / "src" / "server.js";

class DemoServerContract : public ::testing::Test {
protected:
    std::map<std::string, std::string> variables(std::map<std::string, std::string> extra = {}) const {
        extra.emplace("PORT", std::to_string(port));
        extra.emplace("VANTREL_DATA_DIR", data.string());
        return extra;
    }

    test::TempFolder folder;
    const fs::path data = folder / "data";
    const std::uint16_t port = test::free_port();
};

TEST_F(DemoServerContract, AnswersBootAndWritesItsFilesWithAFreshKeyEachStart) {
    std::string first_key;
    {
        DemoServer server(demo_script, variables(), folder.path());
        ASSERT_TRUE(test::wait_until([&] { return test::answers_boot(port); })) << server.errors();
        auto reply = test::http_get(port, "/api/boot");
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->head.find("application/json"), std::string::npos);
        EXPECT_NE(reply->body.find("\"ok\":true"), std::string::npos);
        EXPECT_EQ(read_file(data / "runtime.lock"), std::to_string(server.id()));
        EXPECT_EQ(read_file(data / "server.version"), "0.0.173");
        first_key = read_file(data / "window.key");
        EXPECT_TRUE(std::regex_match(first_key, std::regex("[A-Za-z0-9_-]{16,}"))) << first_key;
        EXPECT_NE(server.output().find("listening on http://127.0.0.1:" + std::to_string(port)),
                  std::string::npos);
    }
    DemoServer again(demo_script, variables({{"VANTREL_VERSION", "9.9.9"}}), folder.path());
    ASSERT_TRUE(test::wait_until([&] { return test::answers_boot(port); }));
    EXPECT_EQ(read_file(data / "server.version"), "9.9.9");
    EXPECT_NE(read_file(data / "window.key"), first_key);
}

TEST_F(DemoServerContract, AnOutdatedVersionCanBeForced) {
    DemoServer server(demo_script,
                      variables({{"VANTREL_VERSION", "0.0.173"}, {"DEMO_SERVER_VERSION", "0.0.1"}}),
                      folder.path());
    ASSERT_TRUE(test::wait_until([&] { return test::answers_boot(port); }));
    EXPECT_EQ(read_file(data / "server.version"), "0.0.1");
}

TEST_F(DemoServerContract, KeepsItsDataBesideItsSourceByDefault) {
    const fs::path tree = folder / "tree";
    fs::create_directories(tree / "src");
    fs::copy_file(demo_script, tree / "src" / "server.js");
    DemoServer server(tree / "src" / "server.js", {{"PORT", std::to_string(port)}}, folder.path());
    ASSERT_TRUE(test::wait_until([&] { return test::answers_boot(port); })) << server.errors();
    EXPECT_EQ(read_file(tree / ".local" / "runtime.lock"), std::to_string(server.id()));
}

TEST_F(DemoServerContract, SaysAlreadyRunningWhenThePortIsTaken) {
    platform::OwnedFile taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);

    DemoServer server(demo_script, variables(), folder.path());
    auto status = server.wait_for_exit();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(server.errors().find("already running"), std::string::npos) << server.errors();
    // The other server's files are not touched.
    EXPECT_FALSE(fs::exists(data / "runtime.lock"));
}

TEST_F(DemoServerContract, ExitsAtStartWithErrorLinesAndAStackTrace) {
    DemoServer server(demo_script,
                      variables({{"DEMO_EXIT_AT_START", "Error: cannot open the database\nit is locked"},
                                 {"DEMO_EXIT_CODE", "7"}}),
                      folder.path());
    EXPECT_EQ(server.wait_for_exit(), 7);
    const std::string errors = server.errors();
    EXPECT_TRUE(errors.starts_with("Error: cannot open the database\nit is locked\n    at ")) << errors;
    EXPECT_FALSE(fs::exists(data / "runtime.lock"));
}

TEST_F(DemoServerContract, StartsListeningOnlyAfterTheDelay) {
    DemoServer server(demo_script, variables({{"DEMO_START_DELAY_MS", "3000"}}), folder.path());
    // Long enough for node to start, well inside the delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(test::connect_loopback(port));
    EXPECT_TRUE(test::wait_until([&] { return test::answers_boot(port); }));
}

TEST_F(DemoServerContract, HangsWithoutAnsweringWhenAsked) {
    const fs::path record = folder / "requests.jsonl";
    DemoServer server(demo_script, variables({{"DEMO_HANG", "1"}, {"DEMO_RECORD_FILE", record.string()}}),
                      folder.path());
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(data / "runtime.lock"); })) << server.errors();
    EXPECT_TRUE(test::connect_loopback(port));
    EXPECT_FALSE(test::http_get(port, "/api/boot", std::chrono::milliseconds(1500)));
    EXPECT_NE(read_file(record).find("\"path\":\"/api/boot\""), std::string::npos);
}

TEST_F(DemoServerContract, RecordsEveryRequestAsAJsonLine) {
    const fs::path record = folder / "requests.jsonl";
    DemoServer server(demo_script, variables({{"DEMO_RECORD_FILE", record.string()}}), folder.path());
    ASSERT_TRUE(test::wait_until([&] { return test::answers_boot(port); }));
    fs::remove(record);
    ASSERT_TRUE(test::http_get(port, "/?window=k-1_x"));
    ASSERT_TRUE(test::http_get(port, "/nowhere"));
    const std::regex line(
        R"re(\{"method":"GET","path":"([^"]*)","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}\n)re");
    std::string text = read_file(record);
    std::vector<std::string> paths;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        paths.push_back((*it)[1]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/?window=k-1_x", "/nowhere"})) << text;
}

TEST_F(DemoServerContract, KeepsMovePendingOnlyWhileAsked) {
    {
        DemoServer server(demo_script, variables({{"DEMO_MOVE_PENDING", "1"}}), folder.path());
        ASSERT_TRUE(test::wait_until([&] { return test::answers_boot(port); }));
        EXPECT_TRUE(fs::is_regular_file(data / "move-pending.json"));
    }
    DemoServer server(demo_script, variables(), folder.path());
    ASSERT_TRUE(test::wait_until([&] { return test::answers_boot(port); }));
    EXPECT_FALSE(fs::exists(data / "move-pending.json"));
}

TEST_F(DemoServerContract, ServesItsPublicFilesWithTheWindowActionHostInHtml) {
    // A copy of the server in a tree of its own, with its own public files and host file.
    const fs::path repository = folder / "repository";
    const fs::path server_root = repository / "demo" / "server";
    fs::create_directories(server_root / "src");
    fs::copy_file(demo_script, server_root / "src" / "server.js");
    write_file(repository / "resources" / "window-action-host", "actions.test.invalid\n");
    write_file(server_root / "public" / "index.html",
               "<a href=\"http://@WINDOW_ACTION_HOST@/drag\">drag</a>");
    write_file(server_root / "public" / "app.js", "const host = '@WINDOW_ACTION_HOST@';");
    write_file(server_root / "secret.txt", "outside public");

    DemoServer server(server_root / "src" / "server.js", variables(), folder.path());
    ASSERT_TRUE(test::wait_until([&] { return test::answers_boot(port); })) << server.errors();

    auto page = test::http_get(port, "/?window=abc");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<a href=\"http://actions.test.invalid/drag\">drag</a>");
    auto script = test::http_get(port, "/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "const host = '@WINDOW_ACTION_HOST@';");
    EXPECT_NE(script->head.find("text/javascript"), std::string::npos);
    for (auto path : {"/missing.html", "/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt"}) {
        auto reply = test::http_get(port, path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 404) << path;
    }

    // Without a start page of its own, a built-in one.
    fs::remove(server_root / "public" / "index.html");
    auto built_in = test::http_get(port, "/");
    ASSERT_TRUE(built_in);
    EXPECT_EQ(built_in->status, 200);
    EXPECT_NE(built_in->body.find("actions.test.invalid"), std::string::npos);
    EXPECT_EQ(built_in->body.find("@WINDOW_ACTION_HOST@"), std::string::npos);
}

TEST_F(DemoServerContract, StartPageOfTheRepositoryCarriesTheReservedHost) {
    DemoServer server(demo_script, variables(), folder.path());
    ASSERT_TRUE(test::wait_until([&] { return test::answers_boot(port); }));
    auto page = test::http_get(port, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    std::string host = read_file(WINDOW_ACTION_HOST_FILE);
    host = host.substr(0, host.find('\n'));
    EXPECT_EQ(page->body.find("@WINDOW_ACTION_HOST@"), std::string::npos);
    EXPECT_NE(page->body.find(host), std::string::npos);
}

}  // namespace
}  // namespace vantrel
