// A grey key colour follows its samples when the writer widens 2-bit grey to 4 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/LibpngRgba16.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr TColor Rgb(int red, int green, int blue) { return red | (green << 8) | (blue << 16); }

// 5 x 2 grey at 2 bits, samples 0 1 2 3 1 / 3 2 1 0 2, every row filtered with None.
const Bytes kRows = {0, 0b00011011, 0b01000000, 0, 0b11100100, 0b10000000};
// The same pixels in Adam7 passes 1 (0,0), 2 (4,0), 4 (2,0), 6 (1,0) (3,0) and 7 (row 1).
const Bytes kPassRows = {0, 0b00000000, 0, 0b01000000, 0, 0b10000000, 0, 0b01110000, 0, 0b11100100, 0b10000000};

struct Case {
  const char* name;
  bool interlaced;
  bool exact;
  bool changesACell;  // sets pixel (4, 1) to a level 2 bits cannot write
  int writtenDepth;
};

const Case kCases[] = {
    {"default", false, false, false, 4},
    {"default, Adam7", true, false, false, 4},
    {"exact, unchanged", false, true, false, 2},
    {"exact, a cell set to a 4-bit level", false, true, true, 4},
};

TEST(KeyColourDepth, TheSamePixelsStayTransparentWhenTwoBitGreyIsWrittenAsFourBits) {
  for (const Case& c : kCases) {
    for (std::uint8_t key = 0; key <= 3; ++key) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(static_cast<int>(key));
      const Bytes file = PngBuilder()
                             .Signature()
                             .Ihdr(5, 2, 2, 0, c.interlaced ? 1 : 0)
                             .Chunk("tRNS", {0, key})
                             .Idat(Zlib(c.interlaced ? kPassRows : kRows))
                             .Iend()
                             .Bytes();
      TPNGObject image;
      image.ExactSamples = c.exact;
      TMemoryStream input(file);
      image.ReadPng(input);
      if (c.changesACell) image.SetPixelColor(4, 1, Rgb(119, 119, 119));
      TMemoryStream output;
      image.WritePng(output);

      const Rgba16Image before = DecodeRgba16WithLibpng(file);
      const Rgba16Image after = DecodeRgba16WithLibpng(output.Bytes());
      ASSERT_TRUE(before.ok) << before.error;
      ASSERT_TRUE(after.ok) << after.error;
      EXPECT_EQ(after.bitDepth, c.writtenDepth);
      int transparent = 0;
      for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) {
          const bool changed = c.changesACell && x == 4 && y == 1;
          // The changed pixel holds level 7 of 15, which no key of this image names.
          const std::uint16_t want = changed ? 65535 : before.Pixel(x, y)[3];
          EXPECT_EQ(after.Pixel(x, y)[3], want) << "pixel " << x << "," << y;
          transparent += want == 0 ? 1 : 0;
        }
      }
      // Every key names at least one pixel of the image.
      EXPECT_GT(transparent, 0);
    }
  }
}

}  // namespace
