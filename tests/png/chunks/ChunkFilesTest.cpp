// Whole files: palette, transparency, text, time and unknown chunks survive reading and writing
// back, and gamma applies only to what is read after the gAMA chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "png/PngImage.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes ReadSuiteFile(const std::string& name) { return ReadFile(PngSuiteFolder() / name); }

// The datastream rebuilt from its chunks, leaving out chunks of one type.
Bytes Without(const Bytes& file, const std::string& droppedType) {
  PngBuilder builder;
  builder.Signature();
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type != droppedType) builder.Chunk(chunk.type.c_str(), chunk.data);
  }
  return builder.Bytes();
}

// Every chunk but the image data, which the writer re-encodes and may split differently.
std::vector<ParsedChunk> ChunksBesideImageData(const Bytes& file) {
  std::vector<ParsedChunk> kept;
  for (ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type != "IDAT") kept.push_back(std::move(chunk));
  }
  return kept;
}

// Chunk types in order with each run of IDAT chunks counted once.
std::vector<std::string> TypeSequence(const Bytes& file) {
  std::vector<std::string> types;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT" && !types.empty() && types.back() == "IDAT") continue;
    types.push_back(chunk.type);
  }
  return types;
}

Bytes ReadAndWrite(const Bytes& file, TPNGObject& image) {
  TMemoryStream input(file);
  image.ReadPng(input);
  TMemoryStream output;
  image.WritePng(output);
  return output.Bytes();
}

void ExpectSameColourTable(const TPNGObject& first, const TPNGObject& second) {
  const auto* palette = first.ChunkList.FirstOfClass<TChunkPLTE>();
  ASSERT_NE(palette, nullptr);
  const RGBQUAD* a = first.Header().DibInfo.bmiColors;
  const RGBQUAD* b = second.Header().DibInfo.bmiColors;
  for (std::int32_t i = 0; i < palette->EntryCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].rgbRed, b[i].rgbRed);
    EXPECT_EQ(a[i].rgbGreen, b[i].rgbGreen);
    EXPECT_EQ(a[i].rgbBlue, b[i].rgbBlue);
  }
}

// Keyword with its separator and method byte, then the inflated text.
Bytes InflatedZtxt(const Bytes& data) {
  const auto zero = std::find(data.begin(), data.end(), 0);
  if (data.end() - zero < 2) {
    ADD_FAILURE() << "zTXt without separator and method";
    return data;
  }
  Bytes result(data.begin(), zero + 2);
  const Bytes text = Unzlib(Bytes(zero + 2, data.end()));
  result.insert(result.end(), text.begin(), text.end());
  return result;
}

void CheckRoundTrip(const Bytes& file, bool paletteBytesExact) {
  TPNGObject image;
  const Bytes written = ReadAndWrite(file, image);
  EXPECT_EQ(TypeSequence(written), TypeSequence(file));
  const std::vector<ParsedChunk> before = ChunksBesideImageData(file);
  const std::vector<ParsedChunk> after = ChunksBesideImageData(written);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string& type = before[i].type;
    SCOPED_TRACE(type);
    EXPECT_TRUE(after[i].crcMatches);
    if (type == "IHDR" || (type == "PLTE" && !paletteBytesExact)) continue;
    if (type == "zTXt") {
      Bytes want = InflatedZtxt(before[i].data);
      // An empty text leaves the method byte last; the writer gives such a text a single space.
      if (want.back() == 0) want.push_back(' ');
      EXPECT_EQ(InflatedZtxt(after[i].data), want);
    } else if (type == "tRNS" && before[0].data.at(8) == 2 && before[0].data.at(9) == 0) {
      // 2-bit grey is written at 4 bits, sample s as 5 s (15 / 3): the key follows its samples.
      ASSERT_EQ(before[i].data.size(), 2u);
      ASSERT_LE(before[i].data[1], 3);
      EXPECT_EQ(after[i].data, (Bytes{0, static_cast<std::uint8_t>(5 * before[i].data[1])}));
    } else {
      EXPECT_EQ(after[i].data, before[i].data);
    }
  }
  // Whatever the gamma, the written palette reads back as the same colours.
  if (image.ChunkList.FirstOfClass<TChunkPLTE>() != nullptr) {
    TPNGObject again;
    TMemoryStream stream(written);
    again.ReadPng(stream);
    ExpectSameColourTable(image, again);
  }
}

// As found and, with a gAMA chunk, without it: identity tables give the palette back byte for byte.
void CheckRoundTrips(const Bytes& file) {
  const std::vector<std::string> types = TypeSequence(file);
  {
    SCOPED_TRACE("as found");
    CheckRoundTrip(file, /*paletteBytesExact=*/types[1] != "gAMA");
  }
  if (std::find(types.begin(), types.end(), "gAMA") != types.end()) {
    SCOPED_TRACE("without gAMA");
    CheckRoundTrip(Without(file, "gAMA"), /*paletteBytesExact=*/true);
  }
}

TEST(ChunkFiles, GeneratedChunksSurviveReadingAndWriting) {
  const std::vector<std::filesystem::path> files = GeneratedCorpusFiles();
  ASSERT_FALSE(files.empty());
  std::vector<std::string> typesSeen;
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = ReadFile(path);
    CheckRoundTrips(file);
    for (const std::string& type : TypeSequence(file)) typesSeen.push_back(type);
  }
  // Every kind of chunk the corpus is there for took part.
  for (const char* type : {"PLTE", "tRNS", "gAMA", "tEXt", "zTXt", "tIME", "bfPl", "afPl", "afId"}) {
    EXPECT_NE(std::find(typesSeen.begin(), typesSeen.end(), type), typesSeen.end()) << type;
  }
}

PNGSUITE_TEST(ChunkFiles, PngSuiteChunksSurviveReadingAndWriting) {
  const char* const kFiles[] = {
      "tm3n3p02.png",  // palette and tRNS, no gAMA
      "tbbn3p08.png", "tbwn3p08.png", "tp1n3p08.png",  // palette, tRNS, bKGD
      "basi3p02.png",                                  // interlaced palette with sBIT
      "ch1n3p04.png",                                  // hIST after PLTE
      "tbrn2c08.png", "tbgn2c16.png", "tbbn0g04.png", "tbwn0g16.png",  // key colours
      "ct1n0g04.png", "ctzn0g04.png", "cm7n0g04.png",                  // tEXt, zTXt, tIME
  };
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const Bytes file = ReadSuiteFile(name);
    ASSERT_FALSE(file.empty());
    {
      SCOPED_TRACE("as found");
      CheckRoundTrip(file, /*paletteBytesExact=*/TypeSequence(file)[1] != "gAMA");
    }
    {
      SCOPED_TRACE("without gAMA");  // identity tables: the palette comes back byte for byte
      CheckRoundTrip(Without(file, "gAMA"), /*paletteBytesExact=*/true);
    }
  }
}

PNGSUITE_TEST(ChunkFiles, PngSuiteKeyColoursAndTexts) {
  struct Case {
    const char* name;
    TColor key;  // red in bits 0-7
  };
  // From the files' tRNS payloads (00ff00ff00ff, 000f, ffff): the low byte of each sample, a 4-bit
  // gray sample unscaled.
  const Case kCases[] = {{"tbrn2c08.png", 0xFFFFFF}, {"tbbn0g04.png", 0x0F0F0F}, {"tbwn0g16.png", 0xFFFFFF}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    TMemoryStream stream(ReadSuiteFile(c.name));
    image.ReadPng(stream);
    auto* trns = image.ChunkList.FirstOfClass<TChunktRNS>();
    ASSERT_NE(trns, nullptr);
    EXPECT_TRUE(trns->HasKeyColor);
    EXPECT_EQ(trns->KeyColor(), c.key);
  }

  TPNGObject texts;
  TMemoryStream stream(ReadSuiteFile("ctzn0g04.png"));
  texts.ReadPng(stream);
  auto* first = texts.ChunkList.FirstOfClass<TChunkzTXt>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Keyword, "Copyright");
  EXPECT_EQ(first->Text, "Copyright Willem van Schaik, Singapore 1995-96");
}

// Key colours against libpng's reading of the same tRNS: the low byte of each sample, a sample of
// fewer than 8 bits unscaled. A palette's tRNS is a key colour when exactly one entry is not opaque,
// and then names the first fully transparent entry's colour. Texts and time as libpng reads them.
TEST(ChunkFiles, GeneratedKeyColoursTextsAndTimes) {
  int keys = 0, texts = 0, times = 0;
  for (const std::filesystem::path& path : GeneratedCorpusFiles()) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = ReadFile(path);
    const OracleImage want = DecodeWithLibpng(file);
    ASSERT_TRUE(want.ok) << want.error;
    TPNGObject image;
    TMemoryStream stream(file);
    image.ReadPng(stream);

    auto* trns = image.ChunkList.FirstOfClass<TChunktRNS>();
    ASSERT_EQ(trns != nullptr, want.hasKeyColour || !want.paletteAlpha.empty());
    if (want.hasKeyColour) {
      ++keys;
      EXPECT_TRUE(trns->HasKeyColor);
      const int red = (want.colorType == 0 ? want.keyGrey : want.keyRed) & 0xFF;
      const int green = (want.colorType == 0 ? want.keyGrey : want.keyGreen) & 0xFF;
      const int blue = (want.colorType == 0 ? want.keyGrey : want.keyBlue) & 0xFF;
      EXPECT_EQ(trns->KeyColor(), static_cast<TColor>(red | green << 8 | blue << 16));
    } else if (!want.paletteAlpha.empty()) {
      ++keys;
      const auto notOpaque = std::count_if(want.paletteAlpha.begin(), want.paletteAlpha.end(),
                                           [](std::uint8_t alpha) { return alpha != 255; });
      EXPECT_EQ(trns->HasKeyColor, notOpaque == 1);
      const auto transparent = std::find(want.paletteAlpha.begin(), want.paletteAlpha.end(), 0);
      TColor colour = 0;
      if (transparent != want.paletteAlpha.end()) {
        const std::size_t entry = static_cast<std::size_t>(transparent - want.paletteAlpha.begin());
        colour = static_cast<TColor>(want.palette[3 * entry] | want.palette[3 * entry + 1] << 8 |
                                     want.palette[3 * entry + 2] << 16);
      }
      if (!want.hasGamma) {
        EXPECT_EQ(trns->KeyColor(), colour);
      }
    }

    std::vector<OracleImage::Text> got;
    for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
      if (auto* text = dynamic_cast<const TChunktEXt*>(image.ChunkList.ItemAt(i))) {
        got.push_back({std::string(text->ChunkType()), text->Keyword, text->Text});
      }
    }
    ASSERT_EQ(got.size(), want.texts.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ++texts;
      // libpng reports an empty text as tEXt whatever chunk held it.
      if (!want.texts[i].text.empty()) {
        EXPECT_EQ(got[i].type, want.texts[i].type);
      }
      EXPECT_EQ(got[i].keyword, want.texts[i].keyword);
      EXPECT_EQ(got[i].text, want.texts[i].text);
    }

    auto* time = image.ChunkList.FirstOfClass<TChunktIME>();
    ASSERT_EQ(time != nullptr, want.hasTime);
    if (want.hasTime) {
      ++times;
      EXPECT_EQ(time->Year, want.year);
      EXPECT_EQ(time->Month, want.month);
      EXPECT_EQ(time->Day, want.day);
      EXPECT_EQ(time->Hour, want.hour);
      EXPECT_EQ(time->Minute, want.minute);
      EXPECT_EQ(time->Second, want.second);
    }
  }
  EXPECT_GT(keys, 0);
  EXPECT_GT(texts, 0);
  EXPECT_GT(times, 0);
}

TEST(ChunkFiles, GammaAfterPaletteCorrectsOnlyTheImageData) {
  // An RGB image with a suggested palette; gamma 1.0 maps 1, 64, 128 to 21, 136, 186.
  const Bytes kPalette = {1, 64, 128};
  const Bytes kRow = {0, /*pixel=*/1, 64, 128};
  const Bytes kGamma = {0x00, 0x01, 0x86, 0xA0};
  struct Case {
    const char* name;
    bool gammaFirst;
    RGBQUAD wantEntry;
  };
  const Case kCases[] = {
      {"gAMA after PLTE", false, RGBQUAD{/*blue=*/128, /*green=*/64, /*red=*/1, 0}},
      {"gAMA before PLTE", true, RGBQUAD{/*blue=*/186, /*green=*/136, /*red=*/21, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PngBuilder builder;
    builder.Signature().Ihdr(1, 1, 8, 2);
    if (c.gammaFirst) builder.Chunk("gAMA", kGamma);
    builder.Chunk("PLTE", kPalette);
    if (!c.gammaFirst) builder.Chunk("gAMA", kGamma);
    builder.Idat(Zlib(kRow)).Iend();
    TPNGObject image;
    TMemoryStream stream(builder.Bytes());
    image.ReadPng(stream);
    const RGBQUAD& entry = image.Header().DibInfo.bmiColors[0];
    EXPECT_EQ(entry.rgbRed, c.wantEntry.rgbRed);
    EXPECT_EQ(entry.rgbGreen, c.wantEntry.rgbGreen);
    EXPECT_EQ(entry.rgbBlue, c.wantEntry.rgbBlue);
    const unsigned char* pixel = image.PixelRow(0);  // blue, green, red
    EXPECT_EQ(pixel[0], 186);
    EXPECT_EQ(pixel[1], 136);
    EXPECT_EQ(pixel[2], 21);
  }
}

}  // namespace
