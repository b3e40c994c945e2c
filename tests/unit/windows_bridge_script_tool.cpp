// The Windows module's page-command bridge, both sides, for the test that runs its page script
// under Node.js (windows_bridge_script_test.js):
//   script                      writes the script the module adds to the main window's documents
//   answer MESSAGE [VALUE]      reads MESSAGE as the module reads a page's web message and writes
//                               the JSON answer it sends back: VALUE resolves the call, no VALUE
//                               rejects it; a message that is no call writes nothing, exit 1
#include "webview/win32/page_command_bridge.hpp"

#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    using namespace vantrel::webview::win32;
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "script" && argc == 2) {
        const auto script = page_command_bridge_script();
        std::fwrite(script.data(), 1, script.size(), stdout);
        return 0;
    }
    if (mode == "answer" && (argc == 3 || argc == 4)) {
        auto call = parse_bridge_message(argv[2]);
        if (!call) return 1;
        const std::string json = argc == 4
                                     ? bridge_resolution(call->id, std::string_view(argv[3]))
                                     : bridge_rejection(call->id, "command " + call->command + " not found");
        std::fwrite(json.data(), 1, json.size(), stdout);
        return 0;
    }
    std::fprintf(stderr, "usage: windows_bridge_script_tool script | answer MESSAGE [VALUE]\n");
    return 2;
}
