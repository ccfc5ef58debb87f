// The optimisation levels: what each tries, and that every level keeps the pixels of every
// conformance image, transparent pixels blackened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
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

namespace {

// A trial in a few words: its deflater and level (Zopfli: iterations and split candidates), the
// rounds it refines the best's rows by, then the filters it takes: a fixed one, adaptive by a heuristic, or the ranked place "@n".
std::string Described(const TEncoding& trial) {
  std::string text;
  switch (trial.Deflate.Deflater) {
    case TDeflater::Zlib: text = "zlib " + std::to_string(trial.Deflate.Zlib.Level); break;
    case TDeflater::Libdeflate: text = "libdeflate " + std::to_string(trial.Deflate.LibdeflateLevel); break;
    case TDeflater::Zopfli:
      text = "zopfli " + std::to_string(trial.Deflate.ZopfliIterations) + "/" +
             std::to_string(trial.Deflate.ZopfliSplitCandidates);
      break;
  }
  if (trial.RefineRounds > 0) text += " refined " + std::to_string(trial.RefineRounds);
  if (trial.TakesRankedFilters >= 0) return text + " @" + std::to_string(trial.TakesRankedFilters);
  const TFilterChoice& choice = trial.FilterChoice;
  if (!choice.isAdaptive) {
    for (const auto& [filter, name] : {std::pair{rfNone, "none"}, {rfSub, "sub"}, {rfUp, "up"}, {rfAverage, "average"},
                                       {rfPaeth, "paeth"}}) {
      if (choice.filters == TRowFilters{filter}) return text + " " + name;
    }
    return text + " ?";
  }
  const char* kHeuristics[] = {"least sum", "entropy", "bigrams", "brute"};
  return text + " " + kHeuristics[static_cast<int>(choice.heuristic)];
}

std::vector<std::string> DescribedTrials(int level, TLevelTrials edition) {
  std::vector<std::string> described;
  for (const TEncoding& trial : OptimizationTrials(level, std::nullopt, std::nullopt, edition)) {
    described.push_back(Described(trial));
    if (trial.MaxFilteredBytes != 0) described.back() += " up to " + std::to_string(trial.MaxFilteredBytes);
  }
  return described;
}

// The screening of each filter choice by one deflater, then the strong trials.
std::vector<std::string> Screened(const std::string& deflater, bool withHeuristics, bool withBigrams,
                                  std::vector<std::string> strong) {
  std::vector<std::string> trials;
  for (const char* choice : {"none", "sub", "up", "average", "paeth", "least sum"}) trials.push_back(deflater + " " + choice);
  if (withHeuristics) {
    trials.push_back(deflater + " entropy");
    if (withBigrams) trials.push_back(deflater + " bigrams");
    trials.push_back(deflater + " brute");
  }
  trials.insert(trials.end(), strong.begin(), strong.end());
  return trials;
}

}  // namespace

// The one-argument form's optimize=N keeps the trials the levels first had, so that the bytes it
// writes stay; the conventional form's levels have moved on. Both tables written out by hand.
TEST(OptimizationLevels, EachEditionTriesItsOwnTrials) {
  struct Case {
    int level;
    TLevelTrials edition;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {1, TLevelTrials::First, Screened("libdeflate 1", false, false, {"libdeflate 9 @0"})},
      {2, TLevelTrials::First, Screened("libdeflate 6", true, true, {"libdeflate 12 @0"})},
      {3, TLevelTrials::First, Screened("libdeflate 6", true, true, {"libdeflate 12 @0", "libdeflate 12 @1"})},
      {4, TLevelTrials::First,
       Screened("libdeflate 6", true, true, {"libdeflate 12 @0", "libdeflate 12 @1", "libdeflate 12 @2", "zopfli 10/0 @0"})},
      {1, TLevelTrials::Current, Screened("libdeflate 1", false, false, {"libdeflate 9 @0"})},
      {2, TLevelTrials::Current,
       {"libdeflate 1 none", "libdeflate 1 sub", "libdeflate 1 paeth", "libdeflate 1 least sum", "libdeflate 1 entropy",
        "libdeflate 1 brute", "libdeflate 6 @0", "libdeflate 6 @1", "libdeflate 12 @0"}},
      {3, TLevelTrials::Current, Screened("libdeflate 6", true, true, {"libdeflate 12 @0", "zopfli 3/32 @0 up to 16384"})},
      {4, TLevelTrials::Current,
       Screened("libdeflate 6", true, true,
                {"libdeflate 12 @0", "libdeflate 12 @1", "libdeflate 12 refined 1 @0", "zopfli 20/128 @0",
                 "zopfli 20/128 refined 1 @0 up to 70000"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.level) + (c.edition == TLevelTrials::First ? " first" : " current"));
    EXPECT_EQ(DescribedTrials(c.level, c.edition), c.want);
  }
}

// Only the conventional form's top level parses Zopfli's cut blocks by its own iterations that stop
// early; the one-argument form's optimize=4 keeps Zopfli's own, and with them its bytes.
TEST(OptimizationLevels, OnlyTheCurrentTopLevelStopsZopfliEarly) {
  for (TLevelTrials edition : {TLevelTrials::Current, TLevelTrials::First}) {
    for (int level = 1; level <= 4; ++level) {
      SCOPED_TRACE(std::to_string(level) + (edition == TLevelTrials::First ? " first" : " current"));
      for (const TEncoding& trial : OptimizationTrials(level, std::nullopt, std::nullopt, edition)) {
        const bool wanted = level == 4 && edition == TLevelTrials::Current && trial.Deflate.Deflater == TDeflater::Zopfli;
        EXPECT_EQ(trial.Deflate.ZopfliStopsEarly, wanted);
      }
    }
  }
}
