/*
 * Converts between Qt images and the raw pixels of an X TrueColor visual, and composes the tray
 * icon on a ground image. x_pixel_format derives masks, depth, byte order, pixel size and row
 * padding from the server setup and a visual; x_bytes_per_line, to_x_pixels and from_x_pixels then
 * use that format to pack and unpack rows. compose_tray_icon picks one of several icon sizes,
 * scales it if needed and centres it.
 */
#include "corvane_integration/tray/xembed_icon_image.hpp"

#include <QPainter>
#include <algorithm>
#include <bit>

namespace corvane {

namespace {

// One channel of eight bits, placed in the bits of `mask`, and back.
std::uint32_t to_channel(int value, std::uint32_t mask) {
  // Scales 0–255 to the mask's width with rounding: for mask 0xF800 the maximum is 31, and 128
  // gives (128*31+127)/255 = 16, shifted up by 11 bits.
  if (mask == 0) return 0;
  const std::uint32_t most = mask >> std::countr_zero(mask);
  return ((static_cast<std::uint32_t>(value) * most + 127) / 255) << std::countr_zero(mask);
}

// The inverse with rounding: a field of 16 out of 31 gives (16*255+15)/31 = 132.
int from_channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const std::uint32_t most = mask >> std::countr_zero(mask);
  const std::uint32_t value = (pixel & mask) >> std::countr_zero(mask);
  return static_cast<int>((value * 255 + most / 2) / most);
}

}  // namespace

// Prefers the smallest icon at least as wide as the ground's shorter side, else the widest; with
// side 22 and widths 16, 32 and 64 it picks 32 and scales it down to 22.
QImage compose_tray_icon(QImage ground, const std::vector<QImage>& icons) {
  const int side = std::min(ground.width(), ground.height());
  // An empty ground or no icons returns the ground unchanged.
  if (side <= 0 || icons.empty()) return ground;
  const QImage* best = &icons.front();
  for (const QImage& icon : icons) {
    const bool fills = icon.width() >= side;
    const bool best_fills = best->width() >= side;
    if (fills ? !best_fills || icon.width() < best->width() : !best_fills && icon.width() > best->width())
      best = &icon;
  }
  const QImage& source = *best;
  const QImage icon = source.width() == side && source.height() == side
                          ? source
                          : source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter painter(&ground);
  painter.drawImage(QPoint((ground.width() - icon.width()) / 2, (ground.height() - icon.height()) / 2), icon);
  painter.end();
  return ground;
}

std::optional<XPixelFormat> x_pixel_format(const xcb_setup_t& setup, const xcb_visualtype_t& visual,
                                           std::uint8_t depth) {
  // Only TrueColor visuals with a depth of 1 to 32 bits are handled.
  if (visual._class != XCB_VISUAL_CLASS_TRUE_COLOR || depth == 0 || depth > 32) return std::nullopt;
  XPixelFormat format;
  format.red_mask = visual.red_mask;
  format.green_mask = visual.green_mask;
  format.blue_mask = visual.blue_mask;
  // Depth 32 is special-cased because shifting 1u by 32 is undefined; depth bits not claimed by
  // red, green or blue become the alpha mask.
  const std::uint32_t depth_bits = depth == 32 ? ~0u : (1u << depth) - 1;
  format.alpha_mask = depth_bits & ~(visual.red_mask | visual.green_mask | visual.blue_mask);
  format.depth = depth;
  format.msb_first = setup.image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  // The last pixmap format listed for this depth wins.
  for (auto formats = xcb_setup_pixmap_formats_iterator(&setup); formats.rem > 0; xcb_format_next(&formats)) {
    if (formats.data->depth != depth) continue;
    format.bits_per_pixel = formats.data->bits_per_pixel;
    format.scanline_pad = formats.data->scanline_pad;
  }
  const bool whole_bytes =
      format.bits_per_pixel == 16 || format.bits_per_pixel == 24 || format.bits_per_pixel == 32;
  // Only whole-byte pixels and byte-multiple padding pass, as the packing loops write
  // bytes_per_pixel whole bytes per pixel.
  if (!whole_bytes || format.scanline_pad == 0 || format.scanline_pad % 8 != 0) return std::nullopt;
  return format;
}

std::uint32_t x_bytes_per_line(const XPixelFormat& format, int width) {
  const std::uint32_t bits = static_cast<std::uint32_t>(std::max(width, 0)) * format.bits_per_pixel;
  // Rounds each row up to the padding: width 22 at 24 bits with a pad of 32 is 528 bits, rounded
  // up to 544, or 68 bytes.
  return (bits + format.scanline_pad - 1) / format.scanline_pad * format.scanline_pad / 8;
}

std::vector<std::uint8_t> to_x_pixels(const QImage& image, const XPixelFormat& format) {
  // Premultiplied channels are written as they are, which fits the tray's alpha visual.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const std::uint32_t bytes_per_line = x_bytes_per_line(format, source.width());
  const int bytes_per_pixel = format.bits_per_pixel / 8;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bytes_per_line) * source.height());
  for (int y = 0; y < source.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    std::uint8_t* out = pixels.data() + static_cast<std::size_t>(y) * bytes_per_line;
    for (int x = 0; x < source.width(); ++x, out += bytes_per_pixel) {
      const QRgb rgb = line[x];
      const std::uint32_t pixel =
          to_channel(qRed(rgb), format.red_mask) | to_channel(qGreen(rgb), format.green_mask) |
          to_channel(qBlue(rgb), format.blue_mask) | to_channel(qAlpha(rgb), format.alpha_mask);
      for (int i = 0; i < bytes_per_pixel; ++i) {
        // The server's byte order decides whether the highest byte goes first.
        const int shift = 8 * (format.msb_first ? bytes_per_pixel - 1 - i : i);
        out[i] = static_cast<std::uint8_t>(pixel >> shift);
      }
    }
  }
  return pixels;
}

QImage from_x_pixels(std::span<const std::uint8_t> pixels, QSize size, const XPixelFormat& format) {
  const std::uint32_t bytes_per_line = x_bytes_per_line(format, size.width());
  // An empty size, or a buffer shorter than all its rows, gives a null image.
  if (size.isEmpty() || pixels.size() < static_cast<std::size_t>(bytes_per_line) * size.height()) return {};
  const int bytes_per_pixel = format.bits_per_pixel / 8;
  // Without alpha bits, alpha reads as 255 below.
  QImage image(size, format.alpha_mask != 0 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const std::uint8_t* in = pixels.data() + static_cast<std::size_t>(y) * bytes_per_line;
    for (int x = 0; x < size.width(); ++x, in += bytes_per_pixel) {
      std::uint32_t pixel = 0;
      for (int i = 0; i < bytes_per_pixel; ++i) {
        const int shift = 8 * (format.msb_first ? bytes_per_pixel - 1 - i : i);
        pixel |= static_cast<std::uint32_t>(in[i]) << shift;
      }
      const int alpha = format.alpha_mask != 0 ? from_channel(pixel, format.alpha_mask) : 255;
      line[x] = qRgba(from_channel(pixel, format.red_mask), from_channel(pixel, format.green_mask),
                      from_channel(pixel, format.blue_mask), alpha);
    }
  }
  return image;
}

}  // namespace corvane
