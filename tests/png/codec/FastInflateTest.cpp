// The fast inflater beside zlib: every file, sound or damaged, reads to the same image or the same
// error, and a chunk's Load stops at the same place.
#include "png/codec/FastInflate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "png/PngImage.h"
#include "tests/support/ChunkLoad.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/InflaterChoice.h"
#include "tests/support/PngBuilder.h"

namespace {

// All a read leaves behind: the error, the chunks kept and the planes, also after an error.
struct Outcome {
  std::string errorClass, message;
  std::vector<std::string> chunkTypes;
  Bytes color, alpha, low;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadThrough(bool fast, const Bytes& file, bool exactSamples) {
  const InflaterChoice choice(fast);
  Outcome outcome;
  TPNGObject image;
  image.ExactSamples = exactSamples;
  TMemoryStream in(file);
  try {
    image.ReadPng(in);
  } catch (const Exception& error) {
    outcome.errorClass = error.ClassName();
    outcome.message = error.Message();
  }
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    outcome.chunkTypes.emplace_back(image.ChunkList.ItemAt(i)->ChunkType());
  }
  if (!image.HasHeader()) return outcome;
  const TChunkIHDR& header = image.Header();
  const std::size_t pixels = std::size_t{header.Width} * header.Height;
  if (header.ColorPlane != nullptr) {
    outcome.color.assign(header.ColorPlane, header.ColorPlane + std::size_t(header.RowStride) * header.Height);
  }
  if (header.AlphaPlane != nullptr) outcome.alpha.assign(header.AlphaPlane, header.AlphaPlane + pixels);
  if (header.LowBytePlane != nullptr) {
    outcome.low.assign(header.LowBytePlane, header.LowBytePlane + pixels * header.LowBytesPerPixel);
  }
  return outcome;
}

void ExpectSameThroughBoth(const Bytes& file, bool exactSamples = false) {
  const Outcome viaZlib = ReadThrough(false, file, exactSamples);
  const Outcome viaFast = ReadThrough(true, file, exactSamples);
  EXPECT_EQ(viaFast.errorClass, viaZlib.errorClass);
  EXPECT_EQ(viaFast.message, viaZlib.message);
  EXPECT_EQ(viaFast.chunkTypes, viaZlib.chunkTypes);
  EXPECT_TRUE(viaFast.color == viaZlib.color && viaFast.alpha == viaZlib.alpha && viaFast.low == viaZlib.low)
      << "the planes differ";
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::uint32_t BigEndian32(const Bytes& bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}

// File offsets of the data bytes of every IDAT chunk.
std::vector<std::size_t> IdatDataOffsets(const Bytes& file) {
  std::vector<std::size_t> offsets;
  for (std::size_t start = 8; start + 12 <= file.size();) {
    const std::size_t length = BigEndian32(file, start);
    if (std::string(file.begin() + std::ptrdiff_t(start) + 4, file.begin() + std::ptrdiff_t(start) + 8) == "IDAT") {
      for (std::size_t i = 0; i < length; ++i) offsets.push_back(start + 8 + i);
    }
    start += 12 + length;
  }
  return offsets;
}

// The same file with the CRC of every whole chunk made right again.
Bytes WithCrcsRepaired(Bytes file) {
  for (std::size_t start = 8; start + 12 <= file.size();) {
    const std::size_t length = BigEndian32(file, start);
    if (start + 12 + length > file.size()) break;
    const std::string type(file.begin() + std::ptrdiff_t(start) + 4, file.begin() + std::ptrdiff_t(start) + 8);
    const Bytes data(file.begin() + std::ptrdiff_t(start) + 8, file.begin() + std::ptrdiff_t(start + 8 + length));
    const std::uint32_t crc = ChunkCrc(type.c_str(), data);
    for (int i = 0; i < 4; ++i) file[start + 8 + length + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
    start += 12 + length;
  }
  return file;
}

// A 5 x 4 RGBA image at 8 bits whose rows use every filter type.
Bytes SmallRows() {
  Bytes rows;
  for (int y = 0; y < 4; ++y) {
    rows.push_back(static_cast<std::uint8_t>(y % 5));
    for (int x = 0; x < 5 * 4; ++x) rows.push_back(static_cast<std::uint8_t>(37 * x + 11 * y));
  }
  return rows;
}

PngBuilder SmallStart() {
  PngBuilder file;
  file.Signature().Ihdr(5, 4, 8, 6);
  return file;
}

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(FastInflate, EveryConformanceImageReadsTheSameThroughBothInflaters) {
  if (!HasFastInflater()) GTEST_SKIP() << "built without the fast inflater";
  std::vector<std::filesystem::path> files = GeneratedCorpusFiles();
  ASSERT_FALSE(files.empty());
  // The PngSuite's broken files too, where it is present.
  if (!PngSuiteFolder().empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(PngSuiteFolder())) {
      if (entry.path().extension() == ".png") files.push_back(entry.path());
    }
  }
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = ReadFile(path);
    for (bool exact : {false, true}) ExpectSameThroughBoth(file, exact);
  }
}

TEST(FastInflate, EveryDamagedImageDataByteEndsTheSameThroughBothInflaters) {
  if (!HasFastInflater()) GTEST_SKIP() << "built without the fast inflater";
  // Damage at every byte of the IDAT run: the zlib header, the deflate data, the Adler-32; with the
  // CRCs repaired (the stream is the fault) and not; and the file cut there.
  std::vector<Bytes> bases = {ReadFile(GeneratedCorpusFile("c6d8n-9x2.png"))};
  const Bytes zlib = Zlib(SmallRows());
  bases.push_back(SmallStart().Idat(zlib, 7).Iend().Bytes());
  bases.push_back(SmallStart().Idat(Zlib(SmallRows(), 0)).Iend().Bytes());
  for (std::size_t b = 0; b < bases.size(); ++b) {
    const Bytes& base = bases[b];
    for (std::size_t offset : IdatDataOffsets(base)) {
      for (std::uint8_t flip : {0x01, 0x10, 0x80}) {
        SCOPED_TRACE(testing::Message() << "base " << b << " offset " << offset << " flip " << int{flip});
        Bytes damaged = base;
        damaged[offset] ^= flip;
        ExpectSameThroughBoth(damaged);
        ExpectSameThroughBoth(WithCrcsRepaired(damaged));
      }
      SCOPED_TRACE(testing::Message() << "base " << b << " cut at " << offset);
      ExpectSameThroughBoth(Bytes(base.begin(), base.begin() + std::ptrdiff_t(offset)));
    }
  }
}

TEST(FastInflate, OddStreamsEndTheSameThroughBothInflaters) {
  if (!HasFastInflater()) GTEST_SKIP() << "built without the fast inflater";
  const Bytes rows = SmallRows();
  const Bytes zlib = Zlib(rows);
  const Bytes body(zlib.begin(), zlib.end() - 4);
  const Bytes adler(zlib.end() - 4, zlib.end());
  Bytes wrongAdler = zlib;
  wrongAdler.back() ^= 1;
  // A header of the given first byte and flag bits, its check bits made right.
  auto header = [&](std::uint8_t cmf, std::uint8_t flags) {
    Bytes stream = zlib;
    stream[0] = cmf;
    stream[1] = static_cast<std::uint8_t>(flags + (31 - (cmf * 256 + flags) % 31) % 31);
    return stream;
  };
  const Bytes withDictionary = header(zlib[0], 0x20);
  const Bytes bigWindow = header(0x88, 0);  // a 64 KB window, which zlib refuses
  const Bytes notDeflate = header(0x77, 0);
  Bytes badCheckBits = zlib;
  badCheckBits[1] ^= 1;
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case kCases[] = {
      {"trailer in a chunk of its own", SmallStart().Chunk("IDAT", body).Chunk("IDAT", adler).Iend().Bytes()},
      {"empty chunks around the trailer",
       SmallStart().Chunk("IDAT", body).Chunk("IDAT", {}).Chunk("IDAT", adler).Chunk("IDAT", {}).Iend().Bytes()},
      {"trailer missing", SmallStart().Chunk("IDAT", body).Iend().Bytes()},
      {"trailer cut short", SmallStart().Chunk("IDAT", Bytes(zlib.begin(), zlib.end() - 2)).Iend().Bytes()},
      {"wrong Adler-32", SmallStart().Idat(wrongAdler).Iend().Bytes()},
      {"wrong Adler-32 in a chunk of its own",
       SmallStart().Chunk("IDAT", body).Chunk("IDAT", Bytes(wrongAdler.end() - 4, wrongAdler.end())).Iend().Bytes()},
      {"preset dictionary", SmallStart().Idat(withDictionary).Iend().Bytes()},
      {"window beyond 32 KB", SmallStart().Idat(bigWindow).Iend().Bytes()},
      {"compression method 7", SmallStart().Idat(notDeflate).Iend().Bytes()},
      {"header check bits wrong", SmallStart().Idat(badCheckBits).Iend().Bytes()},
      {"bytes after the stream in its chunk", SmallStart().Idat(Joined(zlib, {1, 2, 3})).Iend().Bytes()},
      {"a second stream after the first", SmallStart().Idat(Joined(zlib, zlib)).Iend().Bytes()},
      {"more rows than the image", SmallStart().Idat(Zlib(Joined(rows, rows))).Iend().Bytes()},
      {"one byte short of the image", SmallStart().Idat(Zlib(Bytes(rows.begin(), rows.end() - 1))).Iend().Bytes()},
      {"no image data at all", SmallStart().Idat(Zlib({})).Iend().Bytes()},
      {"first chunk of one byte", SmallStart().Chunk("IDAT", Bytes(zlib.begin(), zlib.begin() + 1))
                                      .Chunk("IDAT", Bytes(zlib.begin() + 1, zlib.end())).Iend().Bytes()},
      {"a chunk between the IDAT chunks", SmallStart().Chunk("IDAT", body).Chunk("tEXt", Bytes{'a', 0, 'b'})
                                               .Chunk("IDAT", adler).Iend().Bytes()},
      {"first chunk empty, stream in the next",
       SmallStart().Chunk("IDAT", {}).Chunk("IDAT", zlib).Iend().Bytes()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectSameThroughBoth(c.file);
  }
}

TEST(FastInflate, LoadStopsWhereZlibStopsAtEverySplit) {
  if (!HasFastInflater()) GTEST_SKIP() << "built without the fast inflater";
  // The stream cut into two chunks at every point, a third chunk holding nothing but what follows:
  // the chunk's Load ends after the CRC of the last chunk the rows needed, with the same pixels.
  const Bytes rows = SmallRows();
  for (int level : {0, 9}) {
    const Bytes zlib = Zlib(rows, level);
    for (std::size_t split = 0; split <= zlib.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "level " << level << " split " << split);
      const Bytes first(zlib.begin(), zlib.begin() + std::ptrdiff_t(split));
      const Bytes rest(zlib.begin() + std::ptrdiff_t(split), zlib.end());
      Bytes stream = PngBuilder().Chunk("IDAT", first).Chunk("IDAT", rest).Iend().Bytes();
      stream.erase(stream.begin(), stream.begin() + 8);  // Load starts after the length and type

      std::int64_t stops[2] = {};
      Bytes planes[2];
      for (bool fast : {false, true}) {
        const InflaterChoice choice(fast);
        TPNGObject image;
        LoadChunk(image, "IHDR", HeaderPayload(5, 4, 8, 6));
        auto idat = std::make_unique<TChunkIDAT>(&image);
        TChunkIDAT& chunk = *idat;
        image.ChunkList.Append(idat.release());
        TMemoryStream from(stream);
        ASSERT_TRUE(chunk.Load(from, Code("IDAT"), static_cast<std::uint32_t>(first.size())));
        stops[fast] = from.Position();
        const TChunkIHDR& header = image.Header();
        planes[fast].assign(header.ColorPlane, header.ColorPlane + header.RowStride * 4);
        planes[fast].insert(planes[fast].end(), header.AlphaPlane, header.AlphaPlane + 20);
      }
      EXPECT_EQ(stops[1], stops[0]);
      EXPECT_EQ(planes[1], planes[0]);
    }
  }
}

TEST(FastInflate, RowsAStreamNeverDeliversReadAsZerosThroughBothInflaters) {
  // A 4 x 3 RGB image, unfiltered: pixel (x, y) is red 16 x + y, green 100 + y, blue 200 + x, so no
  // sample of it is zero. Rows 0 and 1 are 26 bytes with their filter-type bytes.
  Bytes rows;
  for (int y = 0; y < 3; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 4; ++x) {
      rows.insert(rows.end(), {std::uint8_t(16 * x + y), std::uint8_t(100 + y), std::uint8_t(200 + x)});
    }
  }
  const Bytes firstTwoRows(rows.begin(), rows.begin() + 26);
  const auto start = [] {
    PngBuilder file;
    file.Signature().Ihdr(4, 3, 8, 2);
    return file;
  };
  // Rows 0 and 1 in a stored block, the first 5 bytes of row 2 in another, then a block of the
  // reserved type 3; none of them the last block.
  const Bytes twoRowsStored = Joined(Bytes{0x78, 0x01, 0x00, 26, 0x00, 0xE5, 0xFF}, firstTwoRows);
  const Bytes partOfRowTwoStored =
      Joined(Bytes{0x00, 5, 0x00, 0xFA, 0xFF}, Bytes(rows.begin() + 26, rows.begin() + 31));
  const Bytes damagedInRowTwo =
      Joined(Joined(twoRowsStored, partOfRowTwoStored), Bytes{0x07, 0x00, 0x00, 0x00, 0x00});
  // The whole image stored; the file ends right after row 1: header 8, IHDR 25, IDAT length and type
  // 8, zlib header 2, stored block header 5, two rows 26.
  const Bytes storedWhole = start().Idat(Zlib(rows, 0)).Iend().Bytes();
  const Bytes cutAfterTwoRows(storedWhole.begin(), storedWhole.begin() + 8 + 25 + 8 + 2 + 5 + 26);

  struct Case {
    const char* name;
    Bytes file;
    std::string wantError;
  };
  const Case kCases[] = {
      {"zlib stream ends after row 1", start().Idat(Zlib(firstTwoRows)).Iend().Bytes(), "EPNGMissingMultipleIDAT"},
      {"stream damaged inside row 2", start().Idat(damagedInRowTwo).Iend().Bytes(), "EPNGZLIBError"},
      {"file cut after row 1", cutAfterTwoRows, "EPngInvalidCRC"},
  };
  for (const bool fast : {false, true}) {
    if (fast && !HasFastInflater()) continue;
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << (fast ? ", fast inflater" : ", zlib"));
      const InflaterChoice choice(fast);
      TPNGObject image;
      TMemoryStream in(c.file);
      std::string error;
      try {
        image.ReadPng(in);
      } catch (const Exception& raised) {
        error = raised.ClassName();
      }
      EXPECT_EQ(error, c.wantError);
      ASSERT_TRUE(image.HasHeader());
      for (int y = 0; y < 3; ++y) {
        // Stored blue, green, red; the row never delivered stays as allocated.
        Bytes want(12, 0);
        for (int x = 0; x < 4 && y < 2; ++x) {
          want[3 * x] = std::uint8_t(200 + x);
          want[3 * x + 1] = std::uint8_t(100 + y);
          want[3 * x + 2] = std::uint8_t(16 * x + y);
        }
        const std::uint8_t* row = image.PixelRow(y);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Bytes(row, row + 12), want) << "row " << y;
      }
    }
  }
}
