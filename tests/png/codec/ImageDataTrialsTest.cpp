// Image data encoded whole: every deflater and zlib setting keeps the pixels and the IDAT framing,
// trials keep the smallest, and a refused setting fails as zlib's refusal does.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "png/OptimizationLevels.h"
#include "png/PngLang.h"
#include "png/PngZlib.h"
#include "png/codec/ImageDataTrials.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngWriter.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// RGBA noise with a smooth band: the noise makes the image data span several IDAT chunks.
Bytes NoiseFile(int interlace, std::uint32_t width = 200, std::uint32_t height = 200) {
  LibpngFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.colorType = 6;
  fixture.interlace = interlace;
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < fixture.height; ++y) {
    for (std::uint32_t x = 0; x < fixture.width * 4; ++x) {
      state = state * 1103515245u + 12345u;
      fixture.samples.push_back(static_cast<std::uint16_t>(y < 40 ? (x + y) & 0xFF : (state >> 16) & 0xFF));
    }
  }
  return EncodeWithLibpng(fixture);
}

Bytes Written(const Bytes& file, const std::vector<TEncoding>& trials, TEncoding single = {},
              std::uint32_t threads = 1) {
  TPNGObject image;
  image.DeflateThreads = threads;
  TMemoryStream in(file);
  image.ReadPng(in);
  image.RowFilters = single.Filters;
  image.AdaptiveFilter = single.IsAdaptive;
  image.Deflater = single.Deflater;
  image.DeflateLevel = single.Deflater == TDeflater::Zlib ? single.Level : 7;
  image.LibdeflateLevel = single.Deflater == TDeflater::Libdeflate ? single.Level : 12;
  image.ZopfliIterations = single.Deflater == TDeflater::Zopfli ? single.Level : 15;
  image.Encoding.Deflate.ZopfliSplitCandidates = single.Deflate.ZopfliSplitCandidates;
  image.DeflateStrategy = single.Strategy;
  image.DeflateMemLevel = single.MemLevel;
  image.EncodingTrials = trials;
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

std::size_t ImageDataBytes(const Bytes& file) {
  std::size_t total = 0;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") total += chunk.data.size();
  }
  return total;
}

void ExpectIdatFraming(const Bytes& file) {
  std::vector<std::size_t> lengths;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") lengths.push_back(chunk.data.size());
  }
  ASSERT_GE(lengths.size(), 2u) << "the fixture should need more than one IDAT chunk";
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 65535u);
  EXPECT_GT(lengths.back(), 0u);
  EXPECT_LE(lengths.back(), 65535u);
}

TEncoding Encoding(TDeflater deflater, int level, int strategy = Z_DEFAULT_STRATEGY, int memLevel = 8,
                   TRowFilters filters = {rfPaeth}, bool isAdaptive = false) {
  TEncoding encoding;
  encoding.Filters = filters;
  encoding.IsAdaptive = isAdaptive;
  encoding.Deflater = deflater;
  encoding.Level = static_cast<std::uint8_t>(level);
  encoding.Strategy = static_cast<std::uint8_t>(strategy);
  encoding.MemLevel = static_cast<std::uint8_t>(memLevel);
  return encoding;
}

// Zopfli's blocks cut at the best of that many points of a quick parse.
TEncoding ZopfliCutAt(int iterations, int splitCandidates) {
  TEncoding encoding = Encoding(TDeflater::Zopfli, iterations, 0, 8, {rfUp});
  encoding.Deflate.ZopfliSplitCandidates = static_cast<std::uint8_t>(splitCandidates);
  return encoding;
}

// The message of the error the save raised, or "" when it raised none.
std::string SaveFailure(const Bytes& file, TEncoding single) {
  try {
    static_cast<void>(Written(file, {}, single));
  } catch (const EPNGZLIBError& e) {
    return std::string("EPNGZLIBError: ") + e.Message();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "";
}

// The filter type of each row of a file's image data, rows of rowBytes (the type byte included).
std::vector<int> RowFilterTypes(const Bytes& file, std::size_t rowBytes) {
  Bytes compressed;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  }
  const Bytes data = Unzlib(compressed);
  std::vector<int> filters;
  for (std::size_t offset = 0; offset < data.size(); offset += rowBytes) filters.push_back(data[offset]);
  return filters;
}

}  // namespace

TEST(ImageDataTrials, EveryDeflaterKeepsThePixelsAndTheIdatFraming) {
  struct Case {
    const char* name;
    TEncoding encoding;
  };
  const Case kCases[] = {
      {"zlib filtered", Encoding(TDeflater::Zlib, 9, Z_FILTERED)},
      {"zlib huffman only", Encoding(TDeflater::Zlib, 6, Z_HUFFMAN_ONLY)},
      {"zlib run-length, memory level 9", Encoding(TDeflater::Zlib, 9, Z_RLE, 9)},
      {"zlib fixed codes, memory level 1", Encoding(TDeflater::Zlib, 1, Z_FIXED, 1)},
      {"zlib stored", Encoding(TDeflater::Zlib, 0, Z_DEFAULT_STRATEGY, 2)},
      {"libdeflate 0", Encoding(TDeflater::Libdeflate, 0)},
      {"libdeflate 6", Encoding(TDeflater::Libdeflate, 6)},
      {"libdeflate 12 adaptive", Encoding(TDeflater::Libdeflate, 12, 0, 8, {rfNone, rfSub, rfUp, rfAverage, rfPaeth},
                                          true)},
      {"zopfli 1", Encoding(TDeflater::Zopfli, 1, 0, 8, {rfSub})},
      // One block and many, each deflated with the bytes before it as its window.
      {"zopfli 1, one cut", ZopfliCutAt(1, 1)},
      {"zopfli 2, the best of 32 cuts", ZopfliCutAt(2, 32)},
      {"zopfli 1, the best of 255 cuts", ZopfliCutAt(1, 255)},
  };
  for (int interlace : {0, 1}) {
    const Bytes input = NoiseFile(interlace);
    const OracleImage want = DecodeWithLibpng(input);
    ASSERT_TRUE(want.ok) << want.error;
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << ", interlace " << interlace);
      for (bool asTrial : {false, true}) {
        const Bytes written = asTrial ? Written(input, {c.encoding}) : Written(input, {}, c.encoding);
        const OracleImage got = DecodeWithLibpng(written);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.samples, want.samples);
        EXPECT_EQ(got.interlace, interlace);
        ExpectIdatFraming(written);
      }
    }
  }
}

TEST(ImageDataTrials, TheSmallestTrialIsWritten) {
  const Bytes input = NoiseFile(0);
  const std::vector<TEncoding> trials = {
      Encoding(TDeflater::Zlib, 0),
      Encoding(TDeflater::Zlib, 9, Z_DEFAULT_STRATEGY, 8, {rfNone}),
      Encoding(TDeflater::Libdeflate, 12, 0, 8, {rfUp}),
      Encoding(TDeflater::Zlib, 1, Z_HUFFMAN_ONLY, 8, {rfSub}),
  };
  std::size_t smallest = SIZE_MAX;
  for (const TEncoding& trial : trials) smallest = std::min(smallest, ImageDataBytes(Written(input, {}, trial)));
  const Bytes written = Written(input, trials);
  EXPECT_EQ(ImageDataBytes(written), smallest);
  // Stored blocks are never the smallest here, so the trials did choose.
  EXPECT_LT(smallest, ImageDataBytes(Written(input, {}, trials[0])));
  const OracleImage got = DecodeWithLibpng(written);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.samples, DecodeWithLibpng(input).samples);
}

// zlib's output so far starts the whole stream, so a trial past its limit can stop there: up to the
// limit the stream is zlib's own (compress2 at that level gives the same settings), past it none.
TEST(ImageDataTrials, ZlibStopsAtItsOutputLimitAndOtherwiseGivesItsWholeStream) {
  Bytes data;
  std::uint32_t state = 7;
  for (int i = 0; i < 300000; ++i) {
    state = state * 1103515245u + 12345u;
    data.push_back(static_cast<std::uint8_t>(i % 512 < 256 ? i & 0x0F : (state >> 16) & 0xFF));
  }
  Bytes want(compressBound(static_cast<uLong>(data.size())));
  uLongf wantLength = static_cast<uLongf>(want.size());
  ASSERT_EQ(compress2(want.data(), &wantLength, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  want.resize(wantLength);
  TDeflateSettings deflate;
  deflate.Deflater = TDeflater::Zlib;
  deflate.Zlib = {9, Z_DEFAULT_STRATEGY, 8};
  struct Case {
    const char* name;
    std::size_t limit;
    bool fits;
  };
  const Case kCases[] = {
      {"no room", 0, false},         {"a few bytes", 10, false},          {"a third", want.size() / 3, false},
      {"one byte short", want.size() - 1, false}, {"exactly", want.size(), true}, {"one byte more", want.size() + 1, true},
      {"no limit", SIZE_MAX, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<Bytes> got = DeflateImageData(data, deflate, c.limit);
    ASSERT_EQ(got.has_value(), c.fits);
    if (c.fits) {
      EXPECT_TRUE(*got == want);
    }
  }
}

// Where only the best's place is taken, a zlib trial gets no more room than the smallest stream
// before it. What is written must be what the trials give run each in full: the smallest of them
// written alone (the first of equal ones), or, for a trial on the best's filters, that trial alone on
// the filters that were best.
TEST(ImageDataTrials, ALosingTrialStoppedEarlyLeavesTheBytesOfTheFullTrials) {
  const TEncoding paeth9 = Encoding(TDeflater::Zlib, 9, Z_DEFAULT_STRATEGY, 8, {rfPaeth});
  const TEncoding none1 = Encoding(TDeflater::Zlib, 1, Z_DEFAULT_STRATEGY, 8, {rfNone});
  const TEncoding storedSub = Encoding(TDeflater::Zlib, 0, Z_DEFAULT_STRATEGY, 8, {rfSub});
  const TEncoding up6 = Encoding(TDeflater::Zlib, 6, Z_DEFAULT_STRATEGY, 8, {rfUp});
  const TEncoding paethHuffman = Encoding(TDeflater::Zlib, 9, Z_HUFFMAN_ONLY, 8, {rfPaeth});
  // The same trial twice: the second has exactly the first's size as its room.
  struct Case {
    const char* name;
    std::vector<TEncoding> trials;
  };
  const std::vector<Case> kCases = {
      {"best first", {paeth9, none1, storedSub, up6}},
      {"best last", {storedSub, none1, up6, paeth9}},
      {"the same trial twice", {up6, up6}},
      {"a loser on the best's filters", {up6, paeth9, none1, paethHuffman}},
  };
  for (int interlace : {0, 1}) {
    const Bytes input = NoiseFile(interlace, 120, 90);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << ", interlace " << interlace);
      Bytes want;
      for (const TEncoding& trial : c.trials) {
        const Bytes alone = Written(input, {}, trial);
        if (want.empty() || ImageDataBytes(alone) < ImageDataBytes(want)) want = alone;
      }
      for (std::uint32_t threads : {1u, 2u}) EXPECT_TRUE(Written(input, c.trials, {}, threads) == want) << threads;
    }
  }
  // A trial on the runner-up's filters needs the losers' own sizes: none may stop early. Stored None
  // is larger than Huffman codes alone on Paeth, and both than zlib 9 on Sub, so the runner-up is
  // Paeth, on which zlib 9 beats Sub.
  for (int interlace : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "runner-up, interlace " << interlace);
    const Bytes input = NoiseFile(interlace, 120, 90);
    const TEncoding sub9 = Encoding(TDeflater::Zlib, 9, Z_DEFAULT_STRATEGY, 8, {rfSub});
    const TEncoding storedNone = Encoding(TDeflater::Zlib, 0, Z_DEFAULT_STRATEGY, 8, {rfNone});
    TEncoding onRunnerUp = Encoding(TDeflater::Zlib, 9, Z_FILTERED);
    onRunnerUp.TakesRankedFilters = 1;
    const Bytes best = Written(input, {}, sub9);
    ASSERT_LT(ImageDataBytes(best), ImageDataBytes(Written(input, {}, paethHuffman)));
    ASSERT_LT(ImageDataBytes(Written(input, {}, paethHuffman)), ImageDataBytes(Written(input, {}, storedNone)));
    TEncoding paethFiltered = onRunnerUp;
    paethFiltered.TakesRankedFilters = -1;
    paethFiltered.FilterChoice = paethHuffman.FilterChoice;
    const Bytes second = Written(input, {}, paethFiltered);
    const Bytes want = ImageDataBytes(second) < ImageDataBytes(best) ? second : best;
    EXPECT_TRUE(Written(input, {sub9, storedNone, paethHuffman, onRunnerUp}) == want);
    // The fixture's point: the runner-up's strong trial is the one written.
    EXPECT_TRUE(want == second);
  }
  // A strong trial on the best's filters: the best of the screening, or that trial on its filters.
  for (int interlace : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "level 2, zlib level fixed, interlace " << interlace);
    const Bytes input = NoiseFile(interlace, 120, 90);
    const std::vector<TEncoding> trials = OptimizationTrials(2, std::nullopt, std::uint8_t{6});
    Bytes screened;
    TEncoding bestScreening;
    for (const TEncoding& trial : trials) {
      if (trial.TakesRankedFilters >= 0) continue;
      const Bytes alone = Written(input, {trial});
      if (screened.empty() || ImageDataBytes(alone) < ImageDataBytes(screened)) {
        screened = alone;
        bestScreening = trial;
      }
    }
    Bytes want = screened;
    for (const TEncoding& trial : trials) {
      if (trial.TakesRankedFilters != 0) continue;
      TEncoding onBest = trial;
      onBest.TakesRankedFilters = -1;
      onBest.FilterChoice = bestScreening.FilterChoice;
      const Bytes alone = Written(input, {onBest});
      if (ImageDataBytes(alone) < ImageDataBytes(want)) want = alone;
    }
    EXPECT_TRUE(Written(input, trials) == want);
  }
}

// A trial limited to smaller image data than the image's is left out; the limit itself still runs it.
TEST(ImageDataTrials, ATrialLimitedBelowTheImageDataIsLeftOut) {
  const Bytes input = NoiseFile(0);
  // 200 rows of 200 RGBA pixels, each with its filter-type byte.
  constexpr std::uint32_t kFilteredBytes = 200 * (200 * 4 + 1);
  const TEncoding stored = Encoding(TDeflater::Zlib, 0);
  const TEncoding strong = Encoding(TDeflater::Libdeflate, 12, 0, 8, {rfUp});
  // As trials: the whole image data deflated at once, as the trials below do.
  const std::size_t storedBytes = ImageDataBytes(Written(input, {stored}));
  const std::size_t strongBytes = ImageDataBytes(Written(input, {strong}));
  ASSERT_LT(strongBytes, storedBytes);
  struct Case {
    const char* name;
    std::uint32_t limit;
    std::size_t want;
  };
  const Case kCases[] = {
      {"no limit", 0, strongBytes},
      {"the image data's size", kFilteredBytes, strongBytes},
      {"one byte less", kFilteredBytes - 1, storedBytes},
      {"one byte", 1, storedBytes},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TEncoding limited = strong;
    limited.MaxFilteredBytes = c.limit;
    EXPECT_EQ(ImageDataBytes(Written(input, {stored, limited})), c.want);
  }
  // With every trial left out, the image's own encoding (zlib 9, Sub) is written.
  TEncoding limited = strong;
  limited.MaxFilteredBytes = kFilteredBytes - 1;
  EXPECT_EQ(Written(input, {limited}, Encoding(TDeflater::Zlib, 9, 0, 8, {rfSub})),
            Written(input, {}, Encoding(TDeflater::Zlib, 9, 0, 8, {rfSub})));
}

TEST(ImageDataTrials, ARefusedSettingFailsAsZlibsRefusalOfALevelDoes) {
  const Bytes input = NoiseFile(0);
  // Today's zlib path with a level zlib does not know.
  const std::string zlibRefusal = SaveFailure(input, Encoding(TDeflater::Zlib, 10));
  ASSERT_EQ(zlibRefusal, "EPNGZLIBError: " + std::string(PngLang::kZlibError) + "stream error (-2)");
  struct Case {
    const char* name;
    TEncoding encoding;
  };
  const Case kCases[] = {
      {"zlib level 10, strategy set", Encoding(TDeflater::Zlib, 10, Z_FILTERED)},
      {"zlib memory level 0", Encoding(TDeflater::Zlib, 9, Z_DEFAULT_STRATEGY, 0)},
      {"zlib memory level 10", Encoding(TDeflater::Zlib, 9, Z_DEFAULT_STRATEGY, 10)},
      {"zlib strategy 5", Encoding(TDeflater::Zlib, 9, 5)},
      {"libdeflate 13", Encoding(TDeflater::Libdeflate, 13)},
      {"zopfli without iterations", Encoding(TDeflater::Zopfli, 0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SaveFailure(input, c.encoding), zlibRefusal);
    TPNGObject image;
    TMemoryStream in(input);
    image.ReadPng(in);
    image.EncodingTrials = {Encoding(TDeflater::Libdeflate, 1), c.encoding, Encoding(TDeflater::Libdeflate, 2)};
    for (std::uint32_t threads : {1u, 3u}) {
      // Side by side, the refusal surfaces from the thread that met it, on the caller's thread.
      image.DeflateThreads = threads;
      TMemoryStream out;
      EXPECT_THROW(image.WritePng(out), EPNGZLIBError) << threads << " threads";
    }
  }
}

// Trials that do not wait for each other's results run side by side; what is written is what one
// thread writes: the smallest, the first of equal ones, best and runner-up settled as in turn.
TEST(ImageDataTrials, TrialsSideBySideWriteWhatOneThreadWrites) {
  const TRowFilters all{rfNone, rfSub, rfUp, rfAverage, rfPaeth};
  auto onBest = [](TEncoding e) {
    e.TakesBestFilters = true;
    return e;
  };
  auto onRunnerUp = [](TEncoding e) {
    e.TakesSecondBestFilters = true;
    return e;
  };
  auto onThird = [](TEncoding e) {
    e.TakesThirdBestFilters = true;
    return e;
  };
  auto stored = [](TRowFilters filters) { return Encoding(TDeflater::Zlib, 0, 0, 8, filters); };
  TEncoding brute = Encoding(TDeflater::Libdeflate, 1, 0, 8, all, true);
  brute.Heuristic = TFilterHeuristic::Brute;
  TEncoding refine = onBest(Encoding(TDeflater::Libdeflate, 12));
  refine.RefineRounds = 1;
  struct Case {
    const char* name;
    std::vector<TEncoding> trials;
  };
  const std::vector<Case> kCases = {
      {"optimisation level 1", OptimizationTrials(1, std::nullopt, std::nullopt)},
      {"optimisation level 2", OptimizationTrials(2, std::nullopt, std::nullopt)},
      {"optimisation level 3", OptimizationTrials(3, std::nullopt, std::nullopt)},
      {"level 3, zlib level fixed", OptimizationTrials(3, std::nullopt, std::uint8_t{6})},
      // Equal stored sizes: the first stays the best, the second is the runner-up.
      {"ties", {Encoding(TDeflater::Zlib, 0, 0, 8, {rfUp}), Encoding(TDeflater::Zlib, 0, 0, 8, {rfPaeth}),
                onRunnerUp(Encoding(TDeflater::Zlib, 9)), onBest(Encoding(TDeflater::Zlib, 9)),
                onRunnerUp(Encoding(TDeflater::Libdeflate, 6))}},
      // The same filter choice twice in a row, and a strong trial first, with nothing to take yet.
      {"repeated choices", {onBest(Encoding(TDeflater::Libdeflate, 9, 0, 8, {rfSub})), brute, brute,
                            Encoding(TDeflater::Zlib, 6, 0, 8, {rfSub}), onRunnerUp(Encoding(TDeflater::Zlib, 9)),
                            onBest(Encoding(TDeflater::Libdeflate, 12)), onRunnerUp(Encoding(TDeflater::Libdeflate, 12))}},
      // Places taken in every order. Stored streams rank in the order tried; a trial on the third or
      // the runner-up then makes it the best, and the next trial on a place must see that.
      {"third, then runner-up and best",
       {stored({rfNone}), stored({rfSub}), stored({rfUp}), onThird(Encoding(TDeflater::Zlib, 1)),
        onRunnerUp(Encoding(TDeflater::Libdeflate, 12)), onBest(Encoding(TDeflater::Libdeflate, 12))}},
      {"runner-up twice", {stored({rfNone}), stored({rfSub}), stored({rfUp}), onRunnerUp(Encoding(TDeflater::Zlib, 1)),
                           onRunnerUp(Encoding(TDeflater::Libdeflate, 12))}},
      // A refining trial waits for every trial before it, and those after it for its data.
      {"refining", {stored({rfNone}), Encoding(TDeflater::Libdeflate, 12, 0, 8, {rfUp}), refine,
                    onBest(Encoding(TDeflater::Zlib, 9)), onRunnerUp(Encoding(TDeflater::Libdeflate, 6)),
                    onBest(Encoding(TDeflater::Libdeflate, 12))}},
      // With only two choices tried, the third place is the runner-up's, and waits as that would.
      {"third of two", {stored({rfNone}), stored({rfUp}), onRunnerUp(Encoding(TDeflater::Zlib, 1)),
                        onThird(Encoding(TDeflater::Libdeflate, 12))}},
  };
  for (int interlace : {0, 1}) {
    const Bytes input = NoiseFile(interlace, 120, 90);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << ", interlace " << interlace);
      const Bytes alone = Written(input, c.trials);
      // Compared whole: a dump of two files' bytes would say nothing more.
      for (std::uint32_t threads : {2u, 3u, 0u}) EXPECT_TRUE(Written(input, c.trials, {}, threads) == alone) << threads;
    }
  }
  // Zopfli's trial of the top level too, on a smaller image that still runs side by side.
  const Bytes small = NoiseFile(0, 80, 60);
  const std::vector<TEncoding> top = OptimizationTrials(4, std::nullopt, std::nullopt);
  EXPECT_TRUE(Written(small, top, {}, 2) == Written(small, top));
}

// Stored (zlib level 0) streams of one image are the same size whatever the filters, so they rank
// in the order tried; a zlib 9 trial on any place is smaller than any stored one and is written,
// every row carrying that place's filter.
TEST(ImageDataTrials, LaterTrialsTakeTheFilterChoiceOfTheirPlace) {
  const Bytes input = NoiseFile(0);
  auto rowFilters = [](const Bytes& file) { return RowFilterTypes(file, 200 * 4 + 1); };
  struct Case {
    const char* name;
    int place;
    int wantFilter;
  };
  const Case kCases[] = {{"best", 0, rfUp}, {"runner-up", 1, rfPaeth}, {"third", 2, rfAverage}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TEncoding strong = Encoding(TDeflater::Zlib, 9, Z_DEFAULT_STRATEGY, 8, {rfNone});
    strong.TakesBestFilters = c.place == 0;
    strong.TakesSecondBestFilters = c.place == 1;
    strong.TakesThirdBestFilters = c.place == 2;
    const std::vector<TEncoding> trials = {
        Encoding(TDeflater::Zlib, 0, Z_DEFAULT_STRATEGY, 8, {rfUp}),
        Encoding(TDeflater::Zlib, 0, Z_DEFAULT_STRATEGY, 8, {rfPaeth}),
        Encoding(TDeflater::Zlib, 0, Z_DEFAULT_STRATEGY, 8, {rfAverage}),
        strong,
    };
    const Bytes written = Written(input, trials);
    EXPECT_EQ(rowFilters(written), std::vector<int>(200, c.wantFilter));
    const OracleImage got = DecodeWithLibpng(written);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.samples, DecodeWithLibpng(input).samples);
  }
}

namespace {

// Bands of rows that each one filter flattens: ramps across (Sub), one noise row repeated (Up),
// noise (None), and ramps both ways (Paeth and Average do well), so no one filter suits every row.
Bytes BandedFile(int interlace = 0) {
  LibpngFixture fixture;
  fixture.interlace = interlace;
  fixture.width = 48;
  fixture.height = 64;
  fixture.colorType = 6;
  std::uint32_t state = 99;
  std::vector<std::uint16_t> repeated;
  for (std::uint32_t x = 0; x < fixture.width * 4; ++x) {
    state = state * 1103515245u + 12345u;
    repeated.push_back(static_cast<std::uint16_t>((state >> 16) & 0xFF));
  }
  for (std::uint32_t y = 0; y < fixture.height; ++y) {
    for (std::uint32_t x = 0; x < fixture.width * 4; ++x) {
      state = state * 1103515245u + 12345u;
      const std::uint32_t band = y / 16;
      const std::uint32_t sample = band == 0   ? x * 3 + y
                                   : band == 1 ? repeated[x]
                                   : band == 2 ? (state >> 16)
                                               : x / 4 * 5 + y * 7;
      fixture.samples.push_back(static_cast<std::uint16_t>(sample & 0xFF));
    }
  }
  return EncodeWithLibpng(fixture);
}

}  // namespace

// A refining trial keeps its data only where its stream is smaller, so it never writes more than
// the trial whose stream it refines; from one filter on every row it finds a mix that is smaller.
TEST(ImageDataTrials, ARefiningTrialNeverWritesMoreThanTheStreamItRefines) {
  const TRowFilters all{rfNone, rfSub, rfUp, rfAverage, rfPaeth};
  TEncoding refine = Encoding(TDeflater::Libdeflate, 12);
  refine.TakesBestFilters = true;
  refine.RefineRounds = 2;
  struct Case {
    const char* name;
    TEncoding first;
    bool mustShrink;
  };
  const Case kCases[] = {
      {"none", Encoding(TDeflater::Libdeflate, 12, 0, 8, {rfNone}), true},
      {"sub", Encoding(TDeflater::Libdeflate, 12, 0, 8, {rfSub}), true},
      {"up", Encoding(TDeflater::Libdeflate, 12, 0, 8, {rfUp}), true},
      {"least sum", Encoding(TDeflater::Libdeflate, 12, 0, 8, all, true), false},
      {"zlib 9, paeth", Encoding(TDeflater::Zlib, 9, 0, 8, {rfPaeth}), false},
  };
  for (int interlace : {0, 1}) {
    // Interlaced, each pass's rows start again against a zero row.
    const Bytes file = BandedFile(interlace);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << ", interlace " << interlace);
      const std::size_t alone = ImageDataBytes(Written(file, {c.first}));
      const Bytes refined = Written(file, {c.first, refine});
      EXPECT_LE(ImageDataBytes(refined), alone);
      if (c.mustShrink && interlace == 0) {
        EXPECT_LT(ImageDataBytes(refined), alone);
      }
      const OracleImage got = DecodeWithLibpng(refined);
      ASSERT_TRUE(got.ok) << got.error;
      EXPECT_EQ(got.samples, DecodeWithLibpng(file).samples);
    }
  }
}

// The trials after a refining one deflate its data: Zopfli on the best's place, smaller than the
// refining trial's libdeflate, then writes the refined rows' filters, not the None of the first trial.
TEST(ImageDataTrials, TrialsAfterARefiningOneTakeItsData) {
  const Bytes input = BandedFile();
  const TEncoding first = Encoding(TDeflater::Libdeflate, 12, 0, 8, {rfNone});
  TEncoding refine = Encoding(TDeflater::Libdeflate, 12);
  refine.TakesBestFilters = true;
  refine.RefineRounds = 1;
  TEncoding after = Encoding(TDeflater::Zopfli, 15);
  after.TakesBestFilters = true;
  auto rowFilters = [](const Bytes& file) { return RowFilterTypes(file, 48 * 4 + 1); };
  const Bytes refined = Written(input, {first, refine});
  const std::vector<int> refinedFilters = rowFilters(refined);
  ASSERT_NE(refinedFilters, std::vector<int>(64, rfNone)) << "the refining trial should have won";
  const Bytes written = Written(input, {first, refine, after});
  ASSERT_LT(ImageDataBytes(written), ImageDataBytes(refined)) << "Zopfli's stream should be the one written";
  EXPECT_EQ(rowFilters(written), refinedFilters);
  const OracleImage got = DecodeWithLibpng(written);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.samples, DecodeWithLibpng(input).samples);
}
