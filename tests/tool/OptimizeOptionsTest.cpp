// The option words filter=adaptive and optimize=N of the options field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngWriter.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"
#include "tool/Driver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps the PNG bytes as they are. A file that cannot be opened gives an empty vector,
// not an error.
Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A trial passes with either flag set. An image without trials passes too, as for
// "filter=adaptive" alone, so the caller checks the number of trials separately.
bool AllTrialsAdaptive(const TPNGObject& image) {
  for (const TEncoding& trial : image.EncodingTrials) {
    if (!trial.IsAdaptive && !trial.TakesBestFilters) return false;
  }
  return true;
}

}  // namespace

TEST(OptimizeOptions, WordsSetTheEncodingAndBadValuesAreNamed) {
  // The complaint names the options it always named.
  auto complaint = [](const char* word) {
    // The word is quoted whole, with its value: "optimize=5" is named as such and not just as
    // "optimize".
    return "pngblack: option \"" + std::string(word) + "\" not understood, ignored; known options: exact, threads=N";
  };
  struct Case {
    const char* field;
    bool isAdaptive;
    std::size_t trials;  // as many as the level's list, 0 for none
    std::vector<std::string> complaints;
  };
  // The expected counts come from the same function that lists a level's trials, so the table
  // below stays right when a level gains or loses some.
  const std::size_t level2 = OptimizationTrials(2, std::nullopt, std::nullopt).size();
  const std::size_t level4 = OptimizationTrials(4, std::nullopt, std::nullopt).size();
  const std::size_t level2Adaptive =
      OptimizationTrials(2, TFilterChoice{TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth}, true}, std::nullopt)
          .size();
  // "optimize=0" is accepted but yields no trials, so only the empty complaint list tells it from
  // a rejected word. A rejected word leaves the image non-adaptive and without trials.
  const Case kCases[] = {
      {"filter=adaptive", true, 0, {}},
      {"optimize=0", false, 0, {}},
      {"optimize=2", false, level2, {}},
      {"optimize=4", false, level4, {}},
      {"optimize=2 filter=adaptive", true, level2Adaptive, {}},  // either order keeps to adaptive
      {"filter=adaptive,optimize=2", true, level2Adaptive, {}},
      {"optimize=5", false, 0, {complaint("optimize=5")}},
      {"optimize=", false, 0, {complaint("optimize=")}},
      {"optimize=-1", false, 0, {complaint("optimize=-1")}},
      {"optimize", false, 0, {complaint("optimize")}},
      {"filter=paeth", false, 0, {complaint("filter=paeth")}},  // numbered filters have their field
      {"filter", false, 0, {complaint("filter")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    // A new image for each case, so that no flag or trial set by an earlier field carries over.
    TPNGObject image;
    EXPECT_EQ(ApplyOptions(c.field, ToolOptions(), image), c.complaints);
    EXPECT_EQ(image.AdaptiveFilter, c.isAdaptive);
    EXPECT_EQ(image.EncodingTrials.size(), c.trials);
    if (c.isAdaptive) {
      EXPECT_EQ(image.RowFilters, (TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth}));
      EXPECT_TRUE(AllTrialsAdaptive(image));
    }
  }
}

// The expected pixels are built beside the fixture's samples and not taken from the tool, so every
// option set is held to the same independent result.
TEST(OptimizeOptions, TheToolWritesTheBlackenedPixelsAtEveryLevelAndWithAdaptive) {
  LibpngFixture fixture;
  fixture.width = 37;
  fixture.height = 23;
  fixture.colorType = 6;
  Bytes want;
  for (std::uint32_t y = 0; y < fixture.height; ++y) {
    for (std::uint32_t x = 0; x < fixture.width; ++x) {
      // Alpha is 0 on every third diagonal and otherwise 40 to 220, so no other pixel is
      // transparent by accident. At x=1, y=2 the samples 7, 22, 2, 0 become four zeros in want; at
      // x=2, y=2 the samples 14, 22, 4, 50 stay.
      const std::uint16_t alpha = (x + y) % 3 == 0 ? 0 : static_cast<std::uint16_t>(40 + x * 5);
      const std::uint16_t rgb[3] = {static_cast<std::uint16_t>(x * 7), static_cast<std::uint16_t>(y * 11),
                                    static_cast<std::uint16_t>((x * y) & 0xFF)};
      for (std::uint16_t v : rgb) {
        fixture.samples.push_back(v);
        want.push_back(alpha == 0 ? 0 : static_cast<std::uint8_t>(v));
      }
      fixture.samples.push_back(alpha);
      want.push_back(static_cast<std::uint8_t>(alpha));
    }
  }
  TempFolder folder;
  const std::string input = folder.Path("in.png");
  const Bytes file = EncodeWithLibpng(fixture);
  WriteTextFile(input, std::string(file.begin(), file.end()));
  for (const char* options : {"filter=adaptive", "optimize=1", "optimize=2", "optimize=3", "optimize=4",
                              "optimize=3 filter=adaptive exact"}) {
    SCOPED_TRACE(options);
    const std::string output = folder.Path("out.png");
    // The whole job is one argument with its fields divided by '|'; the option words are the
    // fifth.
    const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, {input + "|5|9|" + output + "|" + options + "|"});
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    // A word that is not understood is complained about and ignored, so the pixels alone could be
    // right without it; the silence shows that each word was taken.
    EXPECT_EQ(run.standardError, "");
    const OracleImage got = DecodeWithLibpng(ReadFile(output));
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.samples, want);
    // Without this, a run that wrote nothing could pass on the file left by the run before.
    std::filesystem::remove(output);
  }
}
