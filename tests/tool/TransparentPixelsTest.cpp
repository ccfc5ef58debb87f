// The pass over decoded images: which bytes it blackens and which it must leave alone.
#include <gtest/gtest.h>

#include <vector>

#include "png/PngImage.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/ResidentMemory.h"
#include "tool/TransparentPixels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Pixel {
  std::uint8_t red, green, blue, alpha;
};

// Rows of RGBA pixels as an unfiltered 8-bit colour type 6 file.
Bytes RgbaFile(const std::vector<std::vector<Pixel>>& rows) {
  Bytes raw;
  for (const auto& row : rows) {
    raw.push_back(0);
    for (const Pixel& p : row) raw.insert(raw.end(), {p.red, p.green, p.blue, p.alpha});
  }
  const auto width = static_cast<std::uint32_t>(rows[0].size());
  return PngBuilder().Signature().Ihdr(width, static_cast<std::uint32_t>(rows.size()), 8, 6).Idat(Zlib(raw)).Iend().Bytes();
}

void Load(TPNGObject& image, const Bytes& file) {
  TMemoryStream stream(file);
  image.ReadPng(stream);
}

TEST(TransparentPixels, RgbaBlackensExactlyTheAlphaZeroPixels) {
  const Pixel hidden{200, 100, 50, 0};
  const Pixel faint{200, 100, 50, 1};
  const Pixel solid{10, 20, 30, 255};
  // Width 5 leaves one padding byte per colour row; alpha 0 at every corner.
  const std::vector<std::vector<Pixel>> rows = {
      {hidden, faint, solid, faint, hidden},
      {faint, solid, hidden, solid, faint},
      {hidden, faint, solid, faint, hidden},
  };
  TPNGObject image;
  Load(image, RgbaFile(rows));
  ASSERT_EQ(image.Header().RowStride, 16);
  EXPECT_EQ(BlackenTransparentPixels(image), TPassOutcome::Done);
  for (int y = 0; y < 3; ++y) {
    const unsigned char* color = image.PixelRow(y);
    const unsigned char* alpha = image.AlphaRow(y);
    for (int x = 0; x < 5; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      const Pixel& p = rows[y][x];
      const bool blacken = p.alpha == 0;
      EXPECT_EQ(color[3 * x], blacken ? 0 : p.blue);
      EXPECT_EQ(color[3 * x + 1], blacken ? 0 : p.green);
      EXPECT_EQ(color[3 * x + 2], blacken ? 0 : p.red);
      EXPECT_EQ(alpha[x], p.alpha);
    }
    EXPECT_EQ(color[15], 0) << "padding of row " << y;
  }
}

TEST(TransparentPixels, GreyAlphaBlackensTheGreyCell) {
  // 3 x 2 grey + alpha: (grey, alpha) pairs.
  const Bytes raw = {0, 90, 0, 91, 1, 92, 255, 0, 93, 0, 94, 0, 95, 128};
  TPNGObject image;
  Load(image, PngBuilder().Signature().Ihdr(3, 2, 8, 4).Idat(Zlib(raw)).Iend().Bytes());
  EXPECT_EQ(BlackenTransparentPixels(image), TPassOutcome::Done);
  EXPECT_EQ(Bytes(image.PixelRow(0), image.PixelRow(0) + 4), (Bytes{0, 91, 92, 0}));
  EXPECT_EQ(Bytes(image.PixelRow(1), image.PixelRow(1) + 4), (Bytes{0, 0, 95, 0}));
  EXPECT_EQ(Bytes(image.AlphaRow(0), image.AlphaRow(0) + 3), (Bytes{0, 1, 255}));
}

// 16-bit grey + alpha, pixels (grey, alpha): (0x4041, 0x0000), (0x5051, 0x00FF), (0x6061, 0xFF00).
// Kept low bytes make alpha 0x00FF visible; without them the pass judges by the high byte alone.
TEST(TransparentPixels, SixteenBitAlphaCountsWholeWhenLowBytesAreKept) {
  const Bytes raw = {0, 0x40, 0x41, 0x00, 0x00, 0x50, 0x51, 0x00, 0xFF, 0x60, 0x61, 0xFF, 0x00};
  const Bytes file = PngBuilder().Signature().Ihdr(3, 1, 16, 4).Idat(Zlib(raw)).Iend().Bytes();
  struct Case {
    bool exact;
    Bytes grey, greyLow;
  };
  const Case kCases[] = {
      {false, {0, 0, 0x60}, {}},
      {true, {0, 0x50, 0x60}, {0, 0x00, 0x51, 0xFF, 0x61, 0x00}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.exact ? "exact" : "default");
    TPNGObject image;
    image.ExactSamples = c.exact;
    Load(image, file);
    EXPECT_EQ(BlackenTransparentPixels(image), TPassOutcome::Done);
    EXPECT_EQ(Bytes(image.PixelRow(0), image.PixelRow(0) + 3), c.grey);
    const unsigned char* low = image.LowByteRow(0);
    EXPECT_EQ(low == nullptr ? Bytes{} : Bytes(low, low + 6), c.greyLow);
    EXPECT_EQ(Bytes(image.AlphaRow(0), image.AlphaRow(0) + 3), (Bytes{0x00, 0x00, 0xFF}));
  }
}

// The count is of pixels whose colour changed: a transparent pixel already black is not one of them,
// and at 16 bits with kept low bytes a colour that is black only in its high bytes is.
TEST(TransparentPixels, CountsThePixelsWhoseColourChanged) {
  const Pixel hidden{200, 100, 50, 0};
  const Pixel blackHidden{0, 0, 0, 0};
  const Pixel solid{10, 20, 30, 255};
  TPNGObject image;
  Load(image, RgbaFile({{hidden, blackHidden, solid}, {blackHidden, hidden, hidden}}));
  std::int64_t blackened = -1;
  EXPECT_EQ(BlackenTransparentPixels(image, &blackened), TPassOutcome::Done);
  EXPECT_EQ(blackened, 3);

  // 16-bit grey + alpha: (0x0001, 0x0000) changes only in its low byte, (0x0000, 0x0000) not at all.
  const Bytes raw = {0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes file = PngBuilder().Signature().Ihdr(2, 1, 16, 4).Idat(Zlib(raw)).Iend().Bytes();
  struct Case {
    bool exact;
    std::int64_t blackened;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.exact ? "exact" : "default");
    TPNGObject sixteen;
    sixteen.ExactSamples = c.exact;
    Load(sixteen, file);
    blackened = -1;
    EXPECT_EQ(BlackenTransparentPixels(sixteen, &blackened), TPassOutcome::Done);
    EXPECT_EQ(blackened, c.blackened);
  }
}

TEST(TransparentPixels, ImageWithoutAlphaIsAnsweredWithoutChange) {
  // 2 x 1 RGB: the pass reports it and touches nothing.
  const Bytes raw = {0, 1, 2, 3, 4, 5, 6};
  TPNGObject image;
  Load(image, PngBuilder().Signature().Ihdr(2, 1, 8, 2).Idat(Zlib(raw)).Iend().Bytes());
  std::int64_t blackened = -1;
  EXPECT_EQ(BlackenTransparentPixels(image, &blackened), TPassOutcome::NoAlpha);
  EXPECT_EQ(Bytes(image.PixelRow(0), image.PixelRow(0) + 6), (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST(TransparentPixels, ImageWithoutRowsNeedsNothing) {
  for (int colorType : {0, 6}) {
    SCOPED_TRACE(colorType);
    TPNGObject image;
    Load(image, PngBuilder().Signature().Ihdr(4, 0, 8, static_cast<std::uint8_t>(colorType)).Idat(Zlib({})).Iend().Bytes());
    EXPECT_EQ(BlackenTransparentPixels(image), TPassOutcome::Done);
  }
}

// 8192 x 8192 RGBA whose data ends before its first row: 256 MiB of planes, all zero and never
// written. Black over black stores nothing, so the pass leaves them untouched pages.
TEST(TransparentPixels, AnAllZeroImageStaysUntouchedPages) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory changes resident sizes";
  if (!ReadsLeaveZeroPagesUncommitted()) GTEST_SKIP() << "this kernel commits a page for every read of a zero page";
  const Bytes file = PngBuilder().Signature().Ihdr(8192, 8192, 8, 6).Idat({0x78, 0x9C}).Iend().Bytes();
  const ChildMemory child = MeasureInChild([&] {
    TPNGObject image;
    // The data runs into IEND; the planes stay as the read left them.
    try {
      Load(image, file);
      return false;
    } catch (const EPNGMissingMultipleIDAT&) {
    }
    std::int64_t blackened = -1;
    return BlackenTransparentPixels(image) == TPassOutcome::Done &&
           BlackenTransparentPixels(image, &blackened) == TPassOutcome::Done && blackened == 0;
  });
  EXPECT_TRUE(child.isDone);
  EXPECT_GE(child.peakGrowthKb, 0);
  EXPECT_LT(child.peakGrowthKb, 64 * 1024);
}

}  // namespace
