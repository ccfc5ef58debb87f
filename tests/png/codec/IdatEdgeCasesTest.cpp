// Image data at its edges: odd IDAT splits, damaged or short data, refused formats, empty images, gamma.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChunkLoad.h"
#include "tests/support/PngBuilder.h"

namespace {

// A 4 x 3 RGB image at 8 bits in unfiltered rows: pixel (x, y) is red 16 x + y, green 100 + y,
// blue 200 + x.
Bytes SmallRgbRows() {
  Bytes rows;
  for (int y = 0; y < 3; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 4; ++x) {
      rows.insert(rows.end(), {std::uint8_t(16 * x + y), std::uint8_t(100 + y), std::uint8_t(200 + x)});
    }
  }
  return rows;
}

// The storage of SmallRgbRows under identity gamma: blue, green, red per pixel.
void ExpectSmallRgb(const TPNGObject& image) {
  for (int y = 0; y < 3; ++y) {
    SCOPED_TRACE(testing::Message() << "row " << y);
    Bytes want;
    for (int x = 0; x < 4; ++x) {
      want.push_back(std::uint8_t(200 + x));
      want.push_back(std::uint8_t(100 + y));
      want.push_back(std::uint8_t(16 * x + y));
    }
    const std::uint8_t* row = image.PixelRow(y);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Bytes(row, row + 12), want);
  }
}

PngBuilder SmallRgbStart() {
  PngBuilder file;
  file.Signature().Ihdr(4, 3, 8, 2);
  return file;
}

// An image of only a header of the given format, then a new IDAT chunk to call Load on.
TChunkIDAT& HeaderThenIdat(TPNGObject& image, int width, int height, int bitDepth, int colorType) {
  image.ResetChunks();
  LoadChunk(image, "IHDR", HeaderPayload(width, height, bitDepth, colorType));
  auto idat = std::make_unique<TChunkIDAT>(&image);
  TChunkIDAT& chunk = *idat;
  image.ChunkList.Append(idat.release());
  return chunk;
}

// What an IDAT chunk's Load reads of the chunk: its data and its CRC, then the bytes of following.
Bytes DataAndCrcThen(const Bytes& data, const Bytes& following) {
  Bytes stream = PngBuilder().Chunk("IDAT", data).Bytes();
  stream.erase(stream.begin(), stream.begin() + 8);  // the length and type fields are read already
  stream.insert(stream.end(), following.begin(), following.end());
  return stream;
}

// The class name of the error that reading raises; empty when the file loads.
std::string ReadError(const Bytes& file) {
  TPNGObject image;
  TMemoryStream in(file);
  try {
    image.ReadPng(in);
  } catch (const Exception& error) {
    return error.ClassName();
  }
  return "";
}

std::vector<std::string> ChunkTypes(const TPNGObject& image) {
  std::vector<std::string> types;
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    types.emplace_back(ChunkTypeText(image.ChunkList.ItemAt(i)->TypeCode()));
  }
  return types;
}

Bytes InflatedImageData(const Bytes& file) {
  Bytes stream;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  }
  return Unzlib(stream);
}

// The gAMA payload of gamma 1.0.
const Bytes kGammaOne = {0x00, 0x01, 0x86, 0xA0};

}  // namespace

TEST(IdatEdgeCases, DataSplitIntoTinyAndEmptyChunksDecodesTheSame) {
  const Bytes zlib = Zlib(SmallRgbRows());
  PngBuilder oneChunk = SmallRgbStart();
  oneChunk.Idat(zlib).Iend();
  PngBuilder byteChunks = SmallRgbStart();
  byteChunks.Idat(zlib, 1).Iend();
  // An empty chunk first, and one after every data byte.
  PngBuilder withEmpty = SmallRgbStart();
  withEmpty.Chunk("IDAT", {});
  for (std::uint8_t byte : zlib) withEmpty.Chunk("IDAT", {byte}).Chunk("IDAT", {});
  withEmpty.Iend();

  for (const PngBuilder* file : {&oneChunk, &byteChunks, &withEmpty}) {
    SCOPED_TRACE(testing::Message() << file->Size() << " bytes");
    TPNGObject image;
    TMemoryStream in(file->Bytes());
    image.ReadPng(in);
    ExpectSmallRgb(image);
    EXPECT_EQ(ChunkTypes(image), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  }
}

TEST(IdatEdgeCases, CorruptDeflateDataRaisesZlibDataError) {
  // Stored blocks at level 0: byte 2 is the header of the one final block; 0x07 makes its type the reserved 3.
  Bytes zlib = Zlib(SmallRgbRows(), 0);
  PatchByte(zlib, 2, 0x01, 0x07);
  PngBuilder file = SmallRgbStart();
  file.Idat(zlib).Iend();
  TPNGObject image;
  TMemoryStream in(file.Bytes());
  try {
    image.ReadPng(in);
    ADD_FAILURE() << "no error";
  } catch (const EPNGZLIBError& error) {
    const std::string suffix = "\r\n Description: data error (-3)";
    const std::string& message = error.Message();
    ASSERT_GE(message.size(), suffix.size());
    EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix);
  }
}

TEST(IdatEdgeCases, DamagedOrShortImageDataIsReported) {
  const Bytes rows = SmallRgbRows();
  const Bytes zlib = Zlib(rows);
  const Bytes firstPart(zlib.begin(), zlib.begin() + static_cast<std::ptrdiff_t>(zlib.size() / 2));
  const Bytes secondPart(zlib.begin() + static_cast<std::ptrdiff_t>(zlib.size() / 2), zlib.end());
  const Bytes lastRowMissing = Zlib(Bytes(rows.begin(), rows.end() - 13));
  const Bytes lastRowCut = Zlib(Bytes(rows.begin(), rows.end() - 2));

  PngBuilder firstCrcBad = SmallRgbStart();
  firstCrcBad.ChunkWithCrc("IDAT", firstPart, ChunkCrc("IDAT", firstPart) ^ 0x80u).Chunk("IDAT", secondPart).Iend();
  PngBuilder lastCrcBad = SmallRgbStart();
  lastCrcBad.Chunk("IDAT", firstPart).ChunkWithCrc("IDAT", secondPart, ChunkCrc("IDAT", secondPart) ^ 1u).Iend();
  PngBuilder dataCutShort = SmallRgbStart();
  dataCutShort.Chunk("IDAT", firstPart).Iend();
  PngBuilder zlibEndsARowEarly = SmallRgbStart();
  zlibEndsARowEarly.Idat(lastRowMissing).Iend();
  PngBuilder zlibEndsInsideARow = SmallRgbStart();
  zlibEndsInsideARow.Idat(lastRowCut).Iend();
  PngBuilder zlibEndsEarlyCrcBad = SmallRgbStart();
  zlibEndsEarlyCrcBad.ChunkWithCrc("IDAT", lastRowMissing, ChunkCrc("IDAT", lastRowMissing) ^ 1u).Iend();
  PngBuilder zlibEndsBeforeMoreIdat = SmallRgbStart();
  zlibEndsBeforeMoreIdat.Idat(lastRowMissing).Chunk("IDAT", {0x00, 0x00}).Iend();
  PngBuilder whole = SmallRgbStart();
  whole.Idat(zlib).Iend();
  const Bytes cutInsideIdat(whole.Bytes().begin(), whole.Bytes().begin() + 33 + 8 + 5);
  const Bytes cutBeforeCrc(whole.Bytes().begin(),
                           whole.Bytes().begin() + 33 + 8 + static_cast<std::ptrdiff_t>(zlib.size()));

  struct Case {
    const char* name;
    Bytes file;
    std::string wantError;
  };
  const Case kCases[] = {
      {"intact", whole.Bytes(), ""},
      {"crc of a middle chunk", firstCrcBad.Bytes(), "EPngInvalidCRC"},
      {"crc of the last chunk", lastCrcBad.Bytes(), "EPngInvalidCRC"},
      {"IEND while rows are missing", dataCutShort.Bytes(), "EPNGMissingMultipleIDAT"},
      {"zlib stream ends a row early", zlibEndsARowEarly.Bytes(), "EPNGMissingMultipleIDAT"},
      {"zlib stream ends inside the last row", zlibEndsInsideARow.Bytes(), "EPNGMissingMultipleIDAT"},
      {"zlib stream ends early in a damaged chunk", zlibEndsEarlyCrcBad.Bytes(), "EPngInvalidCRC"},
      {"zlib stream ends early, more IDAT follows", zlibEndsBeforeMoreIdat.Bytes(), "EPNGMissingMultipleIDAT"},
      {"file cut inside IDAT data", cutInsideIdat, "EPngInvalidCRC"},
      {"file cut before the last CRC", cutBeforeCrc, "EPngInvalidCRC"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadError(c.file), c.wantError);
  }
}

TEST(IdatEdgeCases, TrailingIdatHoldingOnlyTheStreamEndIsLeftAndSkipped) {
  const Bytes zlib = Zlib(SmallRgbRows());
  const Bytes body(zlib.begin(), zlib.end() - 4);
  const Bytes checksum(zlib.end() - 4, zlib.end());  // the zlib stream's Adler-32 trailer

  PngBuilder file = SmallRgbStart();
  file.Chunk("IDAT", body).Chunk("IDAT", checksum).Iend();
  TPNGObject image;
  TMemoryStream in(file.Bytes());
  image.ReadPng(in);
  ExpectSmallRgb(image);
  EXPECT_EQ(ChunkTypes(image), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

  // Loaded alone, the chunk stops just after its own CRC, at the trailing chunk's length field.
  TPNGObject direct;
  TChunkIDAT& chunk = HeaderThenIdat(direct, 4, 3, 8, 2);
  TMemoryStream from(DataAndCrcThen(body, PngBuilder().Chunk("IDAT", checksum).Iend().Bytes()));
  EXPECT_TRUE(chunk.Load(from, Code("IDAT"), static_cast<std::uint32_t>(body.size())));
  EXPECT_EQ(from.Position(), static_cast<std::int64_t>(body.size() + 4));
  ExpectSmallRgb(direct);
}

TEST(IdatEdgeCases, UnreadRestOfALongChunkIsReadAndCountedInItsCrc) {
  // The zlib stream is followed, in the same chunk, by more bytes than one read block leaves.
  Bytes payload = Zlib(SmallRgbRows());
  payload.resize(70000, 0x5A);
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "last byte damaged" : "intact");
    Bytes stream = DataAndCrcThen(payload, PngBuilder().Iend().Bytes());
    if (damaged) PatchByte(stream, payload.size() - 1, 0x5A, 0x5B);

    TPNGObject image;
    TChunkIDAT& chunk = HeaderThenIdat(image, 4, 3, 8, 2);
    TMemoryStream from(stream);
    if (damaged) {
      EXPECT_THROW(chunk.Load(from, Code("IDAT"), static_cast<std::uint32_t>(payload.size())), EPngInvalidCRC);
    } else {
      EXPECT_TRUE(chunk.Load(from, Code("IDAT"), static_cast<std::uint32_t>(payload.size())));
      EXPECT_EQ(from.Position(), static_cast<std::int64_t>(payload.size() + 4));
      ExpectSmallRgb(image);
    }
  }
}

TEST(IdatEdgeCases, FormatsWithoutARowRoutineAreRefusedBeforeTheImageData) {
  struct Case {
    int colorType, bitDepth;
  };
  const Case kCases[] = {{6, 4}, {2, 1}, {4, 2}, {4, 4}, {0, 3}, {5, 8}, {1, 8}, {7, 8}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "colour type " << c.colorType << " depth " << c.bitDepth);
    TPNGObject image;
    TChunkIDAT& chunk = HeaderThenIdat(image, 2, 2, c.bitDepth, c.colorType);
    const Bytes data = Zlib(Bytes(16, 0));
    TMemoryStream from(DataAndCrcThen(data, PngBuilder().Iend().Bytes()));
    EXPECT_THROW(chunk.Load(from, Code("IDAT"), static_cast<std::uint32_t>(data.size())), EPngInvalidIHDR);
    EXPECT_EQ(from.Position(), 0);

    // Saving writes the signature and the header, then refuses.
    TMemoryStream out;
    image.ChunkList.Append(std::make_unique<TChunkIEND>(&image).release());
    EXPECT_THROW(image.WritePng(out), EPngInvalidIHDR);
    EXPECT_EQ(out.Size(), 8 + 25);
  }
}

TEST(IdatEdgeCases, ZeroWidthOrHeightLoadsAndSavesWithoutStorage) {
  struct Case {
    std::uint32_t width, height;
    int interlace;
    Bytes rows;  // the image data, unfiltered, as read and as written
  };
  const Case kCases[] = {
      {0, 3, 0, {0, 0, 0}},  // a filter-type byte alone per row
      {0, 3, 1, {}},         // every Adam7 pass is empty
      {4, 0, 0, {}},
      {4, 0, 1, {}},
      {0, 0, 0, {}},
  };
  for (int colorType : {6, 0}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "colour type " << colorType << ", " << c.width << "x" << c.height
                                      << ", interlace " << c.interlace);
      PngBuilder file;
      file.Signature()
          .Ihdr(c.width, c.height, colorType == 6 ? 8 : 1, colorType, c.interlace)
          .Idat(Zlib(c.rows))
          .Iend();
      TPNGObject image;
      TMemoryStream in(file.Bytes());
      ASSERT_NO_THROW(image.ReadPng(in));
      EXPECT_EQ(ChunkTypes(image), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

      TMemoryStream out;
      ASSERT_NO_THROW(image.WritePng(out));
      EXPECT_EQ(InflatedImageData(out.Bytes()), c.rows);
      EXPECT_EQ(ReadError(out.Bytes()), "");
    }
  }
}

TEST(IdatEdgeCases, SixteenBitSamplesKeepTheirFirstByte) {
  // One RGBA pixel and one gray + alpha pixel; the second byte of every sample differs.
  PngBuilder rgba;
  rgba.Signature().Ihdr(1, 1, 16, 6).Idat(Zlib({0, 0x12, 0xFF, 0x34, 0x01, 0x56, 0x80, 0x78, 0x7F})).Iend();
  TPNGObject image;
  TMemoryStream in(rgba.Bytes());
  image.ReadPng(in);
  EXPECT_EQ(Bytes(image.PixelRow(0), image.PixelRow(0) + 3), (Bytes{0x56, 0x34, 0x12}));
  EXPECT_EQ(image.AlphaRow(0)[0], 0x78);

  PngBuilder grayAlpha;
  grayAlpha.Signature().Ihdr(1, 1, 16, 4).Idat(Zlib({0, 0x9A, 0x11, 0xBC, 0xEE})).Iend();
  TMemoryStream in2(grayAlpha.Bytes());
  image.ReadPng(in2);
  EXPECT_EQ(image.PixelRow(0)[0], 0x9A);
  EXPECT_EQ(image.AlphaRow(0)[0], 0xBC);
}

TEST(IdatEdgeCases, GammaCorrectsColourAndTheGrayRampButNeverAlpha) {
  // Gamma 1.0 on a 2.2 display maps 0, 1, 128 and 255 one-to-one to 0, 21, 186 and 255.
  const Bytes rgbaRows = {0, 1, 128, 255, 64, 255, 0, 1, 7};
  PngBuilder rgba;
  rgba.Signature().Ihdr(2, 1, 8, 6).Chunk("gAMA", kGammaOne).Idat(Zlib(rgbaRows)).Iend();
  TPNGObject image;
  TMemoryStream in(rgba.Bytes());
  image.ReadPng(in);
  EXPECT_EQ(Bytes(image.PixelRow(0), image.PixelRow(0) + 6), (Bytes{255, 186, 21, 21, 0, 255}));
  EXPECT_EQ(Bytes(image.AlphaRow(0), image.AlphaRow(0) + 2), (Bytes{64, 7}));
  // Written back, the inverse table restores the file's samples.
  image.RowFilters = TRowFilters{rfNone};
  TMemoryStream out;
  image.WritePng(out);
  EXPECT_EQ(InflatedImageData(out.Bytes()), rgbaRows);

  // Gray cells stay raw; the ramp shows GammaLUT of each level.
  const Bytes grayRows = {0, 64, 200, 128, 3};
  PngBuilder gray;
  gray.Signature().Ihdr(2, 1, 8, 4).Chunk("gAMA", kGammaOne).Idat(Zlib(grayRows)).Iend();
  TMemoryStream in2(gray.Bytes());
  image.ReadPng(in2);
  EXPECT_EQ(Bytes(image.PixelRow(0), image.PixelRow(0) + 2), (Bytes{64, 128}));
  EXPECT_EQ(Bytes(image.AlphaRow(0), image.AlphaRow(0) + 2), (Bytes{200, 3}));
  const RGBQUAD* ramp = image.Header().DibInfo.bmiColors;
  struct Entry {
    int index, level;
  };
  for (const Entry& e : {Entry{1, 21}, Entry{2, 28}, Entry{64, 136}, Entry{128, 186}, Entry{192, 224},
                         Entry{254, 255}, Entry{255, 255}}) {
    SCOPED_TRACE(testing::Message() << "ramp entry " << e.index);
    EXPECT_EQ(ramp[e.index].rgbRed, e.level);
    EXPECT_EQ(ramp[e.index].rgbGreen, e.level);
    EXPECT_EQ(ramp[e.index].rgbBlue, e.level);
  }
  TMemoryStream out2;
  image.WritePng(out2);
  EXPECT_EQ(InflatedImageData(out2.Bytes()), grayRows);
}
