// Pixel views over bitmaps and over DIB memory, with the colour conversions the transfers share.
#pragma once

#include <cstdint>

#include "platform/Gdi.h"

struct BitmapRecord;

// Colours inside the transfers are words laid out like a 32-bit pixel: blue in bits 0-7, green
// 8-15, red 16-23 and the fourth byte 24-31.
using PixelWord = std::uint32_t;

inline constexpr PixelWord kRgbMask = 0x00FFFFFF;

constexpr PixelWord PixelWordOf(COLORREF color) {
  return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}
constexpr COLORREF ColorRefOf(PixelWord word) {
  return ((word >> 16) & 0xFF) | (word & 0xFF00) | ((word & 0xFF) << 16);
}

// One bitmap's pixels. Raw values are what a cell holds: an index for 1, 4 and 8 bits per pixel,
// the blue-green-red bytes for 24 and the whole word for 32.
struct PixelSurface {
  unsigned char* Bits = nullptr;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int64_t RowStride = 0;
  int BitCount = 0;
  bool IsTopDown = false;
  bool IsMonochrome = false;  // colours come from the contexts when transferred to or from colour
  const RGBQUAD* Colors = nullptr;
  int ColorCount = 0;

  bool Contains(std::int64_t x, std::int64_t y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
  // Row y counted from the top.
  unsigned char* Row(std::int64_t y) const {
    return Bits + (IsTopDown ? y : Height - 1 - y) * RowStride;
  }
  std::uint32_t Raw(std::int64_t x, std::int64_t y) const;
  void SetRaw(std::int64_t x, std::int64_t y, std::uint32_t value) const;
  // All bits a cell holds.
  std::uint32_t RawMask() const { return BitCount == 32 ? 0xFFFFFFFF : (std::uint32_t{1} << BitCount) - 1; }
  // The colour of a raw value; the fourth byte is 0 except for 32 bits per pixel.
  PixelWord ColorOf(std::uint32_t raw) const;
  // The raw value nearest to a colour: the colour itself, or the nearest table entry.
  std::uint32_t RawOf(PixelWord color) const;
};

PixelSurface SurfaceOf(const BitmapRecord& bitmap);
// A view over DIB memory; false when info describes no format we handle (then the view is empty).
bool SurfaceOfDib(const BITMAPINFO* info, const void* bits, PixelSurface& surface);

// Index of least squared distance to the colour among the entries, the lowest on ties.
int NearestColorIndex(const RGBQUAD* colors, int count, PixelWord color);

// The colour table GetDIBits gives a depth when the bitmap has none of its own: black and white,
// the 16 standard colours, or a 6 x 6 x 6 colour cube followed by a gray ramp.
void FillStandardColorTable(int bitCount, RGBQUAD* colors);
