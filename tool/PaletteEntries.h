// Palette entries that tRNS makes fully transparent: their colour becomes black.
#pragma once

#include <cstdint>

#include "tool/TransparentPixels.h"

class TPNGObject;

struct TPaletteCounts {
  std::int32_t entries = 0;  // entries whose colour changed
  std::int64_t pixels = 0;   // pixels showing one of them
};

// Sets the colour of every palette entry whose tRNS alpha is 0 to black; pixel indices and every
// other entry stay. A palette image without tRNS, and every other colour type, is answered NoAlpha.
TPassOutcome BlackenTransparentPaletteEntries(TPNGObject& image, TPaletteCounts* counts = nullptr);
