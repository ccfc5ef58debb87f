// The gray ramp: the colour table through which gray cells of the storage show their levels.
#pragma once

#include <cstdint>

#include "png/PixelFormat.h"
#include "png/chunks/ChunkIHDR.h"

// Fills the colour table of gray and gray-alpha storage: cell i shows level i * 255 / (cells - 1),
// through gammaLut. Palette images keep the palette their palette chunk put in the table.
inline void BuildGrayRamp(TChunkIHDR& header, const std::uint8_t gammaLut[256]) {
  if (header.ColorType != ctGray && header.ColorType != ctGrayAlpha) return;
  const int entries = 1 << header.DibInfo.bmiHeader.biBitCount;
  for (int i = 0; i < entries; ++i) {
    RGBQUAD& entry = header.DibInfo.bmiColors[i];
    const std::uint8_t level = gammaLut[i * 255 / (entries - 1)];
    entry.rgbBlue = level;
    entry.rgbGreen = level;
    entry.rgbRed = level;
  }
}
