// Every valid conformance image decodes to what libpng decodes, after the storage rules; the tool's
// output for every image with alpha decodes to the input with transparent colours black. The images
// are the corpus the build writes with libpng and, where it is present, the PngSuite.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "png/PngImage.h"
#include "png/codec/Adam7.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Paths = std::vector<std::filesystem::path>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Paths WithAlphaOnly(Paths files) {
  std::erase_if(files, [](const std::filesystem::path& path) {
    const OracleImage decoded = DecodeWithLibpng(ReadFile(path));
    return decoded.colorType != 4 && decoded.colorType != 6;
  });
  return files;
}

// The colour-plane cell of pixel x in a row of the given bits per pixel.
int Cell(const unsigned char* row, int x, int bitCount) {
  switch (bitCount) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15;
    default: return row[x];
  }
}

// Compares our storage with libpng's samples under the storage rules: 16-bit samples by their
// high byte, 2-bit grey as index 5 s, colour samples through the image's GammaLUT.
void ExpectStorageMatches(const TPNGObject& image, const OracleImage& want) {
  const TChunkIHDR& header = image.Header();
  const int bitCount = header.DibInfo.bmiHeader.biBitCount;
  const std::uint8_t* gamma = image.GammaLUT;
  for (std::uint32_t y = 0; y < want.height; ++y) {
    const unsigned char* color = image.PixelRow(static_cast<std::int32_t>(y));
    const unsigned char* alpha = image.AlphaRow(static_cast<std::int32_t>(y));
    const std::uint8_t* samples = want.Row(y);
    for (std::uint32_t x = 0; x < want.width; ++x) {
      const std::uint8_t* s = samples + x * want.channels;
      switch (want.colorType) {
        case 0:
        case 3: {
          const int expected = (want.colorType == 0 && want.bitDepth == 2) ? 5 * s[0] : s[0];
          ASSERT_EQ(Cell(color, static_cast<int>(x), bitCount), expected) << "pixel " << x << "," << y;
          break;
        }
        case 4:
          ASSERT_EQ(color[x], s[0]) << "pixel " << x << "," << y;
          ASSERT_EQ(alpha[x], s[1]) << "alpha " << x << "," << y;
          break;
        case 2:
        case 6:
          ASSERT_EQ(color[3 * x], gamma[s[2]]) << "blue " << x << "," << y;
          ASSERT_EQ(color[3 * x + 1], gamma[s[1]]) << "green " << x << "," << y;
          ASSERT_EQ(color[3 * x + 2], gamma[s[0]]) << "red " << x << "," << y;
          if (want.colorType == 6) {
            ASSERT_EQ(alpha[x], s[3]) << "alpha " << x << "," << y;
          }
          break;
      }
    }
  }
  const RGBQUAD* table = header.DibInfo.bmiColors;
  if (want.colorType == 3) {
    for (std::size_t i = 0; i < want.palette.size() / 3; ++i) {
      ASSERT_EQ(table[i].rgbRed, gamma[want.palette[3 * i]]) << "palette entry " << i;
      ASSERT_EQ(table[i].rgbGreen, gamma[want.palette[3 * i + 1]]) << "palette entry " << i;
      ASSERT_EQ(table[i].rgbBlue, gamma[want.palette[3 * i + 2]]) << "palette entry " << i;
    }
  } else if (want.colorType == 0 || want.colorType == 4) {
    const int levels = 1 << bitCount;
    for (int i = 0; i < levels; ++i) {
      ASSERT_EQ(table[i].rgbRed, gamma[i * 255 / (levels - 1)]) << "grey ramp entry " << i;
    }
  }
}

void ExpectEachDecodesLikeLibpng(const Paths& files) {
  ASSERT_FALSE(files.empty()) << "no images to check";
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = ReadFile(path);
    const OracleImage want = DecodeWithLibpng(file);
    ASSERT_TRUE(want.ok) << want.error;
    TPNGObject image;
    TMemoryStream stream(file);
    ASSERT_NO_THROW(image.ReadPng(stream));
    ASSERT_EQ(static_cast<std::uint32_t>(image.Width()), want.width);
    ASSERT_EQ(static_cast<std::uint32_t>(image.Height()), want.height);
    ExpectStorageMatches(image, want);
  }
}

TEST(GeneratedCorpus, EveryImageDecodesLikeLibpng) {
  const Paths files = GeneratedCorpusFiles();
  ExpectEachDecodesLikeLibpng(files);
  // The corpus holds what it claims: each legal colour type and bit depth, interlaced and not, and
  // image data split over IDAT chunks with an empty one between others.
  std::set<std::tuple<int, int, int>> formats;
  int emptyIdatsInside = 0;
  for (const std::filesystem::path& path : files) {
    const Bytes file = ReadFile(path);
    const OracleImage image = DecodeWithLibpng(file);
    formats.insert({image.colorType, image.bitDepth, image.interlace});
    const std::vector<ParsedChunk> chunks = ParseChunks(file);
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
      const bool between = chunks[i - 1].type == "IDAT" && chunks[i + 1].type == "IDAT";
      if (chunks[i].type == "IDAT" && chunks[i].data.empty() && between) ++emptyIdatsInside;
    }
  }
  EXPECT_EQ(formats.size(), 15u * 2u);
  EXPECT_GT(emptyIdatsInside, 0);
}

PNGSUITE_TEST(PngSuite, EveryValidImageDecodesLikeLibpng) { ExpectEachDecodesLikeLibpng(PngSuiteFiles()); }

// Filter types of every row of a written datastream, pass by pass.
std::vector<int> RowFilterTypes(const Bytes& file) {
  Bytes compressed;
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IHDR") {
      width = static_cast<std::uint32_t>(chunk.data[0] << 24 | chunk.data[1] << 16 | chunk.data[2] << 8 | chunk.data[3]);
      height = static_cast<std::uint32_t>(chunk.data[4] << 24 | chunk.data[5] << 16 | chunk.data[6] << 8 | chunk.data[7]);
      bitDepth = chunk.data[8];
      colorType = chunk.data[9];
      interlace = chunk.data[12];
    }
    if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  }
  const Bytes raw = Unzlib(compressed);
  std::vector<int> types;
  std::size_t offset = 0;
  auto walk = [&](std::int32_t passWidth, std::int32_t rows) {
    const std::size_t rowBytes = static_cast<std::size_t>(PackedRowBytes(passWidth, colorType, bitDepth));
    if (rowBytes == 0) return;
    for (std::int32_t r = 0; r < rows && offset < raw.size(); ++r) {
      types.push_back(raw[offset]);
      offset += rowBytes + 1;
    }
  };
  if (interlace == 0) {
    walk(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  } else {
    for (int pass = 0; pass < kAdam7Passes; ++pass) {
      const std::int32_t h = static_cast<std::int32_t>(height);
      const std::int32_t rows = h > PassRowStart[pass] ? (h - PassRowStart[pass] + PassRowStep[pass] - 1) / PassRowStep[pass] : 0;
      walk(PassWidth(pass, static_cast<std::int32_t>(width)), rows);
    }
  }
  EXPECT_EQ(offset, raw.size()) << "image data size";
  return types;
}

// Runs the tool on each image with every filter, or with the filters taking turns from one image to
// the next; returns how many transparent pixels with a colour it had to blacken.
int ExpectToolKeepsPixelsAndBlackensTransparentOnes(const Paths& files, bool everyFilter) {
  EXPECT_FALSE(files.empty()) << "no images with alpha to check";
  int blackened = 0;
  TempFolder folder;
  int turn = 0;
  for (const std::filesystem::path& path : files) {
    const std::string input = path.string();
    const std::string name = path.filename().string();
    const OracleImage source = DecodeWithLibpng(ReadFile(input));
    // The expected samples go through the stored form: GammaLUT on reading, InverseGammaLUT on writing.
    TPNGObject stored;
    stored.LoadFile(input);
    const int firstFilter = everyFilter ? 1 : 1 + turn++ % 5;
    for (int filter = firstFilter; filter <= (everyFilter ? 5 : firstFilter); ++filter) {
      SCOPED_TRACE(name + " filter " + std::to_string(filter));
      const std::string output = folder.Path("out.png");
      const ProcessResult run =
          RunProcess(PNGBLACK_TOOL_PATH, {input + "|" + std::to_string(filter) + "|9|" + output + "|"});
      EXPECT_EQ(run.exitStatus, 0) << run.standardError;
      const Bytes written = ReadFile(output);
      const OracleImage got = DecodeWithLibpng(written);
      EXPECT_TRUE(got.ok) << got.error;
      if (!got.ok || got.width != source.width || got.height != source.height || got.channels != source.channels) {
        ADD_FAILURE() << "output is not an image of the input's size and channels";
        return blackened;
      }
      for (std::uint32_t y = 0; y < got.height; ++y) {
        for (std::uint32_t x = 0; x < got.width; ++x) {
          const std::uint8_t* in = source.Row(y) + x * source.channels;
          const std::uint8_t* out = got.Row(y) + x * got.channels;
          const int alphaIndex = source.channels - 1;
          const bool transparent = in[alphaIndex] == 0;
          bool hadColour = false;
          for (int c = 0; c < alphaIndex; ++c) {
            const int kept = source.colorType == 6 ? stored.InverseGammaLUT[stored.GammaLUT[in[c]]] : in[c];
            hadColour = hadColour || kept != 0;
            if (out[c] != (transparent ? 0 : kept)) {
              ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << " is " << int{out[c]};
              return blackened;
            }
          }
          if (out[alphaIndex] != in[alphaIndex]) {
            ADD_FAILURE() << "alpha " << x << "," << y << " is " << int{out[alphaIndex]};
            return blackened;
          }
          if (transparent && hadColour) ++blackened;
        }
      }
      for (int type : RowFilterTypes(written)) EXPECT_EQ(type, filter - 1);
      std::filesystem::remove(output);
    }
  }
  return blackened;
}

TEST(GeneratedCorpus, ToolOutputKeepsPixelsBlackensTransparentOnesAndUsesTheChosenFilter) {
  // Taking turns, each format and interlace meets every filter over its thirteen sizes. Alpha sits
  // mostly on 0 and the maximum, so a pass that blackens nothing fails here.
  const int blackened =
      ExpectToolKeepsPixelsAndBlackensTransparentOnes(WithAlphaOnly(GeneratedCorpusFiles()), /*everyFilter=*/false);
  EXPECT_GT(blackened, 0);
}

PNGSUITE_TEST(PngSuite, ToolOutputKeepsPixelsBlackensTransparentOnesAndUsesTheChosenFilter) {
  // Few PngSuite images have fully transparent pixels, so the count is not asked for here.
  static_cast<void>(ExpectToolKeepsPixelsAndBlackensTransparentOnes(WithAlphaOnly(PngSuiteFiles()), true));
}

}  // namespace
