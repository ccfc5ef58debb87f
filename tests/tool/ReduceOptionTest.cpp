// --reduce and the option word reduce: a smaller colour type or depth only where every pixel keeps its value.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/ApngRecipes.h"
#include "tests/support/ApngWriter.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngRgba16.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"
#include "tool/Driver.h"
#include "tool/ImageJob.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 64, kHeight = 32;

Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

void WriteFile(const std::string& path, const Bytes& bytes) { WriteTextFile(path, std::string(bytes.begin(), bytes.end())); }

// 64 x 32 RGBA of three greys and a hidden red: after blackening four RGBA values, which fit a palette.
Bytes FewGreysFile() {
  Bytes raw;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      if (x == y) {
        raw.insert(raw.end(), {255, 0, 0, 0});
        continue;
      }
      const std::uint8_t grey = static_cast<std::uint8_t>(60 * ((x + y) % 3));
      raw.insert(raw.end(), {grey, grey, grey, 255});
    }
  }
  return PngBuilder().Signature().Ihdr(kWidth, kHeight, 8, 6).Idat(Zlib(raw, 9)).Iend().Bytes();
}

// The pixels after blackening, by hand: red under alpha 0 becomes black.
std::vector<std::uint16_t> FewGreysBlackened() {
  std::vector<std::uint16_t> samples;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint16_t grey = static_cast<std::uint16_t>(x == y ? 0 : 60 * ((x + y) % 3) * 257);
      samples.insert(samples.end(), {grey, grey, grey, static_cast<std::uint16_t>(x == y ? 0 : 65535)});
    }
  }
  return samples;
}

// Over every generated image, in exact and default reading: the reduced output decodes to the same
// 16-bit RGBA value at every pixel as the unreduced one (the input blackened as the one-argument form
// does it), and is never the larger.
TEST(ReduceOption, EveryPixelKeepsItsBlackenedValueOverTheCorpus) {
  const std::vector<fs::path> corpus = GeneratedCorpusFiles();
  ASSERT_FALSE(corpus.empty());
  for (const bool exact : {false, true}) {
    int reducedCount = 0;
    for (const fs::path& file : corpus) {
      SCOPED_TRACE(file.filename().string() + (exact ? ", exact" : ""));
      const Bytes input = ReadFile(file.string());
      TJobSettings settings;
      settings.exactSamples = exact;
      settings.filterNumber = 5;
      settings.levelNumber = 9;
      settings.blackenPaletteEntries = true;
      Bytes plain;
      const TJobOutcome plainOutcome = RunImageJob(settings, TJobFiles{.inputBytes = &input, .outputBytes = &plain});
      settings.reduce = true;
      Bytes reduced;
      const TJobOutcome reducedOutcome = RunImageJob(settings, TJobFiles{.inputBytes = &input, .outputBytes = &reduced});
      ASSERT_EQ(plainOutcome.status, reducedOutcome.status);
      if (plainOutcome.status == TJobStatus::NoAlpha) continue;
      EXPECT_LE(reduced.size(), plain.size());
      EXPECT_EQ(reducedOutcome.isReduced, reduced != plain);
      reducedCount += reducedOutcome.isReduced ? 1 : 0;
      const Rgba16Image want = DecodeRgba16WithLibpng(plain);
      const Rgba16Image got = DecodeRgba16WithLibpng(reduced);
      ASSERT_TRUE(want.ok && got.ok) << want.error << got.error;
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.height, want.height);
      EXPECT_EQ(got.samples, want.samples);
    }
    // Many corpus images have a smaller form that deflates smaller: the comparison above saw some.
    EXPECT_GE(reducedCount, 10) << (exact ? "exact" : "default");
  }
}

TEST(ReduceOption, BothFormsWriteTheSmallerFormWithTheSamePixels) {
  TempFolder folder;
  WriteFile(folder.Path("in.png"), FewGreysFile());
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case kCases[] = {
      {"--reduce -O0", {"--reduce", "-O0", "-o", "out.png", "in.png"}},
      {"--reduce -O1", {"--reduce", "-O1", "-o", "out.png", "in.png"}},
      {"word reduce", {"in.png|5|9|out.png|reduce|"}},
      {"words exact,reduce", {"in.png|5|9|out.png|exact,reduce|"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, c.arguments, "", folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");
    const Bytes output = ReadFile(folder.Path("out.png"));
    ASSERT_GT(output.size(), 26u);
    // At these levels RGBA of four values deflates larger than its palette form (from -O2 on, the
    // brute rows make the RGBA form the smaller one).
    EXPECT_NE(output[25], 6) << "colour type";
    const Rgba16Image got = DecodeRgba16WithLibpng(output);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.samples, FewGreysBlackened());
    fs::remove(folder.Path("out.png"));
  }
}

// 64 x 64 RGBA of a grey ramp across, 64 greys, and a hidden red on the diagonal: 65 values after
// blackening. A palette needs half the raw bytes of grey + alpha, but its PLTE and tRNS are more
// than the ramp deflates to as grey + alpha.
Bytes GreyRampFile() {
  Bytes raw;
  for (std::uint32_t y = 0; y < 64; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint8_t grey = static_cast<std::uint8_t>(4 * x);
      if (x == y) {
        raw.insert(raw.end(), {255, 0, 0, 0});
      } else {
        raw.insert(raw.end(), {grey, grey, grey, 255});
      }
    }
  }
  return PngBuilder().Signature().Ihdr(64, 64, 8, 6).Idat(Zlib(raw, 9)).Iend().Bytes();
}

// The conventional form encodes the other of the palette and the plain form too and writes the
// smaller, here grey + alpha; the one-argument form's word encodes the form of fewer raw bytes
// alone, here the palette, as it always has. Both keep every pixel, by libpng.
TEST(ReduceOption, TheConventionalFormAlsoEncodesTheFormOfMoreRawBytes) {
  TempFolder folder;
  const Bytes input = GreyRampFile();
  WriteFile(folder.Path("in.png"), input);
  const Rgba16Image original = DecodeRgba16WithLibpng(input);
  ASSERT_TRUE(original.ok) << original.error;
  std::vector<std::uint16_t> want = original.samples;
  for (std::size_t pixel = 0; pixel < want.size() / 4; ++pixel) {
    if (want[4 * pixel + 3] == 0) std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(4 * pixel), 3, 0);
  }
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::uint8_t colorType;
  };
  const Case kCases[] = {
      {"--reduce", {"--reduce", "-O1", "-o", "out.png", "in.png"}, 4},
      {"-O2 --reduce", {"--reduce", "-o", "out.png", "in.png"}, 4},
      {"word reduce", {"in.png|2|9|out.png|exact,reduce|"}, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, c.arguments, "", folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    const Bytes output = ReadFile(folder.Path("out.png"));
    ASSERT_GT(output.size(), 26u);
    EXPECT_EQ(output[25], c.colorType) << "colour type";
    const Rgba16Image got = DecodeRgba16WithLibpng(output);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.samples, want);
    fs::remove(folder.Path("out.png"));
  }
}

// Over every generated image, filtered by Paeth (whose bytes the order of a palette changes): the
// palette orders of the conventional form keep every pixel of the reduced output without them and
// never make it larger; some make it smaller. With the image data of a palette input kept where
// smaller (as the conventional form does), a reordered copy never makes such a file larger either.
TEST(ReduceOption, PaletteOrdersKeepEveryPixelAndNeverGrowTheFile) {
  const std::vector<fs::path> corpus = GeneratedCorpusFiles();
  ASSERT_FALSE(corpus.empty());
  int smallerCount = 0;
  for (const fs::path& file : corpus) {
    SCOPED_TRACE(file.filename().string());
    const Bytes input = ReadFile(file.string());
    TJobSettings settings;
    settings.exactSamples = true;
    settings.filterNumber = 5;
    settings.levelNumber = 9;
    settings.blackenPaletteEntries = true;
    settings.keepsImageData = true;
    settings.reduce = true;
    settings.reduceBothForms = true;
    Bytes unordered;
    const TJobOutcome unorderedOutcome =
        RunImageJob(settings, TJobFiles{.inputBytes = &input, .outputBytes = &unordered});
    if (unorderedOutcome.status == TJobStatus::NoAlpha) continue;
    settings.paletteOrders = {TPaletteOrder::FirstSeen, TPaletteOrder::Luminance, TPaletteOrder::Frequency,
                              TPaletteOrder::Neighbours};
    Bytes ordered;
    static_cast<void>(RunImageJob(settings, TJobFiles{.inputBytes = &input, .outputBytes = &ordered}));
    EXPECT_LE(ordered.size(), unordered.size());
    smallerCount += ordered.size() < unordered.size() ? 1 : 0;
    const Rgba16Image want = DecodeRgba16WithLibpng(unordered);
    const Rgba16Image got = DecodeRgba16WithLibpng(ordered);
    ASSERT_TRUE(want.ok && got.ok) << want.error << got.error;
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_EQ(got.samples, want.samples);
  }
  EXPECT_GT(smallerCount, 0);
}

// 64 x 64 palette image of a noisy diagonal ramp over 64 entries, entry 0 transparent, the other 63
// in a shuffled order: filtered rows of its indices are noise, rows of the ramp's own order are not.
struct ShuffledRamp {
  Bytes file;
  std::vector<std::uint8_t> entryOfStep;  // ramp step -> palette index
};

ShuffledRamp ShuffledRampFile() {
  ShuffledRamp ramp;
  ramp.entryOfStep.resize(64);
  for (std::uint32_t k = 0; k < 64; ++k) ramp.entryOfStep[k] = static_cast<std::uint8_t>(k);
  std::uint32_t seed = 12345;
  for (std::uint32_t k = 63; k > 1; --k) {
    seed = seed * 1103515245u + 12345u;
    std::swap(ramp.entryOfStep[k], ramp.entryOfStep[1 + (seed >> 16) % k]);
  }
  Bytes palette(3 * 64);
  for (std::uint32_t k = 0; k < 64; ++k) {
    const std::uint8_t entry = ramp.entryOfStep[k];
    if (k == 0) continue;  // transparent black
    palette[3 * entry] = static_cast<std::uint8_t>(4 * k);
    palette[3 * entry + 1] = static_cast<std::uint8_t>(255 - 4 * k);
    palette[3 * entry + 2] = 100;
  }
  Bytes raw;
  for (std::uint32_t y = 0; y < 64; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint32_t noise = ((x * 7919u) ^ (y * 104729u)) >> 3 & 1u;
      raw.push_back(ramp.entryOfStep[std::min<std::uint32_t>(63, (x + y) / 2 + noise)]);
    }
  }
  ramp.file =
      PngBuilder().Signature().Ihdr(64, 64, 8, 3).Chunk("PLTE", palette).Chunk("tRNS", {0}).Idat(Zlib(raw, 9)).Iend().Bytes();
  return ramp;
}

// The conventional form's --reduce gives a palette input whose entries are shuffled the entries
// in another order, every pixel kept, in fewer bytes than without it; without it every index stays.
TEST(ReduceOption, TheConventionalFormGivesAShuffledPaletteAnotherOrder) {
  TempFolder folder;
  const ShuffledRamp ramp = ShuffledRampFile();
  WriteFile(folder.Path("in.png"), ramp.file);
  const OracleImage input = DecodeWithLibpng(ramp.file);
  ASSERT_TRUE(input.ok) << input.error;
  const Rgba16Image inputPixels = DecodeRgba16WithLibpng(ramp.file);
  ASSERT_TRUE(inputPixels.ok) << inputPixels.error;
  auto run = [&](const std::vector<std::string>& arguments, const char* output) {
    const ProcessResult result = RunProcess(PNGBLACK_TOOL_PATH, arguments, "", folder.Path());
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return ReadFile(folder.Path(output));
  };
  // At -O3 the orders are ranked by cheaper trials first.
  for (const std::string level : {"-O1", "-O3"}) {
    SCOPED_TRACE(level);
    const Bytes plain = run({level, "-o", "plain.png", "in.png"}, "plain.png");
    const Bytes reduced = run({level, "--reduce", "-o", "reduced.png", "in.png"}, "reduced.png");
    EXPECT_LT(reduced.size(), plain.size());
    const OracleImage reordered = DecodeWithLibpng(reduced);
    ASSERT_TRUE(reordered.ok) << reordered.error;
    EXPECT_EQ(reordered.colorType, 3);
    EXPECT_NE(reordered.samples, input.samples);
    EXPECT_EQ(reordered.paletteAlpha, Bytes{0});
    const OracleImage kept = DecodeWithLibpng(plain);
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.palette, input.palette);
    EXPECT_EQ(kept.samples, input.samples);
    for (const Bytes* output : {&plain, &reduced}) {
      const Rgba16Image got = DecodeRgba16WithLibpng(*output);
      ASSERT_TRUE(got.ok) << got.error;
      EXPECT_EQ(got.samples, inputPixels.samples);
    }
  }
}

// Without reduce a palette input keeps its palette and every index, palette orders named or not.
TEST(ReduceOption, PaletteInputKeepsItsIndicesWithoutReduce) {
  int paletteFiles = 0;
  for (const fs::path& file : GeneratedCorpusFiles()) {
    const Bytes input = ReadFile(file.string());
    const OracleImage before = DecodeWithLibpng(input);
    if (!before.ok || before.colorType != 3) continue;
    SCOPED_TRACE(file.filename().string());
    TJobSettings settings;
    settings.exactSamples = true;
    settings.filterNumber = 5;
    settings.levelNumber = 9;
    settings.blackenPaletteEntries = true;
    settings.reduceBothForms = true;
    settings.paletteOrders = {TPaletteOrder::FirstSeen, TPaletteOrder::Luminance, TPaletteOrder::Frequency,
                              TPaletteOrder::Neighbours};
    Bytes output;
    const TJobOutcome outcome = RunImageJob(settings, TJobFiles{.inputBytes = &input, .outputBytes = &output});
    if (outcome.status == TJobStatus::NoAlpha) continue;
    ++paletteFiles;
    const OracleImage after = DecodeWithLibpng(output);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.colorType, 3);
    EXPECT_EQ(after.bitDepth, before.bitDepth);
    EXPECT_EQ(after.palette.size(), before.palette.size());
    EXPECT_EQ(after.paletteAlpha, before.paletteAlpha);
    EXPECT_EQ(after.samples, before.samples);
  }
  EXPECT_GT(paletteFiles, 0);
}

// 4 x 2 palette of 8 bits, entry 1 transparent, entry 3 unused: --reduce drops it and goes to 2 bits; the default
// reductions leave a palette image's form, and so each index, as it is.
Bytes PaletteWithUnusedEntryFile() {
  const Bytes raw = {0, 0, 1, 2, 0, 0, 2, 1, 0, 2};
  return PngBuilder()
      .Signature()
      .Ihdr(4, 2, 8, 3)
      .Chunk("PLTE", {200, 10, 10, 10, 200, 10, 10, 10, 200, 7, 7, 7})
      .Chunk("tRNS", {255, 0})
      .Idat(Zlib(raw, 9))
      .Iend()
      .Bytes();
}

// From -O1 on the conventional form reduces a still image that is no palette unless --no-reduce,
// a filter or a level says otherwise; a palette image and an animation keep their form but with
// --reduce. Every pixel stays, by libpng (a still's) and by its frames' colour type (an animation's).
TEST(ReduceOption, TheDefaultLevelsReduceStillsThatAreNoPalettes) {
  TempFolder folder;
  const Bytes ramp = GreyRampFile();
  const Bytes palette = PaletteWithUnusedEntryFile();
  const Bytes sprite = MakeAnimation(SpriteRecipes()[1]);
  ASSERT_EQ(sprite[25], 6);
  WriteFile(folder.Path("ramp.png"), ramp);
  WriteFile(folder.Path("palette.png"), palette);
  WriteFile(folder.Path("sprite.png"), sprite);
  struct Case {
    std::vector<std::string> options;
    const char* input;
    std::uint8_t colorType, bitDepth;
  };
  const Case kCases[] = {
      {{}, "ramp.png", 4, 8},
      {{"-O1"}, "ramp.png", 4, 8},
      {{"-O4"}, "ramp.png", 4, 8},
      {{"-O0"}, "ramp.png", 6, 8},
      {{"--no-reduce"}, "ramp.png", 6, 8},
      {{"-f", "paeth"}, "ramp.png", 6, 8},
      {{"-l", "9"}, "ramp.png", 6, 8},
      {{"-O0", "--reduce"}, "ramp.png", 4, 8},
      {{}, "palette.png", 3, 8},
      {{"--reduce"}, "palette.png", 3, 2},
      {{}, "sprite.png", 6, 8},
      {{"--reduce"}, "sprite.png", 3, 2},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> arguments = c.options;
    std::string name = c.input;
    for (const std::string& option : c.options) name += " " + option;
    SCOPED_TRACE(name);
    arguments.insert(arguments.end(), {"--force", "-o", "out.png", c.input});
    const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, arguments, "", folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    const Bytes output = ReadFile(folder.Path("out.png"));
    ASSERT_GT(output.size(), 26u);
    EXPECT_EQ(output[25], c.colorType) << "colour type";
    EXPECT_EQ(output[24], c.bitDepth) << "bit depth";
    if (std::string(c.input) != "sprite.png") {
      const Rgba16Image before = DecodeRgba16WithLibpng(ReadFile(folder.Path(c.input)));
      const Rgba16Image after = DecodeRgba16WithLibpng(output);
      ASSERT_TRUE(before.ok && after.ok) << before.error << after.error;
      std::vector<std::uint16_t> want = before.samples;
      for (std::size_t pixel = 0; pixel < want.size() / 4; ++pixel) {
        if (want[4 * pixel + 3] == 0) std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(4 * pixel), 3, 0);
      }
      EXPECT_EQ(after.samples, want);
    }
    fs::remove(folder.Path("out.png"));
  }
}

TEST(ReduceOption, TheWordIsNotNamedAmongTheKnownOptions) {
  TJobSettings settings;
  EXPECT_TRUE(ApplyOptions("reduce", ToolOptions(), settings).empty());
  EXPECT_TRUE(settings.reduce);
  EXPECT_EQ(ApplyOptions("reduce=1", ToolOptions(), settings),
            std::vector<std::string>{
                "pngblack: option \"reduce=1\" not understood, ignored; known options: exact, threads=N"});
}

}  // namespace
