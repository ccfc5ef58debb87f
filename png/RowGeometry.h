// Sizes of unfiltered PNG rows and of one pixel in them, read from the pixel-format table.
#pragma once

#include <cstdint>

#include "png/PixelFormat.h"

// Bytes that n pixels occupy in an unfiltered PNG row, without the filter-type byte; 0 for an
// unknown colour type. Signed 32-bit arithmetic as the datastream's widths (at most 65535) allow.
inline std::int32_t PackedRowBytes(std::int32_t pixels, int colorType, int bitDepth) {
  const PngPixelFormat* format = FindPixelFormat(colorType);
  if (format == nullptr) return 0;
  // Only one-sample types have samples below a byte, and round a partly filled last byte up.
  if (format->Channels == 1) return (pixels * bitDepth + 7) / 8;
  return pixels * bitDepth * format->Channels / 8;
}

// The row filters' left distance in bytes: the bytes of one pixel, 1 for one-sample rows below 16
// bits; palette indices count as one byte at any depth.
inline std::int32_t PackedPixelBytes(int colorType, int bitDepth) {
  const PngPixelFormat* format = FindPixelFormat(colorType);
  if (format == nullptr) return 0;
  if (format->IsPalette) return 1;
  if (format->Channels == 1) return bitDepth == 16 ? 2 : 1;
  return bitDepth * format->Channels / 8;
}
