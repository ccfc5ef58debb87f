// Exact mode kept its promise: through the library alone, with the transparent-pixel pass, and
// through the tool's "exact" option, on images libpng made and on the conformance images.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/ExactPromise.h"
#include "tests/support/LibpngWriter.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"
#include "tool/TransparentPixels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

// Reads the file with exact samples, runs the pass when asked, and writes it with filter and level.
Bytes LibraryRoundTrip(const std::string& input, const std::string& output, TransparentPixels transparent,
                       int filterType, int level) {
  TPNGObject image;
  image.ExactSamples = true;
  image.LoadFile(input);
  if (transparent == TransparentPixels::Blackened) {
    EXPECT_EQ(BlackenTransparentPixels(image), TPassOutcome::Done);
  }
  image.RowFilters = TRowFilters{static_cast<TRowFilter>(filterType)};
  image.DeflateLevel = static_cast<std::uint8_t>(level);
  image.SaveFile(output);
  return ReadFile(output);
}

// Every way exact mode can be asked for, on one file; variant picks the filter and level.
void ExpectExactRoundTrips(const std::filesystem::path& file, int variant = 0) {
  SCOPED_TRACE(file.filename().string());
  TempFolder folder;
  const std::string input = file.string();
  const Bytes original = ReadFile(file);
  const int filterType = variant % 5;
  const int level = variant % 2 == 0 ? 9 : 0;
  const bool hasAlpha = original.size() > 25 && (original[25] == 4 || original[25] == 6);  // IHDR colour type
  {
    SCOPED_TRACE("library alone");
    ExpectExactPromise(original, LibraryRoundTrip(input, folder.Path("kept.png"), TransparentPixels::Kept,
                                                  filterType, level),
                       TransparentPixels::Kept);
  }
  if (hasAlpha) {
    SCOPED_TRACE("library and the transparent-pixel pass");
    ExpectExactPromise(original, LibraryRoundTrip(input, folder.Path("black.png"), TransparentPixels::Blackened,
                                                  filterType, level),
                       TransparentPixels::Blackened);
  }
  SCOPED_TRACE("tool");
  const std::string output = folder.Path("tool.png");
  const ProcessResult run = RunProcess(
      PNGBLACK_TOOL_PATH, {input + "|" + std::to_string(filterType + 1) + "|" + std::to_string(level) + "|" + output +
                           "|exact|"});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  if (hasAlpha) {
    ExpectExactPromise(original, ReadFile(output), TransparentPixels::Blackened);
  } else {
    EXPECT_NE(run.standardOutput.find("Not found alpha\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

struct Format {
  const char* name;
  int colorType, bitDepth, interlace;
  std::uint32_t gamma;  // gAMA x 100000; 0: none
  bool hasChromaticities;
};

// 13 x 11: every Adam7 pass is partial and sub-byte rows end inside a byte. Samples are scrambled;
// 16-bit ones get low bytes unlike their high ones. Every fourth pixel is fully transparent under a
// colour that is not black; at 16 bits some alphas are 0 in the high byte only (0x0001 to 0x00FF,
// barely visible, not transparent) and some in the low byte only.
LibpngFixture MakeFixture(const Format& format) {
  LibpngFixture fixture;
  fixture.width = 13;
  fixture.height = 11;
  fixture.colorType = format.colorType;
  fixture.bitDepth = format.bitDepth;
  fixture.interlace = format.interlace;
  fixture.gammaTimes100000 = format.gamma;
  fixture.hasChromaticities = format.hasChromaticities;
  const int channels = ChannelsOf(format.colorType);
  const bool hasAlpha = format.colorType == 4 || format.colorType == 6;
  const std::uint32_t entries = format.colorType == 3 ? (format.bitDepth == 8 ? 23u : 1u << format.bitDepth) : 0;
  const std::uint32_t mask =
      format.colorType == 3 ? 0 : (format.bitDepth == 16 ? 0xFFFFu : (1u << format.bitDepth) - 1);
  std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(format.colorType * 31 + format.bitDepth);
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (std::uint32_t y = 0; y < fixture.height; ++y) {
    for (std::uint32_t x = 0; x < fixture.width; ++x) {
      const std::uint32_t pixel = y * fixture.width + x;
      for (int c = 0; c < channels; ++c) {
        std::uint32_t sample = format.colorType == 3 ? next() % entries : next() & mask;
        if (hasAlpha && c == channels - 1) {
          if (pixel % 4 == 0) sample = 0;
          if (format.bitDepth == 16 && pixel % 4 == 1) sample = 1 + next() % 255;
          if (format.bitDepth == 16 && pixel % 4 == 2) sample = (1 + next() % 255) << 8;
        } else if (hasAlpha && pixel % 4 == 0 && sample == 0) {
          sample = 1;  // a transparent pixel's colour that the pass must change
        }
        fixture.samples.push_back(static_cast<std::uint16_t>(sample));
      }
    }
  }
  if (format.colorType == 3) {
    for (std::uint32_t i = 0; i < 3 * entries; ++i) fixture.palette.push_back(static_cast<std::uint8_t>(next()));
    fixture.paletteAlpha = {255, 0, 128, 255, 1};
    fixture.paletteAlpha.resize(std::min<std::size_t>(entries, fixture.paletteAlpha.size()));
  }
  return fixture;
}

const Format kFormats[] = {
    {"RGBA 8", 6, 8, 0, 0, false},
    {"RGBA 8, gAMA 1.0, cHRM, Adam7", 6, 8, 1, 100000, true},
    {"RGBA 8, gAMA 0.45455", 6, 8, 0, 45455, false},
    {"RGBA 16", 6, 16, 0, 0, false},
    {"RGBA 16, gAMA 1.0, cHRM, Adam7", 6, 16, 1, 100000, true},
    {"grey+alpha 8, gAMA 1.0", 4, 8, 0, 100000, false},
    {"grey+alpha 8, Adam7", 4, 8, 1, 0, false},
    {"grey+alpha 16, gAMA 0.45455", 4, 16, 0, 45455, false},
    {"grey+alpha 16, cHRM, Adam7", 4, 16, 1, 0, true},
    {"palette 8, tRNS, gAMA 1.0", 3, 8, 0, 100000, false},
    {"palette 8, tRNS, cHRM, Adam7", 3, 8, 1, 0, true},
    {"palette 2, tRNS", 3, 2, 0, 0, false},
    {"palette 4, tRNS, gAMA 1.0, Adam7", 3, 4, 1, 100000, false},
    {"grey 2, gAMA 1.0", 0, 2, 0, 100000, false},
    {"grey 2, cHRM, Adam7", 0, 2, 1, 0, true},
    {"grey 1, Adam7", 0, 1, 1, 0, false},
    {"grey 16, gAMA 1.0", 0, 16, 0, 100000, false},
    {"RGB 8, gAMA 1.0, cHRM", 2, 8, 0, 100000, true},
    {"RGB 16, Adam7", 2, 16, 1, 0, false},
};

TEST(ExactMode, KeepsEverySampleAndChunkOfEveryFormat) {
  TempFolder folder;
  int variant = 0;
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    LibpngFixture fixture = MakeFixture(format);
    // Text and time chunks ride along on some of them.
    if (variant % 3 == 0) {
      fixture.texts = {{"Title", "exact"}};
      fixture.compressedTexts = {{"Comment", std::string(300, 'z') + " compressed again"}};
      fixture.hasTime = true;
    }
    const std::string path = folder.Path(std::to_string(variant) + ".png");
    WriteFile(path, EncodeWithLibpng(fixture));
    ExpectExactRoundTrips(path, variant++);
  }
}

TEST(ExactMode, KeepsEveryGeneratedImage) {
  const std::vector<std::filesystem::path> files = GeneratedCorpusFiles();
  ASSERT_FALSE(files.empty());
  for (std::size_t i = 0; i < files.size(); ++i) ExpectExactRoundTrips(files[i], static_cast<int>(i));
}

PNGSUITE_TEST(ExactMode, KeepsEveryPngSuiteImage) {
  const std::vector<std::filesystem::path> files = PngSuiteFiles();
  ASSERT_FALSE(files.empty());
  for (std::size_t i = 0; i < files.size(); ++i) ExpectExactRoundTrips(files[i], static_cast<int>(i));
}

}  // namespace
