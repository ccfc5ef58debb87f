// The optimisation levels: what each tries, and that every level keeps the pixels of every
// conformance image, transparent pixels blackened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/ExactPromise.h"
#include "tests/support/LibpngOracle.h"
#include "tool/TransparentPixels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Reads, blackens where there is alpha, and writes with the level's trials.
Bytes WrittenAtLevel(const Bytes& input, int level, bool isExact, bool& isBlackened) {
  TPNGObject image;
  image.ExactSamples = isExact;
  TMemoryStream in(input);
  image.ReadPng(in);
  isBlackened = BlackenTransparentPixels(image) == TPassOutcome::Done;
  image.RowFilters = TRowFilters{rfPaeth};
  image.DeflateLevel = 9;
  image.EncodingTrials = OptimizationTrials(level, std::nullopt, std::nullopt);
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

// Exact mode: libpng reads the input with transparent pixels blackened out of the output, every
// other chunk kept. Default mode: the level's output decodes to what level 0 writes (left out at the
// top level, whose Zopfli trial makes a second pass over the corpus slow; its trials are level 3's
// and one more deflater, which exact mode checks). With stride n, every n-th image.
void ExpectLevelKeepsTheCorpus(int level, bool checksDefaultMode = true, std::size_t stride = 1) {
  const std::vector<std::filesystem::path> files = GeneratedCorpusFiles();
  ASSERT_FALSE(files.empty());
  for (std::size_t i = 0; i < files.size(); i += stride) {
    const std::filesystem::path& file = files[i];
    SCOPED_TRACE(file.filename().string());
    const Bytes input = ReadFile(file);
    bool isBlackened = false;
    const Bytes exact = WrittenAtLevel(input, level, true, isBlackened);
    ExpectExactPromise(input, exact, isBlackened ? TransparentPixels::Blackened : TransparentPixels::Kept);
    if (!checksDefaultMode) continue;
    const OracleImage plain = DecodeWithLibpng(WrittenAtLevel(input, level, false, isBlackened));
    const OracleImage single = DecodeWithLibpng(WrittenAtLevel(input, 0, false, isBlackened));
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_TRUE(single.ok) << single.error;
    EXPECT_EQ(plain.samples, single.samples);
    EXPECT_EQ(plain.colorType, single.colorType);
    EXPECT_EQ(plain.bitDepth, single.bitDepth);
  }
}

}  // namespace

TEST(OptimizationLevels, Level1KeepsEveryCorpusImage) { ExpectLevelKeepsTheCorpus(1); }
TEST(OptimizationLevels, Level2KeepsEveryCorpusImage) { ExpectLevelKeepsTheCorpus(2); }
TEST(OptimizationLevels, Level3KeepsEveryCorpusImage) { ExpectLevelKeepsTheCorpus(3); }
// Under the address sanitizer the Zopfli trials over the whole corpus take minutes: there every
// fourth image still takes our side of that path; the plain build takes them all.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kZopfliStride = 4;
#else
constexpr std::size_t kZopfliStride = 1;
#endif
TEST(OptimizationLevels, Level4KeepsEveryCorpusImage) { ExpectLevelKeepsTheCorpus(4, false, kZopfliStride); }

// Level 0 is the single encoding of the image's own settings, byte for byte as before.
TEST(OptimizationLevels, LevelZeroTriesNothing) {
  EXPECT_TRUE(OptimizationTrials(0, std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(OptimizationTrials(0, TFilterChoice{TRowFilters{rfUp}, false}, std::uint8_t{3}).empty());
}

TEST(OptimizationLevels, AFixedFilterOrZlibLevelIsKeptByEveryTrial) {
  const TFilterChoice adaptive{TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth}, true};
  const TFilterChoice up{TRowFilters{rfUp}, false};
  for (int level = 1; level <= kMaxOptimizationLevel; ++level) {
    SCOPED_TRACE(level);
    for (const TFilterChoice& fixed : {adaptive, up}) {
      const std::vector<TEncoding> trials = OptimizationTrials(level, fixed, std::nullopt);
      ASSERT_FALSE(trials.empty());
      for (const TEncoding& trial : trials) {
        if (trial.TakesBestFilters) continue;  // the best before it has the fixed choice too
        EXPECT_EQ(trial.Filters, fixed.filters);
        EXPECT_EQ(trial.IsAdaptive, fixed.isAdaptive);
      }
    }
    const std::vector<TEncoding> trials = OptimizationTrials(level, std::nullopt, std::uint8_t{3});
    ASSERT_FALSE(trials.empty());
    for (const TEncoding& trial : trials) {
      EXPECT_EQ(trial.Deflater, TDeflater::Zlib);
      EXPECT_EQ(trial.Level, 3);
    }
  }
}
