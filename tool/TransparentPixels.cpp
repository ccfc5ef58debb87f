// The pass that blackens every fully transparent pixel of a decoded image.
#include "tool/TransparentPixels.h"

#include "png/PngImage.h"

TPassOutcome BlackenTransparentPixels(TPNGObject& image, std::int64_t* blackenedPixels) {
  const std::int32_t width = image.Width();
  const std::int32_t height = image.Height();
  // Grey with alpha holds one byte per pixel, RGB with alpha three (blue, green, red).
  const bool isRgba = height > 0 && image.Header().ColorType == 6;
  std::int64_t changed = 0;
  // Colour that is black already is left alone: a store of zero over zero would still commit the
  // untouched pages of a plane, and an image of rows its data never delivered would take all of
  // its memory here.
  for (std::int32_t y = 0; y < height; ++y) {
    const unsigned char* alpha = image.AlphaRow(y);
    if (alpha == nullptr) return TPassOutcome::NoAlpha;
    unsigned char* color = image.PixelRow(y);
    if (color == nullptr) continue;  // no colour plane (width 0): nothing to blacken
    // A 16-bit image with kept low bytes: alpha is 0 only when both of its bytes are, and the
    // colour's low bytes go to 0 with it. Alpha is the last sample of a pixel there.
    unsigned char* low = image.LowByteRow(y);
    const std::int32_t lowSamples = low != nullptr ? image.Header().LowBytesPerPixel : 0;
    const std::int32_t colorBytes = isRgba ? 3 : 1;
    for (std::int32_t x = 0; x < width; ++x) {
      if (alpha[x] != 0) continue;
      unsigned char* pixelLow = low + static_cast<std::int64_t>(x) * lowSamples;
      if (low != nullptr && pixelLow[lowSamples - 1] != 0) continue;
      unsigned char seen = 0;
      for (std::int32_t c = 0; c < lowSamples - 1; ++c) seen |= pixelLow[c];
      unsigned char* pixel = color + static_cast<std::int64_t>(x) * colorBytes;
      for (std::int32_t c = 0; c < colorBytes; ++c) seen |= pixel[c];
      if (seen == 0) continue;
      for (std::int32_t c = 0; c < lowSamples - 1; ++c) pixelLow[c] = 0;
      for (std::int32_t c = 0; c < colorBytes; ++c) pixel[c] = 0;
      ++changed;
    }
  }
  if (blackenedPixels != nullptr) *blackenedPixels = changed;
  return TPassOutcome::Done;
}
