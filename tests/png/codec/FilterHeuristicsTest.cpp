// The entropy, bigram and brute-force row filter choices: their measures, and the filter each
// writes on rows whose answer is worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "png/PngImage.h"
#include "png/codec/FilterHeuristics.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<Bytes>;

Bytes GreyFile(const Rows& rows) {
  Bytes raw;
  for (const Bytes& row : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  const auto width = static_cast<std::uint32_t>(rows.front().size());
  return PngBuilder().Signature().Ihdr(width, static_cast<std::uint32_t>(rows.size()), 8, 0).Idat(Zlib(raw)).Iend().Bytes();
}

// Written by one adaptive trial over all five filters.
Bytes WrittenBy(const Rows& rows, TFilterHeuristic heuristic) {
  TPNGObject image;
  TMemoryStream in(GreyFile(rows));
  image.ReadPng(in);
  TEncoding encoding;
  encoding.Filters = TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth};
  encoding.IsAdaptive = true;
  encoding.Heuristic = heuristic;
  encoding.Deflater = TDeflater::Libdeflate;
  encoding.Level = 6;
  image.EncodingTrials = {encoding};
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

Bytes FilterBytesOf(const Bytes& file, std::size_t rowLength) {
  Bytes compressed;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  }
  const Bytes data = Unzlib(compressed);
  Bytes filters;
  for (std::size_t offset = 0; offset < data.size(); offset += rowLength + 1) filters.push_back(data[offset]);
  return filters;
}

void ExpectFiltersAndPixels(const Rows& rows, TFilterHeuristic heuristic, const Bytes& wantFilters) {
  const Bytes file = WrittenBy(rows, heuristic);
  EXPECT_EQ(FilterBytesOf(file, rows.front().size()), wantFilters);
  const OracleImage decoded = DecodeWithLibpng(file);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  Bytes want;
  for (const Bytes& row : rows) want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(decoded.samples, want);
}

}  // namespace

TEST(FilterHeuristics, EntropyBitsCountsEachByteByItsFrequency) {
  struct Case {
    const char* name;
    Bytes bytes;
    double want;
  };
  const Case kCases[] = {
      {"empty", {}, 0},
      {"one value", {7, 7, 7, 7}, 0},
      {"two halves", {1, 2, 1, 2}, 4},                   // 4 x log2(4/2)
      {"four values", {0, 64, 128, 255}, 8},             // 4 x log2(4)
      {"three of one, one other", {9, 9, 9, 3}, 3.2451},  // 3 x log2(4/3) + log2(4)
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(EntropyBits(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.want, 1e-4);
  }
}

TEST(FilterHeuristics, DistinctBigramsCountsEachNeighbourPairOnce) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t want;
  };
  const Case kCases[] = {
      {"empty", {}, 0},
      {"one byte", {5}, 0},
      {"alternating", {1, 2, 1, 2, 1}, 2},      // (1,2) and (2,1)
      {"order counts", {1, 2, 2, 1}, 3},        // (1,2), (2,2), (2,1)
      {"extremes", {0, 255, 0, 255, 255}, 3},  // (0,255), (255,0), (255,255)
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DistinctBigrams(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.want);
  }
}

// Two 8-pixel grey rows on which the three measures each pick another filter.
//   Row 0, 50 and 100 alternating (the row above counts as zeros):
//     None  50 100 50 100 ...      sum 600  entropy 8     bigrams 2
//     Sub   50 50 206 50 206 ...   sum 400  entropy 7.64  bigrams 3  (Paeth the same; Up as None)
//     Avg   50 75 0 75 0 75 0 75   sum 350  entropy 11.25 bigrams 3
//   Row 1, 100 throughout:
//     None  100 x 8                sum 800  entropy 0     bigrams 1
//     Sub   100 0 0 0 ...          sum 100  entropy 4.35  bigrams 2
//     Up    50 0 50 0 ...          sum 200  entropy 8     bigrams 2  (Paeth the same)
//     Avg   75 0 25 0 25 0 25 0    sum 150  entropy 11.25 bigrams 3
TEST(FilterHeuristics, EachMeasurePicksTheFiltersWorkedOutByHand) {
  const Rows rows = {{50, 100, 50, 100, 50, 100, 50, 100}, {100, 100, 100, 100, 100, 100, 100, 100}};
  struct Case {
    const char* name;
    TFilterHeuristic heuristic;
    Bytes want;
  };
  const Case kCases[] = {
      {"least sum", TFilterHeuristic::MinimumSum, {3, 1}},
      {"least entropy", TFilterHeuristic::Entropy, {1, 0}},
      {"fewest bigrams", TFilterHeuristic::Bigrams, {0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectFiltersAndPixels(rows, c.heuristic, c.want);
  }
}

// One 64-pixel grey row of 128. By None it is the type byte 0, a literal 128 and one match of the
// rest; Sub and Average add a literal before their run (0s, 64s), a byte more in a stream this
// short; Up and Paeth give None's and Sub's bytes under a higher type. The brute choice takes None
// where the least sum takes Sub.
TEST(FilterHeuristics, BruteTakesTheRowThatDeflatesSmallest) {
  const Rows rows = {Bytes(64, 128)};
  ExpectFiltersAndPixels(rows, TFilterHeuristic::Brute, {0});
  ExpectFiltersAndPixels(rows, TFilterHeuristic::MinimumSum, {1});
}

// Rows of 60,000 bytes, the data growing past four windows in one row: the same noise in every row,
// which only Up and Paeth (the same row of zeros under an identical row above) can use, as no match
// reaches a row back.
TEST(FilterHeuristics, BruteTakesUpOnRowsLongerThanTheWindow) {
  const Bytes noise = NoiseBytes(60000, 1);
  const Rows rows = {noise, noise, noise, noise};
  const Bytes file = WrittenBy(rows, TFilterHeuristic::Brute);
  const Bytes filters = FilterBytesOf(file, noise.size());
  ASSERT_EQ(filters.size(), rows.size());
  for (std::size_t row = 1; row < rows.size(); ++row) {
    EXPECT_TRUE(filters[row] == rfUp || filters[row] == rfPaeth) << "row " << row << ": " << int{filters[row]};
  }
  const OracleImage decoded = DecodeWithLibpng(file);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  Bytes want;
  for (const Bytes& row : rows) want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(decoded.samples, want);
}
