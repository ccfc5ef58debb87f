// Clipboard data of an image: composed over white on the way out, read back without transparency.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Clipboard.h"
#include "png/PngImage.h"
#include "tests/support/GraphicsFixtures.h"

namespace {

// Sends images out in clipboard form and reads them back, directly through the format calls and by
// way of a TClipboard. Writing flattens alpha and key colours onto white and yields a bitmap and
// perhaps a palette; reading builds an opaque image from them. In the direct calls the caller owns
// both handles and deletes them after reading.
constexpr TColor Rgb(int red, int green, int blue) { return red | (green << 8) | (blue << 16); }

TEST(ClipboardFormat, RoundTripComposesOverWhiteAndMakesNoTransparency) {
  const int liveBefore = GdiLiveObjectCount();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> png;
    std::vector<TColor> want;
  };
  // At alpha 0 the same formula gives (255 * 255 + 255) / 256 = 255, plain white. The key colour
  // (5, 6, 7) turns white as well, while a palette without tRNS keeps its colours.
  const Case kCases[] = {
      // Black at alpha 128 over white: (0 + 255 * 127 + 255) / 256 = 127.
      {"alpha", PngOf(3, 1, 8, 6, {{0, 0, 0, 128, 10, 20, 30, 255, 1, 2, 3, 0}}),
       {Rgb(127, 127, 127), Rgb(10, 20, 30), Rgb(255, 255, 255)}},
      {"key colour", PngOf(2, 1, 8, 2, {{5, 6, 7, 8, 9, 10}}, {{"tRNS", {0, 5, 0, 6, 0, 7}}}),
       {Rgb(255, 255, 255), Rgb(8, 9, 10)}},
      {"palette", PngOf(2, 1, 1, 3, {{0b01000000}}, {{"PLTE", {9, 8, 7, 6, 5, 4}}}), {Rgb(9, 8, 7), Rgb(6, 5, 4)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    LoadPng(image, c.png);
    UINT format = 0;
    HGDIOBJ data = nullptr;
    HPALETTE palette = nullptr;
    image.WriteClipboardFormat(format, data, palette);
    EXPECT_EQ(format, CF_BITMAP);
    // Stops here when there is no bitmap, since the rest reads from it.
    ASSERT_NE(data, nullptr);

    TPNGObject pasted;
    pasted.ReadClipboardFormat(format, data, palette);
    EXPECT_EQ(pasted.ChunkList.FirstOfClass<TChunktRNS>(), nullptr);
    EXPECT_EQ(pasted.TransparencyKind(), tkNone);
    EXPECT_EQ(pasted.Width(), image.Width());
    for (int x = 0; x < image.Width(); ++x) EXPECT_EQ(pasted.PixelColor(x, 0), c.want[static_cast<std::size_t>(x)]) << x;
    EXPECT_TRUE(DeleteObject(data));  // the data stayed the caller's
    // The palette handle may be null, as not every image comes with one.
    if (palette != nullptr) {
      EXPECT_TRUE(DeleteObject(palette));
    }
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(ClipboardFormat, ThroughTheClipboard) {
  const int liveBefore = GdiLiveObjectCount();
  {
    // Inside the inner block, so that whatever the clipboard holds is released before the objects
    // are counted.
    TClipboard clipboard;
    TPNGObject image;
    LoadPng(image, PngOf(1, 2, 8, 0, {{40}, {90}}));
    clipboard.Assign(image);
    TPNGObject pasted;
    pasted.AssignFrom(clipboard);  // the clipboard gives itself to the image
    EXPECT_EQ(pasted.PixelColor(0, 1), Rgb(90, 90, 90));
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

TEST(ClipboardFormat, ImageWithoutHeaderGivesNoDataAndNoDataIsRefused) {
  TPNGObject empty;
  UINT format = 0;
  // Both handles start as non-null values, so finding null afterwards proves that the call set
  // them.
  HGDIOBJ data = reinterpret_cast<HGDIOBJ>(1);
  HPALETTE palette = reinterpret_cast<HPALETTE>(1);
  empty.WriteClipboardFormat(format, data, palette);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(palette, nullptr);
  TPNGObject image;
  LoadPng(image, PngOf(1, 1, 8, 0, {{40}}));
  // The null handles from the empty image are passed on. The refusal has to come before the loaded
  // picture is touched.
  EXPECT_THROW(image.ReadClipboardFormat(format, data, palette), EInvalidGraphic);
  EXPECT_EQ(image.PixelColor(0, 0), Rgb(40, 40, 40));  // unchanged
}

}  // namespace
