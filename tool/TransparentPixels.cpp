// The pass that blackens every fully transparent pixel of a decoded image and of its frames.
#include "tool/TransparentPixels.h"

#include "png/Animation.h"
#include "png/PngImage.h"

namespace {

// The pass over one set of planes, which have an alpha plane; the pixels whose colour changed.
std::int64_t BlackenPlanes(const TChunkIHDR& planes) {
  const auto width = static_cast<std::int32_t>(planes.Width);
  const auto height = static_cast<std::int32_t>(planes.Height);
  // Grey with alpha holds one byte per pixel, RGB with alpha three (blue, green, red).
  const std::int32_t colorBytes = planes.ColorType == 6 ? 3 : 1;
  std::int64_t changed = 0;
  // Colour that is black already is left alone: a store of zero over zero would still commit the
  // untouched pages of a plane, and an image of rows its data never delivered would take all of
  // its memory here.
  for (std::int32_t y = 0; y < height; ++y) {
    const unsigned char* alpha = planes.AlphaPlaneRow(y);
    unsigned char* color = planes.ColorPlaneRow(y);
    if (color == nullptr) continue;  // no colour plane (width 0): nothing to blacken
    // A 16-bit image with kept low bytes: alpha is 0 only when both of its bytes are, and the
    // colour's low bytes go to 0 with it. Alpha is the last sample of a pixel there.
    unsigned char* low = planes.LowByteRow(y);
    const std::int32_t lowSamples = low != nullptr ? planes.LowBytesPerPixel : 0;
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
  return changed;
}

}  // namespace

TPassOutcome BlackenTransparentPixels(TPNGObject& image, std::int64_t* blackenedPixels) {
  if (image.Height() > 0 && image.AlphaRow(0) == nullptr) return TPassOutcome::NoAlpha;
  std::int64_t changed = BlackenPlanes(image.Header());
  // Frames in fdAT chunks have storage of their own; the frame that is the image was done above.
  for (const TFrame& frame : AnimationFrames(image)) {
    if (!frame.IsImage) changed += BlackenPlanes(*frame.Planes);
  }
  if (blackenedPixels != nullptr) *blackenedPixels = changed;
  return TPassOutcome::Done;
}
