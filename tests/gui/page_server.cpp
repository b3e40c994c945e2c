#include "gui/page_server.hpp"

#include <libsoup/soup.h>

#include <stdexcept>

namespace vantrel::test {

PageServer::PageServer(std::uint16_t port) : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
            static_cast<PageServer*>(self)->answer(message, path);
        },
        this, nullptr);
    GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    GError* error = nullptr;
    const bool listening =
        soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    if (!listening) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        g_object_unref(server_);
        throw std::runtime_error("cannot serve on 127.0.0.1:" + std::to_string(port) + ": " + message);
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PageServer::~PageServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

void PageServer::page(const std::string& path, std::string html) {
    replies_[path] = Reply{200, std::move(html), ""};
}

void PageServer::redirect(const std::string& path, std::string location) {
    replies_[path] = Reply{302, "", std::move(location)};
}

void PageServer::echo(const std::string& path) { replies_[path] = Reply{200, "", "", true}; }

std::string PageServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PageServer::answer(SoupServerMessage* request, const char* path) {
    requested_.emplace_back(path);
    auto found = replies_.find(path);
    if (found == replies_.end()) {
        soup_server_message_set_status(request, 404, nullptr);
        return;
    }
    const Reply& reply = found->second;
    soup_server_message_set_status(request, static_cast<guint>(reply.status), nullptr);
    if (!reply.location.empty())
        soup_message_headers_append(soup_server_message_get_response_headers(request), "Location",
                                    reply.location.c_str());
    std::string body = reply.body;
    if (reply.echo) {
        body = std::string("<!doctype html><title>echo</title><body>") + soup_server_message_get_method(request) + " ";
        GBytes* received = soup_message_body_flatten(soup_server_message_get_request_body(request));
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(received, &size));
        for (gsize i = 0; i < size; ++i) {
            const char c = bytes[i];
            body += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
        }
        g_bytes_unref(received);
    }
    soup_server_message_set_response(request, "text/html; charset=utf-8", SOUP_MEMORY_COPY, body.data(), body.size());
}

}  // namespace vantrel::test
