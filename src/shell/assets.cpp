#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace tallowby::shell {

std::optional<std::string> brotli_decompress(std::string_view stream, std::size_t size) {
  // One extra byte of room lets a stream longer than recorded show itself as a
  // size mismatch rather than pass as truncated output.
  std::string bytes(size + 1, '\0');
  std::size_t decoded_size = bytes.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()),
                              &decoded_size, reinterpret_cast<uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != size) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::optional<std::string> find_asset(const AssetSet& set, std::string_view key) {
  const auto entry = std::lower_bound(
      set.entries.begin(), set.entries.end(), key,
      [](const AssetEntry& candidate, std::string_view wanted) { return candidate.key < wanted; });
  if (entry == set.entries.end() || entry->key != key) return std::nullopt;
  return brotli_decompress(entry->brotli, entry->size);
}

}  // namespace tallowby::shell
