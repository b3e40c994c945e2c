#include "webview/gtk/web_profile.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::webview::gtk {

namespace {

constexpr std::string_view COOKIE_DATABASE = "cookies.sqlite";

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// Makes `base`/`name` a private folder of ours that we can write into. The reason, when it
// cannot be, for the warning.
std::optional<std::string> prepare_private_folder(const gchar* base, std::string_view name,
                                                  std::string& folder) {
    if (!base || !g_path_is_absolute(base)) return std::string("no absolute folder for it");
    GText joined(g_build_filename(base, std::string(name).c_str(), nullptr));
    folder = joined.get();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::string(std::strerror(errno));
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return std::string(std::strerror(errno));
    if (!S_ISDIR(status.st_mode)) return std::string("not a folder");
    if (status.st_uid != ::geteuid()) return std::string("the folder belongs to another user");
    // A profile holds logins: nobody else may look into it.
    if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::string(std::strerror(errno));
    // Writable for real (a read-only mount passes every permission test).
    std::string probe = folder + "/.write-check-XXXXXX";
    int fd = g_mkstemp_full(probe.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

}  // namespace

GObjectPtr<WebKitWebContext> new_web_profile_context(std::string_view application_id) {
    std::string data_folder;
    std::string cache_folder;
    auto problem = prepare_private_folder(g_get_user_data_dir(), application_id, data_folder);
    const bool data_ready = !problem;
    if (data_ready) problem = prepare_private_folder(g_get_user_cache_dir(), application_id, cache_folder);
    if (problem) {
        std::cerr << "vantrel: the web profile in " << (data_ready ? cache_folder : data_folder)
                  << " cannot be used (" << *problem
                  << "); cookies and site data last only until Vantrel ends.\n";
        GObjectPtr<WebKitWebsiteDataManager> ephemeral(webkit_website_data_manager_new_ephemeral());
        return GObjectPtr<WebKitWebContext>(
            webkit_web_context_new_with_website_data_manager(ephemeral.get()));
    }

    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr));
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager.get());
    GText cookie_file(g_build_filename(data_folder.c_str(), std::string(COOKIE_DATABASE).c_str(), nullptr));
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.get(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
    return GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace vantrel::webview::gtk
