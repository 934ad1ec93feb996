// Engine-neutral rules of the shell: the private scheme's addresses, what the scheme
// serves, and which link clicks go to the desktop's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowby::shell {

// The hub's page lives on its own scheme, in plain origin form.
inline constexpr std::string_view kPageScheme = "tallowby";
inline constexpr std::string_view kPageOrigin = "tallowby://localhost";

// The address the window starts at: `start_page` ("index.html") on the page origin.
std::string start_address(std::string_view start_page);

// The address the window reloads after its web process died: the start page marked
// "#recovered", which the page takes as its cue to say it was restarted.
std::string recovery_address(std::string_view start_page);

// True when `address` is on the hub's own origin, compared exactly. The engine keeps
// the host's case on a custom scheme, so any other spelling of the origin is refused:
// the test fails closed.
bool is_hub_address(std::string_view address);

// The asset key a request path names: the bare root stands for the entry page;
// anything not starting with "/" names nothing.
std::optional<std::string> asset_key_for_path(std::string_view path, std::string_view start_page);

// The content type a key's extension implies.
std::string_view content_type_for(std::string_view key);

struct LinkClick {
  bool primary_button = false;
  bool meta_or_alt = false;    // either key held
  bool ctrl_or_shift = false;  // either key held
  bool new_window = false;     // the link targets "_blank"
  std::string_view address;
};

// The link opener takes a primary-button click, without Meta or Alt, on a link that
// targets a new window or is clicked with Ctrl or Shift, whose scheme is http, https,
// mailto or tel.
bool link_opener_takes(const LinkClick& click);

}  // namespace tallowby::shell
