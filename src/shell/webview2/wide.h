// UTF-16 at the edge of every Windows and WebView2 call; UTF-8 everywhere else.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tallowby::shell::webview2 {

// Invalid input becomes U+FFFD: these texts are our own or the engine's, and a text
// shown or compared is better slightly wrong than missing.
inline std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
  return out;
}

}  // namespace tallowby::shell::webview2
