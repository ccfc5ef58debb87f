// Verification of written bytes: every valid write passes, every damage after writing is named.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "png/WrittenImageCheck.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Read(TPNGObject& image, const Bytes& file) {
  TMemoryStream stream(file);
  image.ReadPng(stream);
}

void ReadFile(TPNGObject& image, const std::filesystem::path& path) {
  TFileStream stream(path.string(), TFileMode::fmOpenRead);
  image.ReadPng(stream);
}

Bytes Write(TPNGObject& image) {
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

// The message VerifyWrittenImage raises with EPngVerifyFailed; empty when it passes. Any other
// error fails the test.
std::string VerifyMessage(const TPNGObject& image, const Bytes& bytes) {
  try {
    VerifyWrittenImage(image, bytes);
  } catch (const EPngVerifyFailed& error) {
    return error.Message();
  }
  return "";
}

TEST(VerifyWrittenImage, PassesForEveryConformanceImageWritten) {
  for (const std::filesystem::path& path : GeneratedCorpusFiles()) {
    for (const bool isExact : {false, true}) {
      SCOPED_TRACE(path.filename().string() + (isExact ? " exact" : ""));
      TPNGObject image;
      image.ExactSamples = isExact;
      ReadFile(image, path);
      const Bytes written = Write(image);
      EXPECT_EQ(VerifyMessage(image, written), "");
    }
  }
}

// What the tool does before writing: transparent pixels blackened, a few pixels set, other
// filters, level, interlacing, and the trials of an optimisation level.
TEST(VerifyWrittenImage, PassesAfterToolLikeChanges) {
  const char* kFiles[] = {"c6d8n-9x2.png",      "c6d16i-13x3.png",        "c4d8i-7x33.png",
                          "c0d2n-13x3.png",     "c3d2i-5x13.png",         "c0d16n-33x5.png",
                          "key-grey-2.png",     "palette-alpha-full.png", "gamma-100000-c6d8.png",
                          "gamma-220000-c3d8.png", "gamma-100000-c2d16.png", "texts-and-time.png",
                          "unknown-chunks-rgba.png", "split-idat-palette-2.png"};
  for (const char* name : kFiles) {
    for (const bool isExact : {false, true}) {
      SCOPED_TRACE(std::string(name) + (isExact ? " exact" : ""));
      TPNGObject image;
      image.ExactSamples = isExact;
      ReadFile(image, GeneratedCorpusFile(name));
      const TChunkIHDR& header = image.Header();
      for (std::int32_t y = 0; y < image.Height(); ++y) {
        const unsigned char* alpha = image.AlphaRow(y);
        for (std::int32_t x = 0; alpha != nullptr && x < image.Width(); ++x) {
          if (alpha[x] == 0) image.SetPixelColor(x, y, 0);
        }
      }
      if (!header.IsPaletted) image.SetPixelColor(0, 0, 0x123456);
      image.RowFilters = TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth};
      image.AdaptiveFilter = true;
      image.DeflateLevel = 9;
      image.InterlaceMode = image.InterlaceMode == 0 ? 1 : 0;
      EXPECT_EQ(VerifyMessage(image, Write(image)), "");
      image.EncodingTrials = OptimizationTrials(2, std::nullopt, std::nullopt);
      EXPECT_EQ(VerifyMessage(image, Write(image)), "");
    }
  }
}

// The file rebuilt from its chunks, each with a correct CRC.
Bytes Rebuild(const std::vector<ParsedChunk>& chunks) {
  PngBuilder builder;
  builder.Signature();
  for (const ParsedChunk& chunk : chunks) builder.Chunk(chunk.type.c_str(), chunk.data);
  return builder.Bytes();
}

std::vector<ParsedChunk>::iterator Find(std::vector<ParsedChunk>& chunks, const std::string& type) {
  const auto found = std::find_if(chunks.begin(), chunks.end(), [&](const ParsedChunk& c) { return c.type == type; });
  EXPECT_NE(found, chunks.end()) << type;
  return found;
}

// Flips bits of one byte of the unfiltered image data in a written file whose zlib stream is one
// stored block in one IDAT chunk; the Adler-32 and the CRC are repaired, so only the pixels differ.
Bytes WithImageByteChanged(const Bytes& file, std::size_t rawIndex) {
  std::vector<ParsedChunk> chunks = ParseChunks(file);
  std::vector<std::uint8_t>& stream = Find(chunks, "IDAT")->data;
  Bytes raw = Unzlib(stream);

  const auto at = std::search(stream.begin(), stream.end(), raw.begin(), raw.end());
  EXPECT_NE(at, stream.end()) << "the image data is not one stored block";
  raw[rawIndex] ^= 0x40;
  at[static_cast<std::ptrdiff_t>(rawIndex)] ^= 0x40;
  const uLong adler = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()));
  for (int i = 0; i < 4; ++i) stream[stream.size() - 4 + i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
  return Rebuild(chunks);
}

// A 5 x 4 image of colour type colorType at depth, with a text, an unknown ancillary chunk before
// the image data and a time after it; rows of filter None, samples i * 7 + 1.
Bytes DamageFixture(std::uint8_t colorType, std::uint8_t depth) {
  const int rowBytes = (5 * ChannelsOf(colorType) * depth + 7) / 8;
  Bytes rows;
  for (int y = 0; y < 4; ++y) {
    rows.push_back(0);
    for (int i = 0; i < rowBytes; ++i) rows.push_back(static_cast<std::uint8_t>((y * rowBytes + i) * 7 + 1));
  }
  PngBuilder builder;
  builder.Signature().Ihdr(5, 4, depth, colorType);
  if (colorType == 3) builder.Chunk("PLTE", Bytes(3 * 256, 9)).Chunk("tRNS", {0, 128});
  builder.Chunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'H', 'i'}).Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 0});
  builder.Idat(Zlib(rows)).Chunk("tIME", {0x07, 0xD0, 6, 1, 12, 30, 45}).Iend();
  return builder.Bytes();
}

// The image read from fixture and written as the damage tests need it: stored, filter None.
Bytes WriteStored(TPNGObject& image, const Bytes& fixture, bool isExact) {
  image.ExactSamples = isExact;
  Read(image, fixture);
  image.DeflateLevel = 0;
  image.RowFilters = TRowFilters{rfNone};
  return Write(image);
}

TEST(VerifyWrittenImage, NamesTheFirstDamageAfterWriting) {
  struct Case {
    const char* name;
    std::uint8_t colorType, depth;
    bool isExact;
    Bytes (*damage)(const Bytes& written);
    const char* want;
  };
  const Case kCases[] = {
      // RGBA 8: pixel (x, y), sample c at y * 21 + 1 + 4 x + c of the unfiltered data.
      {"red of pixel (3, 2)", 6, 8, false, [](const Bytes& w) { return WithImageByteChanged(w, 2 * 21 + 1 + 12); },
       "The written image differs at pixel (3, 2)"},
      {"alpha of pixel (4, 1)", 6, 8, false,
       [](const Bytes& w) { return WithImageByteChanged(w, 1 * 21 + 1 + 16 + 3); },
       "The written alpha differs at pixel (4, 1)"},
      // RGB 16 exact: pixel (x, y), sample c, low byte at y * 31 + 1 + 6 x + 2 c + 1.
      {"low byte of pixel (2, 3)", 2, 16, true,
       [](const Bytes& w) { return WithImageByteChanged(w, 3 * 31 + 1 + 12 + 2 + 1); },
       "The written low bytes of 16-bit samples differ at pixel (2, 3)"},
      // Grey 1-bit: pixel x of row y is bit 7 - x of byte y * 2 + 1; 0x40 flips pixel 1.
      {"grey bit of pixel (1, 0)", 0, 1, false, [](const Bytes& w) { return WithImageByteChanged(w, 1); },
       "The written image differs at pixel (1, 0)"},
      {"tEXt dropped", 6, 8, false,
       [](const Bytes& w) {
         std::vector<ParsedChunk> chunks = ParseChunks(w);
         chunks.erase(Find(chunks, "tEXt"));
         return Rebuild(chunks);
       },
       "The written file lacks the tEXt chunk"},
      {"tEXt and pHYs swapped", 6, 8, false,
       [](const Bytes& w) {
         std::vector<ParsedChunk> chunks = ParseChunks(w);
         std::iter_swap(Find(chunks, "tEXt"), Find(chunks, "pHYs"));
         return Rebuild(chunks);
       },
       "The written file holds the pHYs chunk where the tEXt chunk belongs"},
      {"palette entry 1 changed", 3, 8, false,
       [](const Bytes& w) {
         std::vector<ParsedChunk> chunks = ParseChunks(w);
         Find(chunks, "PLTE")->data[4] ^= 1;
         return Rebuild(chunks);
       },
       "The written PLTE chunk differs from the image's"},
      {"pHYs payload changed", 0, 1, true,
       [](const Bytes& w) {
         std::vector<ParsedChunk> chunks = ParseChunks(w);
         Find(chunks, "pHYs")->data[8] = 1;
         return Rebuild(chunks);
       },
       "The written pHYs chunk differs from the image's"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    const Bytes written = WriteStored(image, DamageFixture(c.colorType, c.depth), c.isExact);
    ASSERT_EQ(VerifyMessage(image, written), "");
    EXPECT_EQ(VerifyMessage(image, c.damage(written)), c.want);
  }
}

}  // namespace
