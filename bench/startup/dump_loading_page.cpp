// Writes the loading page as the shell serves it to a file, for programs that open it from disk.
#include "config/shell_config.hpp"
#include "webview/gtk/builtin_pages.hpp"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: dump_loading_page <file>\n";
        return 2;
    }
    auto page = vantrel::webview::gtk::serve_builtin_page(vantrel::shell_config().pages, "/index.html");
    if (!page) return 1;
    std::ofstream(argv[1], std::ios::binary) << page->body;
    return 0;
}
