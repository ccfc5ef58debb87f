// The pixel-format table: each PNG colour type's samples, alpha, palette and legal bit depths.
#pragma once

#include <cstdint>

// The colour types of the PNG standard, as the header's colour-type byte holds them.
enum PngColorType : std::uint8_t { ctGray = 0, ctRgb = 2, ctPalette = 3, ctGrayAlpha = 4, ctRgbAlpha = 6 };

struct PngPixelFormat {
  std::uint8_t ColorType;
  std::uint8_t Channels;  // samples per pixel in a PNG row
  bool HasAlpha;          // the last sample is alpha
  bool IsPalette;         // the one sample is a palette index
  std::uint32_t DepthBits;  // bit d set: bit depth d is allowed

  // Three colour samples (red, green, blue) rather than one gray or index sample.
  constexpr bool IsColor() const { return Channels >= 3; }
  constexpr bool AllowsDepth(int bitDepth) const {
    return bitDepth > 0 && bitDepth <= 16 && ((DepthBits >> bitDepth) & 1u) != 0;
  }
};

namespace pixel_format_detail {
inline constexpr std::uint32_t kAllDepths = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8) | (1u << 16);
inline constexpr std::uint32_t kByteDepths = (1u << 8) | (1u << 16);
inline constexpr std::uint32_t kIndexDepths = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8);
inline constexpr PngPixelFormat kFormats[] = {
    {ctGray, 1, false, false, kAllDepths},     {ctRgb, 3, false, false, kByteDepths},
    {ctPalette, 1, false, true, kIndexDepths}, {ctGrayAlpha, 2, true, false, kByteDepths},
    {ctRgbAlpha, 4, true, false, kByteDepths},
};
}  // namespace pixel_format_detail

// The format of a colour type; null for one the PNG standard does not define.
constexpr const PngPixelFormat* FindPixelFormat(int colorType) {
  for (const PngPixelFormat& format : pixel_format_detail::kFormats) {
    if (format.ColorType == colorType) return &format;
  }
  return nullptr;
}

constexpr bool HasAlphaSamples(int colorType) {
  const PngPixelFormat* format = FindPixelFormat(colorType);
  return format != nullptr && format->HasAlpha;
}

// Pixels whose red, green and blue may differ: the truecolour types, and palette images, whose
// entries are colours.
constexpr bool CanHoldColor(int colorType) {
  const PngPixelFormat* format = FindPixelFormat(colorType);
  return format != nullptr && (format->IsColor() || format->IsPalette);
}

// Gray and palette images: one sample per pixel, held in the storage as cells of a colour table.
constexpr bool IsOneSampleType(int colorType) { return colorType == ctGray || colorType == ctPalette; }
