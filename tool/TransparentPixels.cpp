// The pass that blackens every fully transparent pixel of a decoded image.
#include "tool/TransparentPixels.h"

#include <cstdint>

#include "platform/Runtime.h"
#include "png/PngImage.h"

TPassOutcome BlackenTransparentPixels(TPNGObject& image) {
  const std::int32_t width = image.Width();
  const std::int32_t height = image.Height();
  // Grey with alpha holds one byte per pixel, RGB with alpha three (blue, green, red).
  const bool isRgba = height > 0 && image.Header().ColorType == 6;
  for (std::int32_t y = 0; y < height; ++y) {
    const unsigned char* alpha = image.AlphaRow(y);
    if (alpha == nullptr) {
      WriteLn("Not found alpha");
      static_cast<void>(ReadLn());  // the line only ends the wait
      return TPassOutcome::NoAlpha;
    }
    unsigned char* color = image.PixelRow(y);
    if (color == nullptr) continue;  // no colour plane (width 0): nothing to blacken
    if (isRgba) {
      for (std::int32_t x = 0; x < width; ++x) {
        if (alpha[x] == 0) color[3 * x] = color[3 * x + 1] = color[3 * x + 2] = 0;
      }
    } else {
      for (std::int32_t x = 0; x < width; ++x) {
        if (alpha[x] == 0) color[x] = 0;
      }
    }
  }
  return TPassOutcome::Done;
}
