// The private scheme: every request is answered from the compiled-in asset set, so
// nothing is read from disk to show the page.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "shell/assets.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/parts.h"
#include "shell/policy.h"

namespace tallowby::shell::gtk {
namespace {

struct HeadersFree {
  void operator()(SoupMessageHeaders* headers) const { soup_message_headers_unref(headers); }
};

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
             std::string_view content_type) {
  // GBytes takes the decompressed text over without another copy.
  auto* owned = new std::string(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));

  const std::string type(content_type);
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The page is served as stored: a Content-Type header and nothing else, in
  // particular no Content-Security-Policy.
  std::unique_ptr<SoupMessageHeaders, HeadersFree> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& context = *static_cast<const AppContext*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto key = asset_key_for_path(path != nullptr ? path : "", context.window.start_page);
  std::optional<std::string> bytes;
  if (key) bytes = find_asset(*context.assets, *key);
  if (!bytes) {
    respond(request, 404, "Not Found", "Not found", "text/plain");
    return;
  }
  respond(request, 200, "OK", std::move(*bytes), content_type_for(*key));
}

}  // namespace

void install_page_scheme(WebKitWebContext* web_context, const AppContext& context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         const_cast<AppContext*>(&context), nullptr);
}

}  // namespace tallowby::shell::gtk
