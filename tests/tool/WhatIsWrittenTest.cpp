// What the tool's output keeps and what it changes besides the transparent pixels, as the README states it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The tool run on input with filter None and level 9; the bytes it wrote.
Bytes RunTool(const Bytes& input, const std::string& level = "9") {
  TempFolder folder;
  WriteTextFile(folder.Path("in.png"), std::string(input.begin(), input.end()));
  const ProcessResult run =
      RunProcess(PNGBLACK_TOOL_PATH, {folder.Path("in.png") + "|1|" + level + "|" + folder.Path("out.png") + "|"});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  const std::string written = ReadTextFile(folder.Path("out.png"));
  return Bytes(written.begin(), written.end());
}

std::vector<std::string> ChunkTypes(const Bytes& file) {
  std::vector<std::string> types;
  for (const ParsedChunk& chunk : ParseChunks(file)) types.push_back(chunk.type);
  return types;
}

const Bytes kGammaOneOverTwoPointTwo = {0, 0, 0xB1, 0x8F};  // 45455

// One opaque RGBA row: red i, green 255 - i, blue i for i = 0 to 255.
Bytes RampRows() {
  Bytes rows = {0};
  for (int i = 0; i < 256; ++i) {
    rows.insert(rows.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                             static_cast<std::uint8_t>(i), 255});
  }
  return rows;
}

TEST(WhatIsWritten, GammaTablesMoveColourSamplesOnlyAsFarAsTheirSlopeAllows) {
  // The display exponent is 2.2: at gAMA 1/2.2 the tables are the identity. Elsewhere the forward
  // table's slope near white is 1 / (gamma 2.2), so up to ceil(2.2 gamma) file values share one
  // display value and the way back returns one of them: at most one step off for gAMA 0.5
  // (slope 0.91 at the top), two for gAMA 1.0 (slope 0.45). The slope also drops below one
  // somewhere on the way, so some value must move.
  struct Case {
    const char* name;
    std::uint32_t gamma;
    int maxMove;
    bool someMove;
  };
  const Case kCases[] = {{"1/2.2", 45455, 0, false}, {"0.5", 50000, 1, true}, {"1.0", 100000, 2, true}};
  const Bytes rows = RampRows();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes gama = {static_cast<std::uint8_t>(c.gamma >> 24), static_cast<std::uint8_t>(c.gamma >> 16),
                        static_cast<std::uint8_t>(c.gamma >> 8), static_cast<std::uint8_t>(c.gamma)};
    const Bytes input = PngBuilder().Signature().Ihdr(256, 1, 8, 6).Chunk("gAMA", gama).Idat(Zlib(rows)).Iend().Bytes();
    const OracleImage in = DecodeWithLibpng(input);
    const OracleImage out = DecodeWithLibpng(RunTool(input));
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.samples.size(), in.samples.size());
    int largestMove = 0;
    for (std::size_t i = 0; i < in.samples.size(); ++i) {
      if (i % 4 == 3) {
        EXPECT_EQ(out.samples[i], in.samples[i]) << "alpha of pixel " << i / 4;
        continue;
      }
      largestMove = std::max(largestMove, std::abs(out.samples[i] - in.samples[i]));
    }
    EXPECT_LE(largestMove, c.maxMove);
    EXPECT_EQ(largestMove > 0, c.someMove);
    EXPECT_EQ(out.gammaTimes100000, c.gamma);
  }

  // Grey samples are not corrected: a grey-with-alpha ramp under gAMA 1.0 comes back exactly.
  Bytes greyRows = {0};
  for (int i = 0; i < 256; ++i) greyRows.insert(greyRows.end(), {static_cast<std::uint8_t>(i), 255});
  const Bytes grey = PngBuilder()
                         .Signature()
                         .Ihdr(256, 1, 8, 4)
                         .Chunk("gAMA", {0, 1, 0x86, 0xA0})
                         .Idat(Zlib(greyRows))
                         .Iend()
                         .Bytes();
  const OracleImage greyOut = DecodeWithLibpng(RunTool(grey));
  ASSERT_TRUE(greyOut.ok) << greyOut.error;
  EXPECT_EQ(greyOut.samples, Bytes(greyRows.begin() + 1, greyRows.end()));
}

TEST(WhatIsWritten, SixteenBitSamplesKeepTheirHighByteWithAZeroLowByteAndInterlacingStays) {
  // 3 x 2 RGBA at 16 bits, Adam7; every low byte differs from its high byte. Pixel (1, 0) is transparent.
  Bytes pixels;
  for (int i = 0; i < 6; ++i) {
    const int alpha = i == 1 ? 0 : 0x80 + i;
    for (int value : {0x10 + i, 0x40 + i, 0x90 + i, alpha}) pixels.insert(pixels.end(), {static_cast<std::uint8_t>(value), 0x5A});
  }
  // Adam7 passes of a 3 x 2 image: pass 1 holds (0, 0), pass 4 (2, 0), pass 6 (1, 0), pass 7 row 1.
  auto pixel = [&](int x, int y) { return Bytes(pixels.begin() + (y * 3 + x) * 8, pixels.begin() + (y * 3 + x + 1) * 8); };
  Bytes raw;
  for (const Bytes& row : {pixel(0, 0), pixel(2, 0), pixel(1, 0)}) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  raw.push_back(0);
  for (int x = 0; x < 3; ++x) {
    const Bytes p = pixel(x, 1);
    raw.insert(raw.end(), p.begin(), p.end());
  }
  const Bytes input = PngBuilder().Signature().Ihdr(3, 2, 16, 6, 1).Idat(Zlib(raw)).Iend().Bytes();
  const OracleImage in = DecodeWithLibpng(input);
  ASSERT_TRUE(in.ok) << in.error;

  const Bytes written = RunTool(input);
  const auto chunks = ParseChunks(written);
  ASSERT_FALSE(chunks.empty());
  ASSERT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data[8], 16);  // bit depth
  EXPECT_EQ(chunks[0].data[9], 6);   // colour type
  EXPECT_EQ(chunks[0].data[12], 1);  // Adam7
  // Unfiltered pass rows of 1, 1, 1 and 3 pixels: each sample is its high byte and then 0.
  Bytes imageData;
  for (const ParsedChunk& chunk : chunks) {
    if (chunk.type == "IDAT") imageData.insert(imageData.end(), chunk.data.begin(), chunk.data.end());
  }
  const Bytes passRows = Unzlib(imageData);
  ASSERT_EQ(passRows.size(), 3 * (1 + 8) + 1 + 24u);
  for (std::size_t offset : {0u, 9u, 18u, 27u}) {
    EXPECT_EQ(passRows[offset], 0) << "filter byte at " << offset;
    const std::size_t end = offset == 27 ? passRows.size() : offset + 9;
    for (std::size_t low = offset + 2; low < end; low += 2) EXPECT_EQ(passRows[low], 0) << "low byte at " << low;
  }
  const OracleImage out = DecodeWithLibpng(written);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.samples, (Bytes{0x10, 0x40, 0x90, 0x80, 0, 0, 0, 0, 0x12, 0x42, 0x92, 0x82,  //
                                0x13, 0x43, 0x93, 0x83, 0x14, 0x44, 0x94, 0x84, 0x15, 0x45, 0x95, 0x85}));
  // The oracle's own reading of the input agrees, apart from the blackened pixel.
  Bytes expected = in.samples;
  for (int i = 4; i < 7; ++i) expected[i] = 0;
  EXPECT_EQ(out.samples, expected);
}

TEST(WhatIsWritten, ChunksKeepTheirOrderCHrmIsDroppedAndImageDataIsCutAnew) {
  // 160 x 220 RGBA of noise, stored at level 0 so the image data outgrows one 65535-byte chunk;
  // the input cuts its data into 1000-byte IDAT chunks.
  const std::uint32_t width = 160, height = 220;
  Bytes rows;
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);
    for (std::uint32_t x = 0; x < width * 4; ++x) {
      state = state * 1103515245u + 12345u;
      rows.push_back(static_cast<std::uint8_t>(x % 4 == 3 ? 255 : state >> 24));
    }
  }
  const Bytes phys = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
  const Bytes text = {'T', 'i', 't', 'l', 'e', 0, 'n', 'o', 'i', 's', 'e'};
  const Bytes time = {0x07, 0xEA, 12, 13, 17, 5, 0};
  const Bytes input = PngBuilder()
                          .Signature()
                          .Ihdr(width, height, 8, 6)
                          .Chunk("gAMA", kGammaOneOverTwoPointTwo)
                          .Chunk("cHRM", Bytes(32, 1))
                          .Chunk("pHYs", phys)
                          .Chunk("tEXt", text)
                          .Idat(Zlib(rows, 6), 1000)
                          .Chunk("tIME", time)
                          .Iend()
                          .Bytes();
  const Bytes written = RunTool(input, "0");
  const auto chunks = ParseChunks(written);
  EXPECT_EQ(ChunkTypes(written),
            (std::vector<std::string>{"IHDR", "gAMA", "pHYs", "tEXt", "IDAT", "IDAT", "IDAT", "tIME", "IEND"}));
  ASSERT_EQ(chunks.size(), 9u);
  EXPECT_EQ(chunks[1].data, kGammaOneOverTwoPointTwo);
  EXPECT_EQ(chunks[2].data, phys);
  EXPECT_EQ(chunks[3].data, text);
  EXPECT_EQ(chunks[7].data, time);
  // Stored rows: 220 x 641 bytes plus zlib framing, so two full chunks and a shorter last one.
  EXPECT_EQ(chunks[4].data.size(), 65535u);
  EXPECT_EQ(chunks[5].data.size(), 65535u);
  EXPECT_GT(chunks[6].data.size(), 0u);
  EXPECT_LT(chunks[6].data.size(), 65535u);
  for (const ParsedChunk& chunk : chunks) EXPECT_TRUE(chunk.crcMatches) << chunk.type;
  const OracleImage out = DecodeWithLibpng(written);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.samples, DecodeWithLibpng(input).samples);
}

}  // namespace
