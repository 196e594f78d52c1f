#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The front end's build output, compiled into the program in Brotli form.
namespace corvane::assets {

// One file: its absolute path ("/index.html", "/assets/index-D2mCByM_.js"), its bytes as one
// Brotli stream, and its size once decoded.
struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
  std::size_t size;
};

// The build's files, sorted by path (generated at build time).
[[nodiscard]] std::span<const Asset> embedded_assets();
// The policy sources of the build's script files: "'sha256-<Base64 digest>'" each.
[[nodiscard]] std::span<const std::string_view> embedded_script_hashes();

// A table of files sorted by path, with the lookups the scheme handler needs.
class AssetTable {
 public:
  AssetTable(std::span<const Asset> files, std::span<const std::string_view> script_hashes)
      : files_(files), script_hashes_(script_hashes) {}

  // The file at `path`; none when the table has no such path.
  [[nodiscard]] const Asset* find(std::string_view path) const;
  // The file at `path`, else the page document "/index.html" (none only when that is missing too).
  [[nodiscard]] const Asset* find_or_page(std::string_view path) const;
  // The script hashes of the policy: the global list, then the page's own (always empty here).
  [[nodiscard]] std::span<const std::string_view> script_hashes() const { return script_hashes_; }
  [[nodiscard]] std::span<const Asset> files() const { return files_; }

 private:
  std::span<const Asset> files_;
  std::span<const std::string_view> script_hashes_;
};

inline constexpr std::string_view kPageDocument = "/index.html";

// Why a stored stream could not be expanded.
struct DecodeError {
  std::string message;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Expands one Brotli stream that must decode to exactly `size` bytes.
[[nodiscard]] std::expected<std::string, DecodeError> decode(std::span<const std::uint8_t> brotli,
                                                             std::size_t size);

// The media type of a path, from its extension ("text/html", "text/javascript", ...);
// "application/octet-stream" for an unknown one.
[[nodiscard]] std::string_view media_type(std::string_view path);

}  // namespace corvane::assets
