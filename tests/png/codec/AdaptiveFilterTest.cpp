// The adaptive filter choice: each row carries the filter of the least sum of absolute signed bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "png/PngImage.h"
#include "png/codec/AdaptiveFilter.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 4 x 5 grey image, 8 bits, no gAMA, so its samples are written back as read.
const Bytes kRows[] = {
    {10, 20, 30, 40},  // first row: Sub and Paeth 40 each; the tie goes to Sub
    {12, 22, 32, 42},  // Up and Paeth 8 each, Average 25, Sub 42
    {9, 19, 29, 39},   // Up and Paeth -3 four times (12), Average 15; unsigned sums would pick Average
    {200, 100, 0, 250},  // Average 158, None 162, Up 220, Sub 262, Paeth 271
    {0, 0, 0, 0},      // None and Sub 0; the tie goes to None
};

Bytes GreyFile() {
  Bytes raw;
  for (const Bytes& row : kRows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  return PngBuilder().Signature().Ihdr(4, 5, 8, 0).Idat(Zlib(raw)).Iend().Bytes();
}

Bytes WrittenWith(TRowFilters filters, bool isAdaptive) {
  TPNGObject image;
  TMemoryStream in(GreyFile());
  image.ReadPng(in);
  image.RowFilters = filters;
  image.AdaptiveFilter = isAdaptive;
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

Bytes FilterBytesOf(const Bytes& file) {
  Bytes compressed;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  }
  const Bytes data = Unzlib(compressed);
  Bytes filters;
  for (std::size_t offset = 0; offset < data.size(); offset += 5) filters.push_back(data[offset]);
  return filters;
}

}  // namespace

TEST(AdaptiveFilter, SignedAbsoluteSumReadsBytesAsSigned) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t want;
  };
  const Case kCases[] = {
      {"empty", {}, 0},
      {"small positive", {1, 2, 3}, 6},
      {"minus one", {255}, 1},
      {"extremes", {127, 128}, 255},
      {"mixed", {200, 100, 0, 250}, 162},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SignedAbsoluteSum(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.want);
  }
}

TEST(AdaptiveFilter, EveryRowCarriesTheFilterOfTheLeastSignedSum) {
  struct Case {
    const char* name;
    TRowFilters filters;
    Bytes want;
  };
  // Worked out by hand from the rows above.
  const Case kCases[] = {
      {"all five", TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth}, {1, 2, 2, 3, 0}},
      {"sub and paeth", TRowFilters{rfSub, rfPaeth}, {1, 4, 4, 1, 1}},
      {"paeth alone", TRowFilters{rfPaeth}, {4, 4, 4, 4, 4}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes file = WrittenWith(c.filters, true);
    EXPECT_EQ(FilterBytesOf(file), c.want);
    const OracleImage decoded = DecodeWithLibpng(file);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    Bytes want;
    for (const Bytes& row : kRows) want.insert(want.end(), row.begin(), row.end());
    EXPECT_EQ(decoded.samples, want);
  }
}

TEST(AdaptiveFilter, OneFilterGivesThatFiltersBytesWhetherAdaptiveOrNot) {
  for (TRowFilter filter : {rfNone, rfSub, rfUp, rfAverage, rfPaeth}) {
    SCOPED_TRACE(int{filter});
    EXPECT_EQ(WrittenWith(TRowFilters{filter}, true), WrittenWith(TRowFilters{filter}, false));
  }
}
