/*
 * Looks up embedded web files by path, decompresses their Brotli-stored bodies to a checked size,
 * and names a media type from a path's extension. A caller finds an asset, falling back to the
 * page document for unknown paths, then decodes its bytes and labels them with media_type.
 */
#include "corvane/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::assets {

const Asset* AssetTable::find(std::string_view path) const {
  // Binary search, so files_ must be sorted by path in ascending order or present paths can be
  // missed. lower_bound gives the first entry not less than path, so the next line confirms an
  // exact match.
  const auto it = std::lower_bound(files_.begin(), files_.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

const Asset* AssetTable::find_or_page(std::string_view path) const {
  if (const Asset* asset = find(path)) return asset;
  // An unknown path gets the page document instead; the result is still null if that document is
  // absent too.
  return find(kPageDocument);
}

std::expected<std::string, DecodeError> decode(std::span<const std::uint8_t> brotli, std::size_t size) {
  std::string out(size, '\0');
  // One spare byte tells a stream that decodes to more than `size` from one that fits exactly.
  out.push_back('\0');
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(brotli.size(), brotli.data(), &decoded,
                                                             reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(DecodeError{"the stored stream is damaged or larger than its recorded size"});
  }
  // Size 3 gives a 4-byte buffer. A stream of 4 bytes still succeeds and lands here with decoded
  // 4. A longer one fails above, and a 2-byte one also lands here.
  if (decoded != size) {
    return std::unexpected(DecodeError{"the stored stream does not decode to its recorded size"});
  }
  out.resize(size);
  return out;
}

std::string_view media_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // The dot must follow the last slash, so "a.d/file" has its dot in a folder name and gets
  // octet-stream. Matching is case-sensitive, so ".PNG" finds no entry.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = path.substr(dot);
  for (const auto& [suffix, type] : types) {
    if (suffix == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace corvane::assets
