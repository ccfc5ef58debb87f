// The ExactSamples setting: what the 8-bit view shows, what a changed cell writes, when 2-bit depth
// stays, and what a copy and the gamma chunk keep.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr TColor Rgb(int red, int green, int blue) { return red | (green << 8) | (blue << 16); }

void LoadExact(TPNGObject& image, const Bytes& file) {
  image.ExactSamples = true;
  TMemoryStream stream(file);
  image.ReadPng(stream);
}

// Written with filter None, so the inflated image data holds the rows as packed.
Bytes Written(TPNGObject& image) {
  image.RowFilters = TRowFilters{rfNone};
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

struct Header {
  int bitDepth = 0, colorType = 0;
};

Header HeaderOf(const Bytes& file) {
  const ParsedChunk first = ParseChunks(file).at(0);
  return {first.data.at(8), first.data.at(9)};
}

Bytes InflatedImageData(const Bytes& file) {
  Bytes compressed;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  }
  return Unzlib(compressed);
}

Bytes FileOf(std::uint32_t width, int bitDepth, int colorType, const Bytes& rows, const Bytes& palette = {}) {
  PngBuilder builder;
  builder.Signature().Ihdr(width, 1, static_cast<std::uint8_t>(bitDepth), static_cast<std::uint8_t>(colorType));
  if (!palette.empty()) builder.Chunk("PLTE", palette);
  return builder.Idat(Zlib(rows)).Iend().Bytes();
}

TEST(ExactSamples, SixteenBitImagesShowTheHighByteAndAChangedCellWritesVTimes257) {
  struct Case {
    const char* name;
    Bytes file;
    TColor seenBefore;  // PixelColor of pixel 0
    TColor newColor;    // set on pixel 0
    TColor seenAfter;
    Bytes rowsAfter;    // pixel 1 keeps both bytes of every sample
  };
  const Case kCases[] = {
      {"RGBA", FileOf(2, 16, 6, {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x80, 0x01,  //
                                 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
       Rgb(0x12, 0x56, 0x9A), Rgb(0x21, 0x43, 0x65), Rgb(0x21, 0x43, 0x65),
       {0, 0x21, 0x21, 0x43, 0x43, 0x65, 0x65, 0x80, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {"RGB", FileOf(2, 16, 2, {0, 0xFE, 0x01, 0x00, 0xFF, 0x7F, 0x80, 1, 2, 3, 4, 5, 6}), Rgb(0xFE, 0x00, 0x7F),
       Rgb(0, 0xFF, 0x10), Rgb(0, 0xFF, 0x10), {0, 0, 0, 0xFF, 0xFF, 0x10, 0x10, 1, 2, 3, 4, 5, 6}},
      // Grey + alpha takes the red byte as the grey level.
      {"grey + alpha", FileOf(2, 16, 4, {0, 0x40, 0x41, 0x00, 0xFF, 0x50, 0x51, 0x52, 0x53}), Rgb(0x40, 0x40, 0x40),
       Rgb(0x99, 0, 0), Rgb(0x99, 0x99, 0x99), {0, 0x99, 0x99, 0x00, 0xFF, 0x50, 0x51, 0x52, 0x53}},
      // The grey ramp has all 256 levels, so the nearest entry to level 0x99 is index 0x99.
      {"grey", FileOf(2, 16, 0, {0, 0x40, 0x41, 0x50, 0x51}), Rgb(0x40, 0x40, 0x40), Rgb(0x99, 0x99, 0x99),
       Rgb(0x99, 0x99, 0x99), {0, 0x99, 0x99, 0x50, 0x51}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    LoadExact(image, c.file);
    EXPECT_EQ(image.PixelColor(0, 0), c.seenBefore);
    image.SetPixelColor(0, 0, c.newColor);
    EXPECT_EQ(image.PixelColor(0, 0), c.seenAfter);
    EXPECT_EQ(InflatedImageData(Written(image)), c.rowsAfter);
  }
}

TEST(ExactSamples, TwoBitImagesStayTwoBitUntilACellNeedsFourBits) {
  const Bytes fourEntries = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};
  const Bytes sixEntries = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255, 1, 2, 3, 200, 100, 50};
  struct Case {
    const char* name;
    Bytes file;
    bool change;
    TColor newColor;  // set on pixel 1 when change
    int bitDepth;
    Bytes rows;
  };
  // Five pixels 0, 1, 2, 3, 0: one byte of four samples and one of a sample and padding.
  const Bytes samples = {0, 0b00011011, 0b00000000};
  const Case kCases[] = {
      {"grey, unchanged", FileOf(5, 2, 0, samples), false, 0, 2, samples},
      {"grey, a cell set to a 2-bit level", FileOf(5, 2, 0, samples), true, Rgb(170, 170, 170), 2,
       {0, 0b00101011, 0b00000000}},
      // Level 119 is ramp index 7, between the 2-bit levels: the image is written with 4-bit cells 5 s.
      {"grey, a cell set to another level", FileOf(5, 2, 0, samples), true, Rgb(119, 119, 119), 4,
       {0, 0x07, 0xAF, 0x00}},
      {"palette, unchanged", FileOf(5, 2, 3, samples, fourEntries), false, 0, 2, samples},
      {"palette, a cell set to entry 5", FileOf(5, 2, 3, samples, sixEntries), true, Rgb(200, 100, 50), 4,
       {0, 0x05, 0x23, 0x00}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    LoadExact(image, c.file);
    if (c.change) image.SetPixelColor(1, 0, c.newColor);
    const Bytes written = Written(image);
    EXPECT_EQ(HeaderOf(written).bitDepth, c.bitDepth);
    EXPECT_EQ(InflatedImageData(written), c.rows);
  }
}

TEST(ExactSamples, AdamSevenTwoBitRowsArePackedPassByPass) {
  // 3 x 2 grey, samples 1 2 3 / 3 0 2: passes 0, 3 and 5 hold pixels (0,0), (2,0) and (1,0), pass 6 row 1.
  const Bytes passRows = {0, 0b01000000, 0, 0b11000000, 0, 0b10000000, 0, 0b11001000};
  TPNGObject image;
  LoadExact(image, PngBuilder().Signature().Ihdr(3, 2, 2, 0, 1).Idat(Zlib(passRows)).Iend().Bytes());
  EXPECT_EQ(image.PixelColor(2, 0), Rgb(255, 255, 255));
  const Bytes written = Written(image);
  EXPECT_EQ(HeaderOf(written).bitDepth, 2);
  EXPECT_EQ(InflatedImageData(written), passRows);
}

TEST(ExactSamples, CopyKeepsTheSettingAndTheLowBytes) {
  TPNGObject source;
  LoadExact(source, FileOf(2, 16, 6, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  TPNGObject copy;
  copy.AssignFrom(source);
  EXPECT_TRUE(copy.ExactSamples);
  EXPECT_EQ(InflatedImageData(Written(copy)), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(ExactSamples, GammaChunkLeavesTheTablesAndIsWrittenAsRead) {
  for (const Bytes& payload : {Bytes{0x00, 0x01, 0x86, 0xA0}, Bytes{0x00, 0x01, 0x86}}) {
    SCOPED_TRACE(payload.size());
    TPNGObject image;
    LoadExact(image, PngBuilder()
                         .Signature()
                         .Ihdr(1, 1, 8, 2)
                         .Chunk("gAMA", payload)
                         .Idat(Zlib({0, 1, 128, 254}))
                         .Iend()
                         .Bytes());
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(image.GammaLUT[i], i);
      ASSERT_EQ(image.InverseGammaLUT[i], i);
    }
    EXPECT_EQ(image.PixelColor(0, 0), Rgb(1, 128, 254));
    const Bytes written = Written(image);
    EXPECT_EQ(ParseChunks(written).at(1).data, payload);
    EXPECT_EQ(InflatedImageData(written), (Bytes{0, 1, 128, 254}));
  }
}

}  // namespace
