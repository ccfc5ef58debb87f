// Metadata chunks: which types count as metadata, and dropping them keeps every other chunk in its
// order and every pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/MetadataChunks.h"
#include "png/PngImage.h"
#include "tests/support/LibpngRgba16.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MetadataChunks, WhichTypesAreMetadata) {
  for (const char* type : {"tEXt", "zTXt", "iTXt", "tIME", "eXIf", "pHYs", "oFFs", "pCAL", "sCAL", "sTER", "bKGD",
                           "hIST", "sPLT", "sBIT", "dSIG", "vpAg", "prIv"}) {
    EXPECT_TRUE(IsMetadataChunkType(type)) << type;
  }
  // Pixels, colour spaces, animation, public chunks not known here, critical ones, and no type at all.
  for (const char* type : {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP", "cICP", "mDCv",
                           "cLLi", "acTL", "fcTL", "fdAT", "xYZz", "PRiv", "tEX", "tE1t", ""}) {
    EXPECT_FALSE(IsMetadataChunkType(type)) << type;
  }
}

// A 4 x 3 RGBA image with colour space, metadata and unknown chunks before and after its image data.
Bytes ImageWithMetadata() {
  Bytes raw;
  for (std::uint8_t y = 0; y < 3; ++y) {
    raw.push_back(0);
    for (std::uint8_t x = 0; x < 4; ++x) raw.insert(raw.end(), {static_cast<std::uint8_t>(40 * x), 90, static_cast<std::uint8_t>(70 * y), 255});
  }
  return PngBuilder()
      .Signature()
      .Ihdr(4, 3, 8, 6)
      .Chunk("gAMA", {0, 0, 0xB1, 0x8F})
      .Chunk("sRGB", {0})
      .Chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'})
      .Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})
      .Chunk("bKGD", {0, 1, 0, 2, 0, 3})
      .Chunk("sBIT", {8, 8, 8, 8})
      .Chunk("vpAg", {0, 0, 0, 4, 0, 0, 0, 3, 0})
      .Chunk("xYZz", {1, 2, 3})
      .Idat(Zlib(raw))
      .Chunk("tIME", {0x07, 0xEA, 12, 14, 10, 0, 0})
      .Iend()
      .Bytes();
}

TEST(MetadataChunks, StripKeepsTheOtherChunksInOrderAndEveryPixel) {
  const Bytes input = ImageWithMetadata();
  TPNGObject image;
  image.ExactSamples = true;
  TMemoryStream in(input);
  image.ReadPng(in);
  EXPECT_EQ(StripMetadataChunks(image), 6);
  TMemoryStream out;
  image.WritePng(out);
  std::vector<std::string> types;
  for (const ParsedChunk& chunk : ParseChunks(out.Bytes())) types.push_back(chunk.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "gAMA", "sRGB", "xYZz", "IDAT", "IEND"}));
  const Rgba16Image want = DecodeRgba16WithLibpng(input);
  const Rgba16Image got = DecodeRgba16WithLibpng(out.Bytes());
  ASSERT_TRUE(want.ok && got.ok) << want.error << got.error;
  EXPECT_EQ(got.samples, want.samples);
  EXPECT_EQ(StripMetadataChunks(image), 0);  // nothing left to drop
}

}  // namespace
