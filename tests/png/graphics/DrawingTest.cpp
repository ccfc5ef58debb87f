// Drawing onto a canvas: the opaque, key-colour and blended paths, read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/GraphicsFixtures.h"

namespace {

using Words = std::vector<std::uint32_t>;

// The 255 added before the division makes both ends exact: at alpha 255, green gives (200 * 255 +
// 255) / 256 = 200, where without it the result would be 199. At alpha 128, green gives (25600 +
// 6350 + 255) / 256 = 125.
TEST(DrawBlended, IntegerBlendPerChannel) {
  // Red S 255 over D 0, green S 200 over D 50, blue S 100 over D 200; the expected bytes are
  // (S a + D (255 - a) + 255) / 256 worked out by hand, rounded down.
  struct Case {
    std::uint8_t alpha;
    std::uint32_t want;
  };
  const Case kCases[] = {
      {128, Bgr(128, 125, 150)},
      {0, Bgr(0, 50, 200)},
      {255, Bgr(255, 200, 100)},
      {64, Bgr(64, 88, 175)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.alpha));
    TPNGObject image;
    LoadPng(image, PngOf(1, 1, 8, 6, {{255, 200, 100, c.alpha}}));
    // The fourth byte gets a value of its own, so that a blend writing to it would be noticed.
    DibCanvas canvas(1, 1, Bgr(0, 50, 200, 0x5A));
    image.DrawOnCanvas(canvas.Canvas(), TRect{0, 0, 1, 1});
    EXPECT_EQ(canvas.At(0, 0) & 0x00FFFFFF, c.want);
    EXPECT_EQ(canvas.At(0, 0) >> 24, 0x5Au);  // the destination's fourth byte comes back as it was
  }
}

// Only the rectangle's left and top count for a blended image. The 2 x 1 picture stays that size
// in a rectangle 99 wide, and lands on words 5 and 6 of the 4-wide canvas.
TEST(DrawBlended, DrawsAtItsOwnSizeFromTheTopLeftCorner) {
  TPNGObject image;
  LoadPng(image, PngOf(2, 1, 8, 6, {{10, 20, 30, 255, 40, 50, 60, 255}}));
  DibCanvas canvas(4, 3, Bgr(1, 1, 1));
  image.DrawOnCanvas(canvas.Canvas(), TRect{1, 1, 100, 100});
  const std::uint32_t o = Bgr(1, 1, 1);
  EXPECT_EQ(canvas.Words(), (Words{o, o, o, o, o, Bgr(10, 20, 30), Bgr(40, 50, 60), o, o, o, o, o}));
}

TEST(DrawBlended, PaletteAlphasAtEveryIndexDepth) {
  // Entries: red 200 at alpha 128, green 200 at 64, blue 200 at 0, gray 100 opaque (beyond tRNS).
  const ExtraChunk palette{"PLTE", {200, 0, 0, 0, 200, 0, 0, 0, 200, 100, 100, 100}};
  const ExtraChunk alphas{"tRNS", {128, 64, 0}};
  // Over (40, 80, 120), by hand: entry 0 -> (120, 40, 60), entry 1 -> (30, 110, 90),
  // entry 2 -> the destination, entry 3 -> (100, 100, 100).
  const std::uint32_t e0 = Bgr(120, 40, 60), e1 = Bgr(30, 110, 90), e2 = Bgr(40, 80, 120), e3 = Bgr(100, 100, 100);
  // The rows are packed with the leftmost pixel in the highest bits: 0b11100100 reads as indices
  // 3, 2, 1, 0, and 0x23 as 2 then 3.
  struct Case {
    const char* name;
    std::uint8_t bitDepth;
    ByteRow row;
    Words want;
  };
  const Case kCases[] = {
      {"1 bit", 1, {0b01100000}, {e0, e1, e1, e0}},
      {"2 bits", 2, {0b11100100}, {e3, e2, e1, e0}},
      {"4 bits", 4, {0x23, 0x01}, {e2, e3, e0, e1}},
      {"8 bits", 8, {1, 0, 3, 2}, {e1, e0, e3, e2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    LoadPng(image, PngOf(4, 1, c.bitDepth, 3, {c.row}, {palette, alphas}));
    // Alphas of 128 and 64 lie between clear and opaque, so a single key colour cannot stand for
    // them and the blended path is taken.
    ASSERT_EQ(image.TransparencyKind(), tkPartial);
    DibCanvas canvas(4, 1, Bgr(40, 80, 120));
    image.DrawOnCanvas(canvas.Canvas(), TRect{0, 0, 4, 1});
    EXPECT_EQ(canvas.Words(), c.want);
  }
}

// One gray value is blended with three different destination channels: 200 at alpha 128 over 40,
// 80 and 120 gives 120, 140 and 160.
TEST(DrawBlended, GrayWithAlphaBlendsIntoAllThreeChannels) {
  TPNGObject image;
  LoadPng(image, PngOf(2, 1, 8, 4, {{200, 128, 10, 255}}));
  DibCanvas canvas(2, 1, Bgr(40, 80, 120));
  image.DrawOnCanvas(canvas.Canvas(), TRect{0, 0, 2, 1});
  EXPECT_EQ(canvas.Words(), (Words{Bgr(120, 140, 160), Bgr(10, 10, 10)}));
}

// Without a PLTE chunk the indices have no colours to blend. The draw has to return quietly, with
// the canvas and the object count as before.
TEST(DrawBlended, PaletteAlphasWithoutAPaletteDrawNothing) {
  const int liveBefore = GdiLiveObjectCount();
  {
    TPNGObject image;
    LoadPng(image, PngOf(2, 1, 8, 3, {{0, 1}}, {{"tRNS", {0, 128}}}));
    ASSERT_EQ(image.TransparencyKind(), tkPartial);
    DibCanvas canvas(2, 1, Bgr(1, 2, 3));
    image.DrawOnCanvas(canvas.Canvas(), TRect{0, 0, 2, 1});
    EXPECT_EQ(canvas.Words(), (Words{Bgr(1, 2, 3), Bgr(1, 2, 3)}));
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
}

// Index 3 is asked of a palette with 2 entries. The error has to come out before any pixel reaches
// the canvas.
TEST(DrawBlended, IndexBeyondThePaletteRaisesAndLeavesTheDestination) {
  const int liveBefore = GdiLiveObjectCount();
  {
    TPNGObject image;
    LoadPng(image, PngOf(2, 1, 8, 3, {{0, 3}}, {{"PLTE", {9, 9, 9, 8, 8, 8}}, {"tRNS", {0, 128}}}));
    DibCanvas canvas(2, 1, Bgr(1, 2, 3));
    EXPECT_THROW(image.DrawOnCanvas(canvas.Canvas(), TRect{0, 0, 2, 1}), EPngError);
    EXPECT_EQ(canvas.Words(), (Words{Bgr(1, 2, 3), Bgr(1, 2, 3)}));
  }
  EXPECT_EQ(GdiLiveObjectCount(), liveBefore);  // the buffer and its context went too
}

TEST(DrawMasked, LeavesTheDestinationExactlyWhereTheKeyColourIs) {
  // Red, the key green, almost-green, blue; the destination differs at every pixel.
  const ByteRow row = {255, 0, 0, 0, 255, 0, 0, 254, 0, 0, 0, 255};
  // Three 16-bit samples, high byte first: red 0, green 255, blue 0. Green 254 differs by one and
  // has to be drawn.
  const ExtraChunk key{"tRNS", {0, 0, 0, 255, 0, 0}};
  struct Case {
    const char* name;
    TRect rect;
  };
  // The same picture at its own size, 4 x 1, and stretched to 8 x 3, so that the mask has to
  // stretch along with the colours.
  for (const Case& c : {Case{"own size", {1, 1, 5, 2}}, Case{"stretched", {0, 0, 8, 3}}}) {
    SCOPED_TRACE(c.name);
    const int liveBefore = GdiLiveObjectCount();
    {
      TPNGObject image;
      LoadPng(image, PngOf(4, 1, 8, 2, {row}, {key}));
      ASSERT_EQ(image.TransparencyKind(), tkKeyColor);
      DibCanvas canvas(8, 3);
      for (int y = 0; y < 3; ++y) {
        // Writes the column into red and the row into green, so a destination pixel restored from
        // the wrong place would not match.
        for (int x = 0; x < 8; ++x) canvas.At(x, y) = Bgr(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 99);
      }
      image.DrawOnCanvas(canvas.Canvas(), c.rect);
      const int width = c.rect.Right - c.rect.Left;
      // Slot 1 belongs to the key colour and is a filler: the comparison below takes the
      // destination there.
      const std::uint32_t drawn[4] = {Bgr(255, 0, 0), 0, Bgr(0, 254, 0), Bgr(0, 0, 255)};
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 8; ++x) {
          SCOPED_TRACE(testing::Message() << x << ", " << y);
          const std::uint32_t destination = Bgr(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 99);
          const bool inside = x >= c.rect.Left && x < c.rect.Right && y >= c.rect.Top && y < c.rect.Bottom;
          // Each image pixel covers width / 4 columns of the rectangle.
          const int pixel = inside ? (x - c.rect.Left) * 4 / width : -1;
          // Stretched, columns 2 and 3 give 2 * 4 / 8 = 1 and 3 * 4 / 8 = 1, the key pixel.
          // Outside the rectangle pixel is -1, and this condition keeps it from being used as an
          // index.
          const bool showsDestination = !inside || pixel == 1;
          EXPECT_EQ(canvas.At(x, y), showsDestination ? destination : drawn[pixel]);
        }
      }
    }
    EXPECT_EQ(GdiLiveObjectCount(), liveBefore);
  }
}

// The bytes 0x01, 0x20 hold indices 0, 1, 2 and a half byte of padding. Entry 1 has alpha 0, so
// its colour (20, 20, 20) is the key and the middle pixel keeps the destination.
TEST(DrawMasked, PaletteKeyIsTheColourOfTheTransparentEntry) {
  TPNGObject image;
  LoadPng(image, PngOf(3, 1, 4, 3, {{0x01, 0x20}}, {{"PLTE", {10, 10, 10, 20, 20, 20, 30, 30, 30}}, {"tRNS", {255, 0}}}));
  ASSERT_EQ(image.TransparencyKind(), tkKeyColor);
  DibCanvas canvas(3, 1, Bgr(7, 7, 7));
  image.DrawOnCanvas(canvas.Canvas(), TRect{0, 0, 3, 1});
  EXPECT_EQ(canvas.Words(), (Words{Bgr(10, 10, 10), Bgr(7, 7, 7), Bgr(30, 30, 30)}));
}

// The rectangle is 4 wide and 2 high, so each of the two pixels covers 2 columns and both rows.
TEST(DrawOnCanvas, OpaqueImagesAreStretchedToTheRectangle) {
  TPNGObject image;
  LoadPng(image, PngOf(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}));
  DibCanvas canvas(5, 3, Bgr(9, 9, 9));
  image.DrawOnCanvas(canvas.Canvas(), TRect{1, 1, 5, 3});
  const std::uint32_t o = Bgr(9, 9, 9), a = Bgr(1, 2, 3), b = Bgr(4, 5, 6);
  EXPECT_EQ(canvas.Words(), (Words{o, o, o, o, o, o, a, a, b, b, o, a, a, b, b}));

  TPNGObject gray;
  // At 1 bit gray, a set bit is white and a clear one black: the rows read white, black and black,
  // white.
  LoadPng(gray, PngOf(2, 2, 1, 0, {{0b10000000}, {0b01000000}}));
  DibCanvas grayCanvas(2, 2, Bgr(9, 9, 9));
  gray.DrawOnCanvas(grayCanvas.Canvas(), TRect{0, 0, 2, 2});
  const std::uint32_t white = Bgr(255, 255, 255);
  EXPECT_EQ(grayCanvas.Words(), (Words{white, 0, 0, white}));
}

// An image that was never loaded has no size or pixels; drawing it has to be harmless, not an
// error.
TEST(DrawOnCanvas, WithoutAHeaderDrawsNothing) {
  TPNGObject image;
  DibCanvas canvas(2, 2, Bgr(9, 9, 9));
  image.DrawOnCanvas(canvas.Canvas(), TRect{0, 0, 2, 2});
  EXPECT_EQ(canvas.Words(), Words(4, Bgr(9, 9, 9)));
}

TEST(DrawOnCanvas, RectanglesSpanningTheWholeIntegerRangeAreHandled) {
  // Right - Left does not fit an int here; the size wraps as the platform's arithmetic does.
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  TPNGObject opaque;
  LoadPng(opaque, PngOf(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}));
  TPNGObject keyed;
  LoadPng(keyed, PngOf(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}, {{"tRNS", {0, 1, 0, 2, 0, 3}}}));
  ASSERT_EQ(keyed.TransparencyKind(), tkKeyColor);
  for (TPNGObject* image : {&opaque, &keyed}) {
    // As 32-bit values, kMax + 10 wraps to a negative width, kMax - kMin wraps to a height of -1,
    // and kMin - kMax wraps to a width of 1 at column kMax, far off the canvas.
    for (const TRect& rect : {TRect{-10, 0, kMax, 1}, TRect{0, kMin, 2, kMax}, TRect{kMax, 0, kMin, 1}}) {
      SCOPED_TRACE(testing::Message() << (image == &opaque ? "opaque " : "key colour ") << rect.Left << ","
                                      << rect.Top << "," << rect.Right << "," << rect.Bottom);
      DibCanvas canvas(4, 2, Bgr(9, 9, 9));
      image->DrawOnCanvas(canvas.Canvas(), rect);
      // None of the wrapped rectangles may change a pixel, on the opaque path or the key-colour
      // path.
      EXPECT_EQ(canvas.Words(), Words(8, Bgr(9, 9, 9)));
    }
  }
}

}  // namespace
