// Palette entries that tRNS makes fully transparent: their colour becomes black.
#include "tool/PaletteEntries.h"

#include <algorithm>
#include <array>

#include "png/PngImage.h"

namespace {

constexpr int kPaletteColorType = 3;

// How many pixels hold an index of changed: cells of 1, 4 or 8 bits, the leftmost pixel in the
// high bits, as the storage keeps them (2-bit indices sit in 4-bit cells as they are).
std::int64_t PixelsShowing(const TPNGObject& image, const std::array<bool, 256>& changed) {
  const int bitsPerCell = image.Header().DibInfo.bmiHeader.biBitCount;
  if (bitsPerCell != 1 && bitsPerCell != 4 && bitsPerCell != 8) return 0;
  const unsigned cellMask = (1u << bitsPerCell) - 1;
  std::int64_t pixels = 0;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const unsigned char* row = image.PixelRow(y);
    if (row == nullptr) return 0;
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      const std::int64_t bit = static_cast<std::int64_t>(x) * bitsPerCell;
      const unsigned index = (row[bit / 8] >> (8 - bitsPerCell - bit % 8)) & cellMask;
      pixels += changed[index];
    }
  }
  return pixels;
}

}  // namespace

TPassOutcome BlackenTransparentPaletteEntries(TPNGObject& image, TPaletteCounts* counts) {
  if (image.Header().ColorType != kPaletteColorType) return TPassOutcome::NoAlpha;
  const TChunktRNS* transparency = image.ChunkList.FirstOfClass<TChunktRNS>();
  if (transparency == nullptr) return TPassOutcome::NoAlpha;
  const TChunkPLTE* palette = image.ChunkList.FirstOfClass<TChunkPLTE>();
  // tRNS gives alphas for its first entries only; the rest are opaque.
  const std::int32_t entries =
      palette == nullptr ? 0
                         : std::min<std::int32_t>(palette->EntryCount, static_cast<std::int32_t>(transparency->PayloadSize()));
  RGBQUAD* colors = image.Header().DibInfo.bmiColors;
  std::array<bool, 256> changed{};
  TPaletteCounts found;
  for (std::int32_t i = 0; i < entries; ++i) {
    if (transparency->AlphaTable[i] != 0) continue;
    RGBQUAD& color = colors[i];
    if ((color.rgbRed | color.rgbGreen | color.rgbBlue) == 0) continue;
    color.rgbRed = color.rgbGreen = color.rgbBlue = 0;
    changed[static_cast<std::size_t>(i)] = true;
    ++found.entries;
  }
  if (counts != nullptr) {
    if (found.entries > 0) found.pixels = PixelsShowing(image, changed);
    *counts = found;
  }
  return TPassOutcome::Done;
}
