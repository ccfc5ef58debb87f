// The encoding value: the flat layout's names reach the fields that replaced them, each copy keeps
// its own, an image copies and honours the whole of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/LibpngWriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const TRowFilters kAllFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth};

// Grey noise over a smooth top: enough rows for the heuristics to pick differently.
Bytes NoiseFile() {
  LibpngFixture fixture;
  fixture.width = 64;
  fixture.height = 48;
  fixture.colorType = 0;
  std::uint32_t state = 777;
  for (std::uint32_t y = 0; y < fixture.height; ++y) {
    for (std::uint32_t x = 0; x < fixture.width; ++x) {
      state = state * 1103515245u + 12345u;
      fixture.samples.push_back(static_cast<std::uint16_t>(y < 12 ? (3 * x + y) & 0xFF : (state >> 20) & 0x3F));
    }
  }
  return EncodeWithLibpng(fixture);
}

Bytes Written(const Bytes& file, const TEncoding& own, const std::vector<TEncoding>& trials) {
  TPNGObject image;
  TMemoryStream in(file);
  image.ReadPng(in);
  image.Encoding = own;
  image.EncodingTrials = trials;
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

}  // namespace

TEST(Encoding, LevelIsTheChosenDeflatersOwnSetting) {
  struct Case {
    const char* name;
    TDeflater deflater;
    std::uint8_t wantZlib, wantLibdeflate, wantZopfli;
  };
  const Case kCases[] = {
      {"zlib", TDeflater::Zlib, 3, 12, 15},
      {"libdeflate", TDeflater::Libdeflate, 7, 3, 15},
      {"zopfli", TDeflater::Zopfli, 7, 12, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TEncoding encoding;
    encoding.Deflater = c.deflater;
    encoding.Level = 3;
    EXPECT_EQ(encoding.Deflate.Deflater, c.deflater);
    EXPECT_EQ(encoding.Deflate.Zlib.Level, c.wantZlib);
    EXPECT_EQ(encoding.Deflate.LibdeflateLevel, c.wantLibdeflate);
    EXPECT_EQ(encoding.Deflate.ZopfliIterations, c.wantZopfli);
    EXPECT_EQ(encoding.Level, 3);
  }
}

// Setting a place takes it; clearing a place clears only that place, whatever order a caller of the
// three flags used.
TEST(Encoding, TheRankedPlaceIsOneOfThree) {
  TEncoding encoding;
  EXPECT_EQ(encoding.TakesRankedFilters, -1);
  encoding.TakesSecondBestFilters = true;
  encoding.TakesBestFilters = false;
  encoding.TakesThirdBestFilters = false;
  EXPECT_EQ(encoding.TakesRankedFilters, 1);
  encoding.TakesThirdBestFilters = true;
  EXPECT_EQ(encoding.TakesRankedFilters, 2);
  EXPECT_FALSE(encoding.TakesSecondBestFilters);
  encoding.TakesThirdBestFilters = false;
  EXPECT_EQ(encoding.TakesRankedFilters, -1);
}

// The flat names point at their own encoding: a copy written through them leaves the original, in a
// copy, an assignment and a vector that moved its elements.
TEST(Encoding, ACopyWritesOnlyItself) {
  TEncoding original;
  original.Filters = TRowFilters{rfUp};
  original.Level = 4;
  TEncoding copied(original);
  copied.Level = 9;
  copied.Filters = TRowFilters{rfPaeth};
  TEncoding assigned;
  assigned = original;
  assigned.TakesBestFilters = true;
  std::vector<TEncoding> grown;
  for (int i = 0; i < 20; ++i) grown.push_back(original);
  grown.front().Strategy = 3;
  grown.back().MemLevel = 2;

  EXPECT_EQ(original.Deflate.Zlib.Level, 4);
  EXPECT_EQ(original.FilterChoice.filters, TRowFilters{rfUp});
  EXPECT_EQ(original.TakesRankedFilters, -1);
  EXPECT_EQ(original.Deflate.Zlib.Strategy, 0);
  EXPECT_EQ(original.Deflate.Zlib.MemLevel, 8);
  EXPECT_EQ(copied.Deflate.Zlib.Level, 9);
  EXPECT_EQ(copied.FilterChoice.filters, TRowFilters{rfPaeth});
  EXPECT_EQ(assigned.TakesRankedFilters, 0);
  EXPECT_EQ(grown.front().Deflate.Zlib.Strategy, 3);
  EXPECT_EQ(grown.front().Deflate.Zlib.MemLevel, 8);
  EXPECT_EQ(grown.back().Deflate.Zlib.MemLevel, 2);
  EXPECT_EQ(grown[1].Deflate.Zlib.Strategy, 0);
}

TEST(Encoding, CopyPngTakesEveryField) {
  TPNGObject source;
  source.Encoding.FilterChoice = {kAllFilters, true, TFilterHeuristic::Bigrams};
  source.Encoding.Deflate = {TDeflater::Zopfli, {2, 1, 5}, 4, 6};
  TEncoding trial;
  trial.TakesRankedFilters = 2;
  source.EncodingTrials = {trial};
  TPNGObject copy;
  copy.CopyPng(source);
  EXPECT_TRUE(copy.Encoding == source.Encoding);
  EXPECT_FALSE(copy.Encoding == TEncoding{});
  EXPECT_TRUE(copy.EncodingTrials == source.EncodingTrials);
  // The old names read the copied fields.
  EXPECT_EQ(copy.Deflater, TDeflater::Zopfli);
  EXPECT_EQ(copy.ZopfliIterations, 6);
  EXPECT_EQ(copy.DeflateMemLevel, 5);
}

// An image's own adaptive encoding by a heuristic other than the least sum is written as that
// encoding tried alone would be, not streamed by the least sum.
TEST(Encoding, TheImagesOwnHeuristicIsHonoured) {
  const Bytes input = NoiseFile();
  ASSERT_FALSE(input.empty());
  TEncoding brute;
  brute.FilterChoice = {kAllFilters, true, TFilterHeuristic::Brute};
  TEncoding leastSum = brute;
  leastSum.FilterChoice.heuristic = TFilterHeuristic::MinimumSum;
  for (TDeflater deflater : {TDeflater::Zlib, TDeflater::Libdeflate}) {
    SCOPED_TRACE(static_cast<int>(deflater));
    brute.Deflate.Deflater = deflater;
    leastSum.Deflate.Deflater = deflater;
    const Bytes asTrial = Written(input, TEncoding{}, {brute});
    ASSERT_NE(asTrial, Written(input, TEncoding{}, {leastSum})) << "the fixture should tell the heuristics apart";
    EXPECT_EQ(Written(input, brute, {}), asTrial);
  }
}
