#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane {

// `ground` with the icon drawn over it, centred, in a square as large as the ground's shorter side:
// the smallest of `icons` that fills it, else the largest, scaled to fit. A transparent ground
// gives the icon alone, an opaque one the icon composited over what the tray shows.
[[nodiscard]] QImage compose_tray_icon(QImage ground, const std::vector<QImage>& icons);

// How an X server lays out the pixels of a TrueColor visual in a Z-format image: where each channel
// lies in a pixel, how many bits a pixel takes, how lines are padded and which byte comes first.
struct XPixelFormat {
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;
  // The depth's bits that no colour takes: a 32-bit visual's alpha, none at depth 24.
  std::uint32_t alpha_mask = 0;
  std::uint8_t depth = 0;
  // 16, 24 or 32.
  std::uint8_t bits_per_pixel = 0;
  // Each line is a multiple of this many bits.
  std::uint8_t scanline_pad = 0;
  bool msb_first = false;

  friend bool operator==(const XPixelFormat&, const XPixelFormat&) = default;
};

// The format of images for `visual` at `depth` on this server; none unless the visual is TrueColor
// and a pixel takes 16, 24 or 32 bits.
[[nodiscard]] std::optional<XPixelFormat> x_pixel_format(const xcb_setup_t& setup,
                                                         const xcb_visualtype_t& visual, std::uint8_t depth);

[[nodiscard]] std::uint32_t x_bytes_per_line(const XPixelFormat& format, int width);

// `image` in the server's format, line after line; premultiplied where the format has alpha.
[[nodiscard]] std::vector<std::uint8_t> to_x_pixels(const QImage& image, const XPixelFormat& format);

// Pixels in the server's format as an image: RGB32, or premultiplied ARGB32 where the format has
// alpha. Null when `pixels` holds less than `size` needs.
[[nodiscard]] QImage from_x_pixels(std::span<const std::uint8_t> pixels, QSize size,
                                   const XPixelFormat& format);

}  // namespace corvane
