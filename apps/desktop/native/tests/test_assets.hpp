/*
 * Supplies fixed fixtures for asset-table tests: two plain-text assets, their compressed byte
 * streams, and a path table that pairs each stream with its plain length. table() wraps that table
 * and one hash string into an AssetTable. The plain strings matter at run time only through their
 * sizes.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "corvane/assets.hpp"

// A small asset table: a page document and one script, each a real Brotli stream.
namespace corvane::test {

inline constexpr std::string_view kPage =
    "<!doctype html><html><head><title>Corvane</title></head><body><div id=\"root\"></div></body></html>";
// The table pairs this stream with kPage.size(), so a test can check its decompressed length
// against the plain text.
inline constexpr std::array<std::uint8_t, 58> kPageBrotli{
    0x1b, 0x60, 0x00, 0xa8, 0x8c, 0xd4, 0x61, 0xcd, 0x9d, 0x07, 0x72, 0x1b, 0xdb, 0x47, 0x3a,
    0xad, 0x25, 0xe4, 0x4d, 0x90, 0x28, 0x5e, 0xc0, 0x21, 0x27, 0x40, 0x09, 0xb6, 0x44, 0x82,
    0x76, 0xca, 0x03, 0x2e, 0x84, 0x58, 0x6d, 0x94, 0x14, 0x87, 0x24, 0xd0, 0xe2, 0x94, 0xd5,
    0xed, 0x3c, 0x57, 0xc0, 0x23, 0x3d, 0x0b, 0x25, 0xf6, 0xdd, 0x30, 0xd0, 0x08};
inline constexpr std::string_view kScript = "console.log(1)";
inline constexpr std::array<std::uint8_t, 18> kScriptBrotli{0x8f, 0x06, 0x80, 0x63, 0x6f, 0x6e,
                                                            0x73, 0x6f, 0x6c, 0x65, 0x2e, 0x6c,
                                                            0x6f, 0x67, 0x28, 0x31, 0x29, 0x03};

// Sorted by path, as the generated table is.
inline const std::array<assets::Asset, 2> kTable{{
    {"/assets/index-abc.js", kScriptBrotli, kScript.size()},
    {"/index.html", kPageBrotli, kPage.size()},
}};
inline constexpr std::array<std::string_view, 1> kHashes{"'sha256-test'"};

// Builds the AssetTable from arrays with static storage, so anything it refers to outlives the
// call.
inline assets::AssetTable table() { return assets::AssetTable(kTable, kHashes); }

}  // namespace corvane::test
