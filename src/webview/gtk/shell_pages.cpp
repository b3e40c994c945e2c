#include "webview/gtk/shell_pages.hpp"

#include "webview/gtk/web_process_protocol.hpp"

#include <dlfcn.h>

#include <filesystem>

namespace vantrel::webview::gtk {

namespace {

// The extension's folder beside the file that holds this code: the window module where it is
// installed, the GUI test program in the build tree.
std::string extension_folder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&extension_folder), &info) || !info.dli_fname) return {};
    std::error_code error;
    const auto here = std::filesystem::canonical(info.dli_fname, error);
    if (error) return {};
    return (here.parent_path() / web_process::EXTENSION_FOLDER).string();
}

}  // namespace

ShellPages::ShellPages(WebKitWebContext* context) : context_(context), folder_(extension_folder()) {
    if (!folder_.empty()) webkit_web_context_set_web_extensions_directory(context_, folder_.c_str());
    g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(on_initialize_web_process), this);
}

ShellPages::~ShellPages() {
    g_signal_handlers_disconnect_by_data(context_, this);
}

Result<void> ShellPages::available() const {
    const auto file = std::filesystem::path(folder_) / web_process::EXTENSION_FILE;
    std::error_code error;
    if (folder_.empty() || !std::filesystem::is_regular_file(file, error))
        return std::unexpected(Error{"the shell's web page extension is missing (" + file.string() + ")"});
    return {};
}

void ShellPages::add(WebKitWebView* view, bool page_commands,
                     std::optional<std::string> initialization_script) {
    pages_[webkit_web_view_get_page_id(view)] = Page{page_commands, std::move(initialization_script)};
    tell_running_processes();
}

void ShellPages::remove(WebKitWebView* view) {
    if (pages_.erase(webkit_web_view_get_page_id(view))) tell_running_processes();
}

GVariant* ShellPages::snapshot() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE(web_process::SHELL_PAGES_FORMAT));
    for (const auto& [id, page] : pages_)
        g_variant_builder_add(&builder, "{t(bms)}", id, page.page_commands,
                              page.initialization_script ? page.initialization_script->c_str() : nullptr);
    return g_variant_builder_end(&builder);
}

// A process that runs already may take the next load of a shell page: it hears of the page before
// that load, which goes to it over the same connection.
void ShellPages::tell_running_processes() const {
    webkit_web_context_send_message_to_all_extensions(
        context_, webkit_user_message_new(web_process::SHELL_PAGES_MESSAGE, snapshot()));
}

void ShellPages::on_initialize_web_process(WebKitWebContext* context, gpointer self) {
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, static_cast<ShellPages*>(self)->snapshot());
}

}  // namespace vantrel::webview::gtk
