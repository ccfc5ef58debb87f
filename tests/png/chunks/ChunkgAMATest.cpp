// The gamma chunk's value and the tables built from it.
#include <gtest/gtest.h>

#include "tests/support/ChunkLoad.h"

namespace {

// Loads gamma chunks into fresh images and checks the value kept by the chunk and the two lookup
// tables of the image. BigEndian turns a number into the four payload bytes, high byte first:
// 100000 gives 00 01 86 A0. The table tests call ResetGamma before loading, so any entry that
// differs from its index comes from the chunk. The last test needs no tables and works on chunks
// built directly on an image.
Bytes BigEndian(std::uint32_t value) {
  return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

bool IsIdentity(const std::uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) {
    if (table[i] != i) return false;
  }
  return true;
}

TEST(ChunkgAMA, GammaOneGivesTheDisplayCurve) {
  TPNGObject image;
  image.ResetGamma();
  LoadChunk(image, "gAMA", BigEndian(100000));
  // Values of round(255 * (i / 255) ^ (1 / 2.2)), worked out by hand.
  const std::pair<int, int> kForward[] = {{0, 0},     {1, 21},    {2, 28},    {64, 136},
                                          {128, 186}, {192, 224}, {254, 255}, {255, 255}};
  for (auto [i, want] : kForward) {
    SCOPED_TRACE(i);
    EXPECT_EQ(image.GammaLUT[i], want);
  }
  // The inverse table undoes the forward one where a sample reaches the entry: 1 goes to 21, and
  // 21 leads back to 1.
  EXPECT_EQ(image.InverseGammaLUT[21], 1);
  EXPECT_EQ(image.InverseGammaLUT[186], 128);
  EXPECT_EQ(image.InverseGammaLUT[255], 255);  // 254 and 255 both map to 255: the larger stays
  EXPECT_EQ(image.InverseGammaLUT[1], 1);      // no sample reaches 1: the identity entry stays
}

TEST(ChunkgAMA, ValuesThatLeaveTheTablesAlone) {
  // 45455 is about 100000 / 2.2, so the exponent comes out at nearly 1 and rounding gives back the
  // index. Zero allows no exponent at all, and the tables stay as they were.
  for (std::uint32_t value : {45455u, 0u}) {
    SCOPED_TRACE(value);
    TPNGObject image;
    image.ResetGamma();
    LoadChunk(image, "gAMA", BigEndian(value));
    EXPECT_TRUE(IsIdentity(image.GammaLUT));
    EXPECT_TRUE(IsIdentity(image.InverseGammaLUT));
  }
}

TEST(ChunkgAMA, MalformedPayloadReadsAndIsRewrittenAsOne) {
  for (std::size_t size : {3u, 5u}) {
    SCOPED_TRACE(size);
    TPNGObject image;
    image.ResetGamma();
    auto& gama = dynamic_cast<TChunkgAMA&>(LoadChunk(image, "gAMA", Bytes(size, 0x40)));
    EXPECT_EQ(gama.GammaValue(), 1u);
    ASSERT_EQ(gama.PayloadSize(), 4u);
    EXPECT_EQ(Bytes(gama.Payload(), gama.Payload() + 4), BigEndian(1));
    // A value of 1 makes the exponent about 45455, so even 254/255 raised to it rounds to 0. Entry
    // 255 survives because 1 to any power is 1.
    EXPECT_EQ(image.GammaLUT[254], 0);
    EXPECT_EQ(image.GammaLUT[255], 255);
  }
}

TEST(ChunkgAMA, NewChunkAndCopies) {
  TPNGObject image;
  TChunkgAMA fresh(&image);
  EXPECT_EQ(fresh.GammaValue(), 1u);
  TChunkgAMA source(&image);
  source.SetGammaValue(45455);
  fresh.CopyFrom(source);
  EXPECT_EQ(fresh.GammaValue(), 45455u);
  TChunkIEND other(&image);
  EXPECT_THROW(fresh.CopyFrom(other), EPngError);
}

}  // namespace
