// Fuzz target: load, then draw the image onto a small bitmap's canvas, in a rectangle the input's
// last two bytes choose (partly outside, empty or inverted included), and read pixels back.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzHarness.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "png/PngImage.h"

namespace {

constexpr int kCanvasSide = 16;
constexpr TColor kBackground = 0x808080;

// Last byte: the rectangle's top-left corner, each coordinate in -8..7. Second-to-last byte: its
// width and height, each in -4..11, so that some rectangles are empty or inverted.
TRect RectOf(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return {0, 0, kCanvasSide, kCanvasSide};
  const int corner = data[size - 1];
  const int extent = data[size - 2];
  TRect rect;
  rect.Left = corner % 16 - 8;
  rect.Top = corner / 16 - 8;
  rect.Right = rect.Left + extent % 16 - 4;
  rect.Bottom = rect.Top + extent / 16 - 4;
  return rect;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TPNGObject image;
  if (!PrepareAndLoad(image, data, size)) return 0;

  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(kCanvasSide, kCanvasSide);
  TCanvas& canvas = bitmap.Canvas();
  canvas.BrushColor = kBackground;
  canvas.FillRect({0, 0, kCanvasSide, kCanvasSide});
  try {
    image.DrawOnCanvas(canvas, RectOf(data, size));
  } catch (const Exception&) {
    return 0;  // such as a palette index beyond the palette, or no room for a drawing buffer
  }
  // Every pixel of the canvas is still a plain colour of the bitmap.
  for (int y = 0; y < kCanvasSide; y += 5) {
    for (int x = 0; x < kCanvasSide; x += 5) {
      const TColor pixel = canvas.Pixel(x, y);
      FUZZ_CHECK(pixel >= 0 && pixel <= 0xFFFFFF, "a canvas pixel is no colour");
    }
  }
  return 0;
}
