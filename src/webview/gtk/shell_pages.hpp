// The views whose pages are the shell's own, for the shell's extension in the engine's web
// processes (web_process_protocol.hpp): it gives those pages their initialisation script and the
// page-command bridge, and nothing to any other page.
#pragma once

#include "webview/webview.hpp"

#include <webkit2/webkit2.h>

#include <map>
#include <optional>
#include <string>

namespace vantrel::webview::gtk {

class ShellPages {
public:
    // Serves the context's web processes from now on: the extension's folder, and the pages at
    // each process start.
    explicit ShellPages(WebKitWebContext* context);
    ~ShellPages();
    ShellPages(const ShellPages&) = delete;
    ShellPages& operator=(const ShellPages&) = delete;

    // An error when the extension is not where the shell looks for it: a shell page would have
    // neither its script nor its page commands.
    Result<void> available() const;

    // Before the view's first load.
    void add(WebKitWebView* view, bool page_commands, std::optional<std::string> initialization_script);
    void remove(WebKitWebView* view);

private:
    struct Page {
        bool page_commands = false;
        std::optional<std::string> initialization_script;
    };
    GVariant* snapshot() const;  // floating
    void tell_running_processes() const;
    static void on_initialize_web_process(WebKitWebContext*, gpointer self);

    WebKitWebContext* context_;
    std::string folder_;
    std::map<guint64, Page> pages_;
};

}  // namespace vantrel::webview::gtk
