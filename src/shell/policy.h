// Engine-neutral decisions of the shell: the private scheme's addresses, the response
// to a request for a page file, whether a navigation or a new window goes ahead, which
// keys are the window's own, and what a page whose web process ended leads to. A backend asks these
// and does what they say.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace tallowby::shell {

// The hub's page lives on its own scheme, in plain origin form. Every decision below
// is made on page addresses: addresses on this origin.
inline constexpr std::string_view kPageScheme = "tallowby";
inline constexpr std::string_view kPageOrigin = "tallowby://localhost";

// The origin a web view shows the page on. WebKitGTK serves the page's own scheme, so
// there the view origin is kPageOrigin. WebView2 can't without its custom-scheme
// registration: it shows the page on a host name of its own on plain http, which
// never reaches the network because the shell answers every request to it.
inline constexpr std::string_view kHttpViewOrigin = "http://tallowby.localhost";

// The address the window starts at: `start_page` ("index.html") on the page origin.
std::string start_address(std::string_view start_page);

// The address the window reloads after its web process died: the start page marked
// "#recovered", which the page takes as its cue to say it was restarted.
std::string recovery_address(std::string_view start_page);

// True when `address` is on `origin`: the origin itself, or the origin followed by a
// path. Compared exactly: the engines keep a host's case, and any other spelling, or
// a look-alike host ("http://tallowby.localhost.example.com/",
// "http://tallowby.localhost@example.com/", a port), is refused: the test fails closed.
bool is_on_origin(std::string_view origin, std::string_view address);

// True when `address` is a page address: on the hub's own origin.
bool is_page_address(std::string_view address);

// The page address for an address a view on `view_origin` gives: the same path on the
// page origin. Any other address stays as it is, except one that spells the page
// origin on a view whose origin differs, which that view never shows and which
// becomes "" (refused everywhere).
std::string page_address_from_view(std::string_view view_origin, std::string_view address);

// The address a view on `view_origin` loads for `page_address`: the same path there.
std::string view_address_for(std::string_view view_origin, std::string_view page_address);

// The asset key a request path names: the bare root stands for the entry page;
// anything not starting with "/" names nothing.
std::optional<std::string> asset_key_for_path(std::string_view path, std::string_view start_page);

// The content policy every response of the private scheme carries, compiled in from
// content_policy.txt beside this file (the page tests read the same file).
//
// Security: the page runs only its own files from its own origin: no inline script,
// inline handler or inline style, no eval, no connection, frame, plugin, form target or
// base address of its own. So text or an address that finds its way into the page
// (dropped, injected, a `javascript:` address) cannot run there with the bridge, nor
// reach a local service. Sent as a header, so it holds from the document's first byte.
std::string_view content_policy();

// The content type a key's extension implies.
std::string_view content_type_for(std::string_view key);

// The response to one request for a page file.
struct AssetResponse {
  int status = 404;
  std::string_view reason;  // "OK", "Not Found"
  std::string content_type;
  // Every header the response carries, in order: its Content-Type and the
  // Content-Security-Policy, on every response, found or not. The body is the file
  // exactly as stored.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The response for `address`, a request on the hub's origin (query and fragment are
// ignored): the file's decompressed bytes with the type its extension implies, or
// 404 with a short text for anything not in `assets` or not on the hub's origin.
AssetResponse response_for_request(const AssetSet& assets, std::string_view address,
                                   std::string_view start_page);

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

// What becomes of a navigation, or of a new window, the page asks for.
enum class Navigation {
  allow,           // the view goes ahead
  refuse,          // nothing happens
  open_elsewhere,  // refused in the view; the address goes to the link opener
};

// Security: any frame may navigate only within the hub's own origin (`click.address`,
// a page address); a new window is never opened; a dropped file arrives as a file:
// navigation and is refused. A click the link opener takes goes to the desktop's
// default handler (which refuses any other scheme itself).
Navigation decide_navigation(const LinkClick& click);

// A key pressed in the window, as either engine reports it: the key's Latin letter in
// lower case ('w'), or 0 for any other key, and the modifiers held.
struct KeyPress {
  char letter = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;   // Alt, or AltGr
  bool meta = false;  // Super, the Windows key, Meta
};

// What a key pressed in the window does.
enum class KeyAction {
  page,          // nothing of the window's own: the page has it
  close_window,  // the window closes, as its close button does
};

// The window's own keys: Ctrl+W and Ctrl+Q close it, with no other modifier held.
// Every other key is the page's (F5, Ctrl+R and Ctrl+P it takes itself), so a key
// a page control uses keeps working.
KeyAction window_key_action(const KeyPress& press);

// What a page whose web process ended without being asked to (a crash, the memory
// limit, a hang) leads to: the start page again, in a fresh process, marked
// "#recovered" so the page says it restarted; but a page that keeps ending
// (kMostRecoveries within kRecoveryWindow) is given up, so a page that crashes as it
// loads does not spin for ever.
class CrashRecovery {
 public:
  static constexpr int kMostRecoveries = 3;
  static constexpr std::chrono::seconds kRecoveryWindow{60};
  using Clock = std::chrono::steady_clock;

  struct Outcome {
    bool reload = false;
    std::string address;  // when reloading: the page address to load
    std::string failure;  // when giving up: why the window closes
  };

  explicit CrashRecovery(std::string_view start_page) : start_page_(start_page) {}

  Outcome page_process_ended(Clock::time_point now = Clock::now());

 private:
  std::string start_page_;
  std::deque<Clock::time_point> recoveries_;  // within the last kRecoveryWindow
};

}  // namespace tallowby::shell
