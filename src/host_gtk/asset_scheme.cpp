// The program's own origin, answered from the asset server for main only.
#include <libsoup/soup.h>

#include "host/policy.hpp"
#include "impl.hpp"

namespace klubwerk::host_gtk {
namespace {

// Ends the request with an error in the G_IO_ERROR domain. A scheme request has to be finished, or
// its load stays pending, so each early return in on_app_scheme goes through here first.
void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
    base::gerror e(g_error_new_literal(G_IO_ERROR, code, text));
    webkit_uri_scheme_request_finish_error(request, e.get());
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    // Null while no window has that label. The test below checks this first, so the view is read
    // only when main exists.
    Window* main = impl->find(main_window);
    // Only main may load the program's own assets; other windows get nothing.
    if (!main || webkit_uri_scheme_request_get_web_view(request) != main->view ||
        !host::is_app_origin(webkit_uri_scheme_request_get_uri(request))) {
        refuse(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<host::Delivery> delivery;
    try {
        // A missing asset callback and one that throws both leave `delivery` empty, which ends as
        // "not found". The exception has to stop here because the caller is WebKit's C code. A
        // null path is asked for as "/".
        if (impl->config.assets) delivery = impl->config.assets(path ? path : "/");
    } catch (...) {}
    if (!delivery) {
        refuse(request, G_IO_ERROR_NOT_FOUND, "not found");
        return;
    }
    // The bytes keep the body alive for as long as WebKit reads the stream.
    auto* body = new std::string(std::move(delivery->body));
    // From here the GBytes owns `body`: its free function deletes the string when the last
    // reference goes, so nothing else may delete it.
    base::handle<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    auto stream = gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    // Drops only this function's reference, the stream holds its own. The length has to be read
    // before this.
    bytes.reset();
    auto response = gobject_ptr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), delivery->content_type.c_str());
    base::handle<SoupMessageHeaders, soup_message_headers_unref> headers(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    if (delivery->content_security_policy)
        soup_message_headers_append(headers.get(), "Content-Security-Policy",
                                    delivery->content_security_policy->c_str());
    // Nothing is kept in the web cache, so a reload asks the asset callback again.
    soup_message_headers_append(headers.get(), "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void GtkHost::Impl::register_app_scheme() {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_web_context_register_uri_scheme(context.get(), "app", on_app_scheme, this, nullptr);
}

}  // namespace klubwerk::host_gtk
