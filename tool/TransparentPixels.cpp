// The pass that blackens every fully transparent pixel of a decoded image.
#include "tool/TransparentPixels.h"

#include "png/PngImage.h"

TPassOutcome BlackenTransparentPixels(TPNGObject& image, std::int64_t* blackenedPixels) {
  const std::int32_t width = image.Width();
  const std::int32_t height = image.Height();
  // Grey with alpha holds one byte per pixel, RGB with alpha three (blue, green, red).
  const bool isRgba = height > 0 && image.Header().ColorType == 6;
  // Counting reads every transparent pixel's colour: only when the caller asks for the count.
  const bool isCounting = blackenedPixels != nullptr;
  std::int64_t changed = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    const unsigned char* alpha = image.AlphaRow(y);
    if (alpha == nullptr) return TPassOutcome::NoAlpha;
    unsigned char* color = image.PixelRow(y);
    if (color == nullptr) continue;  // no colour plane (width 0): nothing to blacken
    // A 16-bit image with kept low bytes: alpha is 0 only when both of its bytes are, and the
    // colour's low bytes go to 0 with it. Alpha is the last sample of a pixel there.
    unsigned char* low = image.LowByteRow(y);
    if (low != nullptr) {
      const std::int32_t samples = image.Header().LowBytesPerPixel;
      for (std::int32_t x = 0; x < width; ++x) {
        unsigned char* pixelLow = low + static_cast<std::int64_t>(x) * samples;
        if (alpha[x] != 0 || pixelLow[samples - 1] != 0) continue;
        unsigned char seen = 0;
        for (std::int32_t c = 0; c < samples - 1; ++c) {
          seen |= pixelLow[c];
          pixelLow[c] = 0;
        }
        if (isRgba) {
          seen |= color[3 * x] | color[3 * x + 1] | color[3 * x + 2];
          color[3 * x] = color[3 * x + 1] = color[3 * x + 2] = 0;
        } else {
          seen |= color[x];
          color[x] = 0;
        }
        changed += seen != 0;
      }
    } else if (isRgba) {
      for (std::int32_t x = 0; x < width; ++x) {
        if (alpha[x] != 0) continue;
        if (isCounting) changed += (color[3 * x] | color[3 * x + 1] | color[3 * x + 2]) != 0;
        color[3 * x] = color[3 * x + 1] = color[3 * x + 2] = 0;
      }
    } else {
      for (std::int32_t x = 0; x < width; ++x) {
        if (alpha[x] != 0) continue;
        if (isCounting) changed += color[x] != 0;
        color[x] = 0;
      }
    }
  }
  if (blackenedPixels != nullptr) *blackenedPixels = changed;
  return TPassOutcome::Done;
}
