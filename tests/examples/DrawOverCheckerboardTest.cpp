// The checkerboard example: run on the sample image, its picture checked pixel by pixel.
#include <gtest/gtest.h>

#include <string>

#include "png/PngImage.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr TColor Rgb(int red, int green, int blue) { return red | (green << 8) | (blue << 16); }

TEST(DrawOverCheckerboard, SampleShowsTheBoardThroughItsTransparentParts) {
#if !defined(PNGBLACK_EXAMPLE_PATH)
  GTEST_SKIP() << "the example is not built";
#else
  TempFolder folder;
  const std::string output = folder.Path("board.png");
  const ProcessResult run = RunProcess(PNGBLACK_EXAMPLE_PATH, {PNGBLACK_SAMPLE_PNG, output});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;

  TPNGObject picture;
  picture.LoadFile(output);
  // The 48 x 32 sample with a margin of one 8-pixel square; squares light (204) where the
  // square's column plus row is even, else dark (153). The sample's pixel (x, y) has red 40 + 4x,
  // green 60 + 5y, blue 200 - 3x; a disc around (30, 14) of radius 9 is transparent and rows 4 to 7
  // have alpha 128 (make_sample.py).
  EXPECT_EQ(picture.Width(), 64);
  EXPECT_EQ(picture.Height(), 48);
  struct Case {
    const char* name;
    int x, y;
    TColor want;
  };
  const Case kCases[] = {
      {"margin, light square", 0, 0, Rgb(204, 204, 204)},
      {"margin, dark square", 8, 0, Rgb(153, 153, 153)},
      {"opaque sample pixel (0, 0)", 8, 8, Rgb(40, 60, 200)},
      {"opaque sample pixel (47, 31)", 55, 39, Rgb(228, 215, 59)},
      {"disc centre shows a light square", 38, 22, Rgb(204, 204, 204)},
      // Sample (10, 5) = (80, 85, 170) at alpha 128 over dark 153: (S 128 + 153 127 + 255) / 256.
      {"half-transparent band", 18, 13, Rgb(116, 119, 161)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture.PixelColor(c.x, c.y), c.want);
  }
#endif
}

TEST(DrawOverCheckerboard, MissingInputEndsWithStatusOne) {
#if !defined(PNGBLACK_EXAMPLE_PATH)
  GTEST_SKIP() << "the example is not built";
#else
  TempFolder folder;
  const ProcessResult run = RunProcess(PNGBLACK_EXAMPLE_PATH, {folder.Path("none.png"), folder.Path("out.png")});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.standardError.find("EFOpenError"), std::string::npos) << run.standardError;
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{});
#endif
}

}  // namespace
