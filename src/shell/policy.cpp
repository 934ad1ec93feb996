/*
 * Turns addresses, clicks, key presses and process endings into plain values that a backend acts
 * on. Requests and navigations both rest on is_page_address, so an address from a view with
 * another origin has to go through page_address_from_view first, and view_address_for leads back.
 * A request then runs from origin check to asset key to lookup, and a miss at any step ends in the
 * same 404. CrashRecovery alone keeps state between calls.
 */
#include "shell/policy.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "content_policy/content_policy.h"

namespace tallowby::shell {

std::string start_address(std::string_view start_page) {
  return std::string(kPageOrigin) + "/" + std::string(start_page);
}

std::string recovery_address(std::string_view start_page) {
  return start_address(start_page) + "#recovered";
}

bool is_on_origin(std::string_view origin, std::string_view address) {
  return address.starts_with(origin) &&
         (address.size() == origin.size() || address[origin.size()] == '/');
}

bool is_page_address(std::string_view address) {
  return is_on_origin(kPageOrigin, address);
}

std::string page_address_from_view(std::string_view view_origin, std::string_view address) {
  if (is_on_origin(view_origin, address)) {
    return std::string(kPageOrigin) + std::string(address.substr(view_origin.size()));
  }
  if (is_page_address(address)) return {};
  return std::string(address);
}

// Expects an address already on the page origin: it cuts by length without checking, and substr
// throws on a shorter text.
std::string view_address_for(std::string_view view_origin, std::string_view page_address) {
  return std::string(view_origin) + std::string(page_address.substr(kPageOrigin.size()));
}

std::optional<std::string> asset_key_for_path(std::string_view path, std::string_view start_page) {
  if (path.empty() || path == "/") return "/" + std::string(start_page);
  if (path.front() != '/') return std::nullopt;
  return std::string(path);
}

std::string_view content_policy() {
  return generated::kContentPolicy;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr std::array<Type, 8> types{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
  }};
  // Matching is case-sensitive, so "/a.PNG" falls through to the octet-stream type. The dot and
  // the end anchor keep ".js" from matching "/a.json".
  for (const Type& type : types) {
    if (key.ends_with(type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

AssetResponse response_for_request(const AssetSet& assets, std::string_view address,
                                   std::string_view start_page) {
  AssetResponse response;
  std::optional<std::string> key;
  if (is_page_address(address)) {
    std::string_view path = address.substr(kPageOrigin.size());
    // find gives npos, the largest value, for an absent mark, so min picks the earlier mark or
    // keeps the whole path. In "/index.html?v=1#top" they are at 11 and 15, leaving "/index.html".
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    key = asset_key_for_path(path, start_page);
  }
  std::optional<std::string> bytes;
  if (key) bytes = find_asset(assets, *key);
  if (bytes) {
    response.status = 200;
    response.reason = "OK";
    response.content_type = content_type_for(*key);
    response.body = std::move(*bytes);
  } else {
    response.status = 404;
    response.reason = "Not Found";
    response.content_type = "text/plain";
    response.body = "Not found";
  }
  response.headers.emplace_back("Content-Type", response.content_type);
  response.headers.emplace_back("Content-Security-Policy", content_policy());
  return response;
}

bool link_opener_takes(const LinkClick& click) {
  static constexpr std::array<std::string_view, 4> schemes{"http:", "https:", "mailto:", "tel:"};
  if (!click.primary_button || click.meta_or_alt) return false;
  if (!click.new_window && !click.ctrl_or_shift) return false;
  for (std::string_view scheme : schemes) {
    if (base::starts_with_ascii_ci(click.address, scheme)) return true;
  }
  return false;
}

// The page test comes first, so a Ctrl+click on a page address without a new window stays in the
// view. A page address aimed at a new window is refused, since its scheme is not among the
// opener's.
Navigation decide_navigation(const LinkClick& click) {
  if (!click.new_window && is_page_address(click.address)) return Navigation::allow;
  return link_opener_takes(click) ? Navigation::open_elsewhere : Navigation::refuse;
}

KeyAction window_key_action(const KeyPress& press) {
  struct WindowKey {
    char letter;
    KeyAction action;
  };
  static constexpr std::array<WindowKey, 2> keys{{
      {'w', KeyAction::close_window},
      {'q', KeyAction::close_window},
  }};
  if (!press.ctrl || press.shift || press.alt || press.meta) return KeyAction::page;
  for (const WindowKey& key : keys) {
    if (key.letter == press.letter) return key.action;
  }
  return KeyAction::page;
}

CrashRecovery::Outcome CrashRecovery::page_process_ended(Clock::time_point now) {
  // Times are added in order, so the oldest is in front and the loop can stop at the first recent
  // one. After endings at 0, 10 and 20 seconds, one at 30 gives up, while one at 60 drops the
  // first entry and reloads.
  while (!recoveries_.empty() && now - recoveries_.front() >= kRecoveryWindow) {
    recoveries_.pop_front();
  }
  if (static_cast<int>(recoveries_.size()) >= kMostRecoveries) {
    return Outcome{false, {}, "the page's web process keeps ending"};
  }
  recoveries_.push_back(now);
  return Outcome{true, recovery_address(start_page_), {}};
}

}  // namespace tallowby::shell
