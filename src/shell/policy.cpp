#include "shell/policy.h"

#include <array>
#include <cctype>

namespace tallowby::shell {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string start_address(std::string_view start_page) {
  return std::string(page_origin) + "/" + std::string(start_page);
}

bool is_hub_address(std::string_view address) {
  const std::string prefix = std::string(page_origin) + "/";
  return address.substr(0, prefix.size()) == prefix || address == page_origin;
}

std::optional<std::string> asset_key_for_path(std::string_view path, std::string_view start_page) {
  if (path.empty() || path == "/") return "/" + std::string(start_page);
  if (path.front() != '/') return std::nullopt;
  return std::string(path);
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
  for (const Type& type : types) {
    if (ends_with(key, type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

bool link_opener_takes(const LinkClick& click) {
  static constexpr std::array<std::string_view, 4> schemes{"http:", "https:", "mailto:", "tel:"};
  if (!click.primary_button || click.meta_or_alt) return false;
  if (!click.new_window && !click.ctrl_or_shift) return false;
  for (std::string_view scheme : schemes) {
    if (starts_with_ignoring_case(click.address, scheme)) return true;
  }
  return false;
}

}  // namespace tallowby::shell
