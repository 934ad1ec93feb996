// The application context: everything the window needs, compiled in and assembled
// once at start-up, then owned by the shell and never changed.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "identity/identity.h"
#include "shell/assets.h"

namespace tallowby::shell {

// The parts of the identity CMake generated (CMakeLists.txt is where it is written)
// that the window uses.
struct Identity {
  std::string_view product_name = identity::kProductName;
  std::string_view identifier = identity::kIdentifier;
};

// Window "main", the program's one window.
struct WindowSettings {
  std::string_view title = identity::kProductName;
  std::string_view start_page = "index.html";  // on the shell's private scheme
  int width = 1120;                            // inner size at creation, logical pixels
  int height = 768;
  int min_width = 760;
  int min_height = 520;
  // Security: the window takes nothing dragged in from another program. An engine
  // loads a dropped address into the page, and a `javascript:` one would run there
  // with the bridge; the page itself never takes a drop either.
  bool accepts_drops = false;
  // The engine's own browser keys (WebView2: F5 and Ctrl+R reload, Ctrl+P prints,
  // Ctrl+F finds, F12 opens the developer tools) stay off: the page answers F5, Ctrl+R
  // and Ctrl+P itself, with one read and its own print, and nothing else of a browser
  // belongs in the window.
  bool browser_keys = false;
};

inline constexpr int kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSide * kWindowIconSide * 4;

// The window icon: straight (not premultiplied) 8-bit RGBA, rows top to bottom.
// Generated from icons/tallowby.svg at build time.
extern const std::array<unsigned char, kWindowIconBytes> window_icon_rgba;

struct AppContext {
  Identity identity;
  WindowSettings window;
  const AssetSet* assets = nullptr;
  std::span<const unsigned char, kWindowIconBytes> window_icon{window_icon_rgba};
};

// Where the web-view engine keeps its storage and cache: the hub's own per-user
// folders, named by its identifier, the same for every engine.
struct EngineFolders {
  std::string data;   // <data home>/<identifier>
  std::string cache;  // <cache home>/<identifier>
};

// The engine's folders, or nullopt when there is no per-user data or cache home or
// one can't be named (not valid UTF-8), in which case the engine must keep nothing at
// all rather than keep it somewhere else.
std::optional<EngineFolders> engine_folders(const Identity& identity);

// Assembles the context over `assets`. Fails when the set lacks the entry page or
// holds an entry that does not decompress, so a broken build stops at start-up
// instead of showing an empty window.
Result<AppContext> build_app_context(const AssetSet& assets);

}  // namespace tallowby::shell
