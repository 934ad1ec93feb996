// Build-time generator of the compiled-in page:
//
//   tallowby-asset-gen PAGE_FOLDER OUT.cpp
//
// OUT.cpp is rewritten only when its text changes, so an unchanged page costs no
// recompilation.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "asset_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tallowby-asset-gen PAGE_FOLDER OUT.cpp\n");
    return 2;
  }
  auto set = tallowby::tools::build_asset_set(argv[1]);
  if (!set) {
    std::fprintf(stderr, "tallowby-asset-gen: %s\n", set.error().c_str());
    return 1;
  }
  const std::string source = tallowby::tools::asset_set_source(set.value());

  std::ifstream existing(argv[2], std::ios::binary);
  if (existing) {
    std::ostringstream current;
    current << existing.rdbuf();
    if (current.str() == source) return 0;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << source;
  if (!out.good()) {
    std::fprintf(stderr, "tallowby-asset-gen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
