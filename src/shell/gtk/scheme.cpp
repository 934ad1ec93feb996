// The private scheme. Engine event it translates: a request on the scheme, which gets
// the neutral response_for_request, so nothing is read from disk to show the page.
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

// Lets a unique_ptr hold the header list until the response takes it over, so an exception while
// headers are appended still drops the reference.
struct HeadersFree {
  void operator()(SoupMessageHeaders* headers) const { soup_message_headers_unref(headers); }
};

// Runs for each request on the scheme. `user_data` is the AppContext given at registration, only
// borrowed, so it must outlive the web context. A null address becomes "", which is off the page
// origin and so gets the 404.
void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& context = *static_cast<const AppContext*>(user_data);
  const char* address = webkit_uri_scheme_request_get_uri(request);
  AssetResponse served = response_for_request(*context.assets, address != nullptr ? address : "",
                                              context.window.start_page);
  // GBytes takes the decompressed text over without another copy.
  auto* owned = new std::string(std::move(served.body));
  // The text lives on the heap because the engine may read the stream after this function returns.
  // The autoptr drops only the local reference; the stream keeps its own, and the last one to go
  // deletes the string.
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));

  // A string_view need not end in a null byte, so the C call gets a terminated copy.
  const std::string reason(served.reason);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status),
                                        reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
  std::unique_ptr<SoupMessageHeaders, HeadersFree> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  for (const auto& [name, value] : served.headers) {
    soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
  }
  // The response takes ownership of the headers, hence release(): keeping them in the unique_ptr
  // would free them twice.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void install_page_scheme(WebKitWebContext* web_context, const AppContext& context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         const_cast<AppContext*>(&context), nullptr);
}

}  // namespace tallowby::shell::gtk
