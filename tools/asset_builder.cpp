#include "asset_builder.h"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace tallowby::tools {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{"cannot read " + path.string()};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return Failure{"cannot read " + path.string()};
  return bytes.str();
}

Result<std::string> brotli_compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);  // an empty input still needs its stream header
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                             &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
    return Failure{"brotli compression failed"};
  }
  out.resize(out_size);
  return out;
}

// Emits a string literal that holds arbitrary bytes exactly.
std::string byte_literal(std::string_view bytes) {
  std::string out = "\"";
  int column = 0;
  for (unsigned char c : bytes) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\%03o", c);
    out += escaped;
    if (++column == 32) {
      out += "\"\n    \"";
      column = 0;
    }
  }
  return out + "\"";
}

bool plain_char(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("/._-+=' ").find(static_cast<char>(c)) != std::string_view::npos;
}

// Keys come from file names, which may hold any byte: anything but plain characters
// is escaped so the generated source always means exactly the name.
std::string text_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (plain_char(c)) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

}  // namespace

std::string script_hash_text(std::string_view bytes) {
  g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &digest_size);
  g_autofree gchar* base64 = g_base64_encode(digest, digest_size);
  return "'sha256-" + std::string(base64) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string folded = lower(html);
  std::size_t position = 0;
  while ((position = folded.find("<script", position)) != std::string::npos) {
    const std::size_t after_name = position + 7;
    if (after_name < folded.size() &&
        !std::isspace(static_cast<unsigned char>(folded[after_name])) &&
        folded[after_name] != '>') {
      position = after_name;  // some other element, e.g. <scripts>
      continue;
    }
    const std::size_t tag_end = folded.find('>', after_name);
    if (tag_end == std::string::npos) break;
    const std::string attributes = folded.substr(after_name, tag_end - after_name);
    const std::size_t body_end = folded.find("</script", tag_end + 1);
    if (body_end == std::string::npos) break;
    bool has_src = false;
    for (std::size_t at = attributes.find("src"); at != std::string::npos;
         at = attributes.find("src", at + 3)) {
      const bool starts_name =
          at == 0 || std::isspace(static_cast<unsigned char>(attributes[at - 1]));
      const char next = at + 3 < attributes.size() ? attributes[at + 3] : '\0';
      if (starts_name &&
          (next == '=' || next == '\0' || std::isspace(static_cast<unsigned char>(next)))) {
        has_src = true;
        break;
      }
    }
    if (!has_src) scripts.emplace_back(html.substr(tag_end + 1, body_end - tag_end - 1));
    position = body_end + 8;
  }
  return scripts;
}

Result<BuiltAssetSet> build_asset_set(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(folder, error);
  if (error)
    return Failure{"cannot read the page folder " + folder.string() + ": " + error.message()};

  BuiltAssetSet set;
  for (const auto& item : walk) {
    if (!item.is_regular_file()) continue;
    Result<std::string> bytes = read_file(item.path());
    if (!bytes) return Failure{bytes.error()};
    Result<std::string> compressed = brotli_compress(bytes.value());
    if (!compressed) return Failure{compressed.error()};
    const std::string relative = item.path().lexically_relative(folder).generic_string();
    set.entries.push_back(
        {"/" + relative, std::move(bytes).value(), std::move(compressed).value()});
  }
  std::sort(set.entries.begin(), set.entries.end(),
            [](const BuiltAsset& a, const BuiltAsset& b) { return a.key < b.key; });

  for (const BuiltAsset& entry : set.entries) {
    const std::string extension = lower(entry.key);
    if (ends_with(extension, ".js")) set.script_hashes.push_back(script_hash_text(entry.bytes));
    if (ends_with(extension, ".html") || ends_with(extension, ".htm")) {
      BuiltDocumentHashes document{entry.key, {}};
      for (const std::string& script : inline_scripts(entry.bytes)) {
        document.inline_script_hashes.push_back(script_hash_text(script));
      }
      set.documents.push_back(std::move(document));
    }
  }
  return set;
}

std::string asset_set_source(const BuiltAssetSet& set) {
  std::ostringstream out;
  out << "// Generated by tallowby-asset-gen from the page folder. Do not edit.\n"
         "#include \"shell/assets.h\"\n\n"
         "#include <array>\n\n"
         "namespace tallowby::shell {\n"
         "namespace {\n\n";
  for (std::size_t i = 0; i < set.entries.size(); ++i) {
    const BuiltAsset& entry = set.entries[i];
    out << "// " << text_literal(entry.key) << "\n"
        << "constexpr char asset_" << i << "[] =\n    " << byte_literal(entry.compressed)
        << ";\n\n";
  }
  out << "constexpr std::array<AssetEntry, " << set.entries.size() << "> entries = {{\n";
  for (std::size_t i = 0; i < set.entries.size(); ++i) {
    const BuiltAsset& entry = set.entries[i];
    out << "    {" << text_literal(entry.key) << ", std::string_view(asset_" << i << ", "
        << entry.compressed.size() << "), " << entry.bytes.size() << "},\n";
  }
  out << "}};\n\n";

  out << "constexpr std::array<std::string_view, " << set.script_hashes.size()
      << "> script_hashes = {{\n";
  for (const std::string& hash : set.script_hashes) out << "    " << text_literal(hash) << ",\n";
  out << "}};\n\n";

  for (std::size_t i = 0; i < set.documents.size(); ++i) {
    const auto& hashes = set.documents[i].inline_script_hashes;
    out << "constexpr std::array<std::string_view, " << hashes.size() << "> document_" << i
        << "_hashes = {{\n";
    for (const std::string& hash : hashes) out << "    " << text_literal(hash) << ",\n";
    out << "}};\n";
  }
  out << "constexpr std::array<DocumentHashes, " << set.documents.size() << "> documents = {{\n";
  for (std::size_t i = 0; i < set.documents.size(); ++i) {
    out << "    {" << text_literal(set.documents[i].key) << ", document_" << i << "_hashes},\n";
  }
  out << "}};\n\n"
         "}  // namespace\n\n"
         "const AssetSet& embedded_asset_set() {\n"
         "  static constexpr AssetSet set{entries, script_hashes, documents};\n"
         "  return set;\n"
         "}\n\n"
         "}  // namespace tallowby::shell\n";
  return out.str();
}

}  // namespace tallowby::tools
