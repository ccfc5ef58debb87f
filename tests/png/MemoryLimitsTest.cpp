// What a file costs in memory: storage pages its data never reaches stay untouched, and the
// reader's limits refuse a header that claims too much and a text that inflates too far.
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "png/codec/FastInflate.h"
#include "tests/support/InflaterChoice.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/ResidentMemory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Far below what the images and texts below would take if their pages were written.
constexpr std::int64_t kSmallGrowthKb = 64 * 1024;

void Read(TPNGObject& image, const Bytes& file) {
  TMemoryStream stream(file);
  image.ReadPng(stream);
}

// A header and an IDAT chunk holding only the two zlib header bytes: the data ends before any row.
Bytes HeaderWithoutRows(std::uint32_t width, std::uint32_t height, std::uint8_t colorType, std::uint8_t interlace) {
  return PngBuilder().Signature().Ihdr(width, height, 8, colorType, interlace).Idat({0x78, 0x9C}).Iend().Bytes();
}

// A zlib stream of mebibytes MiB of zero bytes, in a few kB per MiB. One MiB deflated raw and ended
// by a full flush is byte-aligned and refers to nothing before it, so copies of it follow each other.
Bytes DeflatedZeros(std::size_t mebibytes) {
  const Bytes zeros(kMiB, 0);
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes piece(deflateBound(&z, kMiB) + 64);
  z.next_in = const_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = piece.data();
  z.avail_out = static_cast<uInt>(piece.size());
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  EXPECT_EQ(z.avail_in, 0u);
  piece.resize(piece.size() - z.avail_out);
  deflateEnd(&z);

  const uLong pieceSum = adler32(adler32(0, nullptr, 0), zeros.data(), static_cast<uInt>(zeros.size()));
  uLong sum = adler32(0, nullptr, 0);
  Bytes stream = {0x78, 0xDA};
  for (std::size_t i = 0; i < mebibytes; ++i) {
    stream.insert(stream.end(), piece.begin(), piece.end());
    sum = adler32_combine(sum, pieceSum, static_cast<z_off_t>(kMiB));
  }
  stream.insert(stream.end(), {0x03, 0x00});  // an empty fixed-code block, the last one
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(sum >> shift));
  return stream;
}

Bytes ZtxtPayload(const std::string& keyword, const Bytes& zlibStream) {
  Bytes payload(keyword.begin(), keyword.end());
  payload.insert(payload.end(), {0, 0});  // separator, method 0
  payload.insert(payload.end(), zlibStream.begin(), zlibStream.end());
  return payload;
}

// A 1 x 1 grey image with one zTXt chunk before its image data.
Bytes FileWithZtxt(const Bytes& payload) {
  return PngBuilder().Signature().Ihdr(1, 1, 8, 0).Chunk("zTXt", payload).Idat(Zlib({0, 7})).Iend().Bytes();
}

TChunkzTXt& OnlyZtxt(const TPNGObject& image) {
  for (std::int32_t i = 0; i < image.ChunkList.Count(); ++i) {
    if (auto* text = dynamic_cast<TChunkzTXt*>(image.ChunkList.ItemAt(i))) return *text;
  }
  throw std::runtime_error("no zTXt chunk read");
}

Bytes WrittenZtxt(TPNGObject& image) {
  TMemoryStream stream;
  image.WritePng(stream);
  for (const ParsedChunk& chunk : ParseChunks(stream.Bytes())) {
    if (chunk.type == "zTXt") return chunk.data;
  }
  ADD_FAILURE() << "no zTXt chunk written";
  return {};
}

TEST(ImageStorageBytes, CountsEveryPlaneTheHeaderGets) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t colorType, bitDepth;
    bool exact;
    std::uint64_t want;
  };
  // Colour rows are 1, 4, 8 or 24 bits a pixel rounded up to 4 bytes; alpha 1 byte a pixel; the
  // low bytes 1 byte a sample.
  const Case kCases[] = {
      {"grey 16-bit, 3 x 1: a 4-byte row", 3, 1, 0, 16, false, 4},
      {"the same kept exact: 3 low bytes more", 3, 1, 0, 16, true, 7},
      {"exact 8-bit has no low bytes", 3, 1, 0, 8, true, 4},
      {"RGBA 8-bit, 5 x 2: rows of 16, alpha 10", 5, 2, 6, 8, false, 42},
      {"RGBA 16-bit exact, 5 x 2: 40 low bytes more", 5, 2, 6, 16, true, 82},
      {"grey 1-bit, 33 x 2: rows of 8", 33, 2, 0, 1, false, 16},
      {"grey 2-bit, 9 x 1: 4-bit cells, a row of 8", 9, 1, 0, 2, false, 8},
      {"grey-alpha 8-bit, 3 x 3: rows of 4, alpha 9", 3, 3, 4, 8, false, 21},
      {"grey-alpha at an unknown depth: the alpha plane alone", 4, 4, 4, 3, false, 16},
      {"unknown colour type 5: nothing", 100, 100, 5, 8, false, 0},
      {"width 0: nothing", 0, 100, 6, 8, false, 0},
      // Rows of 196608 bytes (65535 x 3 rounded up to 4) and 65535 alpha bytes, 65535 times.
      {"RGBA 65535 x 65535: past 32 bits", 65535, 65535, 6, 8, false, std::uint64_t{65535} * (196608 + 65535)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ImageStorageBytes(c.width, c.height, c.colorType, c.bitDepth, c.exact), c.want);
  }
}

TEST(MaxImageBytes, RefusesAHeaderNeedingMoreThanTheLimit) {
  // 5 x 2 RGBA at 8 bits needs 42 bytes (above); the image data is the whole image.
  const Bytes rows(2 * (1 + 5 * 4), 0);
  const Bytes file = PngBuilder().Signature().Ihdr(5, 2, 8, 6).Idat(Zlib(rows)).Iend().Bytes();
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{42}, std::uint64_t{1000}}) {
    SCOPED_TRACE(limit);
    TPNGObject image;
    image.MaxImageBytes = limit;
    EXPECT_NO_THROW(Read(image, file));
    EXPECT_EQ(image.Width(), 5);
  }
  TPNGObject image;
  image.MaxImageBytes = 41;
  try {
    Read(image, file);
    ADD_FAILURE() << "read past the limit";
  } catch (const EPngImageTooLarge& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("42"), std::string::npos) << message;
    EXPECT_NE(message.find("41"), std::string::npos) << message;
  }
  // The header chunk raised before its storage was made.
  ASSERT_EQ(image.ChunkList.Count(), 1);
  EXPECT_EQ(image.Header().ColorPlane, nullptr);
  EXPECT_EQ(image.Header().AlphaPlane, nullptr);
}

TEST(MaxImageBytes, CountsTheLowBytesOfAnExactImage) {
  // 5 x 2 RGBA at 16 bits: 42 bytes, 82 kept exact (above).
  const Bytes rows(2 * (1 + 5 * 8), 0);
  const Bytes file = PngBuilder().Signature().Ihdr(5, 2, 16, 6).Idat(Zlib(rows)).Iend().Bytes();
  TPNGObject plain;
  plain.MaxImageBytes = 42;
  EXPECT_NO_THROW(Read(plain, file));
  TPNGObject exact;
  exact.ExactSamples = true;
  exact.MaxImageBytes = 81;
  EXPECT_THROW(Read(exact, file), EPngImageTooLarge);
}

TEST(MaxImageBytes, RefusesA32768SquareHeaderAtOneGibibyte) {
  // 3 GiB of colour rows and 1 GiB of alpha.
  TPNGObject image;
  image.MaxImageBytes = std::uint64_t{1} << 30;
  EXPECT_THROW(Read(image, HeaderWithoutRows(32768, 32768, 6, 0)), EPngImageTooLarge);
}

// 4 GiB of storage pages for 59 bytes of file: reading must not write them, through either
// inflater, sequential or Adam7. Rows the data never delivers read as zeros, also after the error.
TEST(ResidentMemory, AHeaderClaimingGigabytesCostsOnlyWhatTheDataHolds) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory changes resident sizes";
  for (const bool fast : {false, true}) {
    for (const std::uint8_t interlace : {std::uint8_t{0}, std::uint8_t{1}}) {
      SCOPED_TRACE(std::string(fast ? "fast inflater" : "zlib") + (interlace != 0 ? ", Adam7" : ""));
      const Bytes file = HeaderWithoutRows(32768, 32768, 6, interlace);
      const ChildMemory child = MeasureInChild([&] {
        const InflaterChoice choice(fast);
        TPNGObject image;
        // The image data runs into IEND before the image is whole.
        try {
          Read(image, file);
          return false;
        } catch (const EPNGMissingMultipleIDAT&) {
        }
        const std::int32_t y = 20000;
        return image.Width() == 32768 && image.PixelRow(y)[3 * 30000 + 2] == 0 && image.AlphaRow(y)[30000] == 0;
      });
      EXPECT_TRUE(child.isDone);
      EXPECT_GE(child.peakGrowthKb, 0);
      EXPECT_LT(child.peakGrowthKb, kSmallGrowthKb);
    }
  }
}

TEST(MaxTextBytes, TextWithinTheLimitReadsWhole) {
  // 100 kB of text that is not all one byte.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += static_cast<char>('a' + i % 23);
  const Bytes payload = ZtxtPayload("Comment", Zlib(Bytes(text.begin(), text.end())));
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{100000}}) {
    SCOPED_TRACE(limit);
    TPNGObject image;
    image.MaxTextBytes = limit;
    Read(image, FileWithZtxt(payload));
    EXPECT_EQ(OnlyZtxt(image).Text, text);
  }
  TPNGObject image;
  image.MaxTextBytes = 99999;
  Read(image, FileWithZtxt(payload));
  EXPECT_EQ(OnlyZtxt(image).Keyword, "Comment");
  EXPECT_EQ(OnlyZtxt(image).Text, "");
}

// A text beyond the limit is never cut: the chunk goes out as it came in, in either mode.
TEST(MaxTextBytes, TextBeyondTheLimitIsWrittenBackAsRead) {
  const Bytes payload = ZtxtPayload("Bomb", DeflatedZeros(16));
  {
    // The stream made here is sound: without a limit it gives its 16 MiB of zeros.
    TPNGObject image;
    Read(image, FileWithZtxt(payload));
    EXPECT_EQ(OnlyZtxt(image).Text, std::string(16 * kMiB, '\0'));
  }
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact samples" : "plain");
    TPNGObject image;
    image.ExactSamples = exact;
    image.MaxTextBytes = kMiB;
    Read(image, FileWithZtxt(payload));
    EXPECT_EQ(OnlyZtxt(image).Text, "");
    EXPECT_EQ(WrittenZtxt(image), payload);
    // Again, and from a copy of the image.
    EXPECT_EQ(WrittenZtxt(image), payload);
    TPNGObject copy;
    copy.CopyPng(image);
    EXPECT_EQ(WrittenZtxt(copy), payload);
  }
}

TEST(MaxTextBytes, ANewTextReplacesOneBeyondTheLimit) {
  TPNGObject image;
  image.MaxTextBytes = kMiB;
  Read(image, FileWithZtxt(ZtxtPayload("Bomb", DeflatedZeros(2))));
  OnlyZtxt(image).Text = "short";
  const Bytes written = WrittenZtxt(image);
  ASSERT_GT(written.size(), 6u);
  EXPECT_EQ(Unzlib(Bytes(written.begin() + 6, written.end())), Bytes({'s', 'h', 'o', 'r', 't'}));
}

// 256 MiB of text in a 256 kB chunk: with an 8 MiB limit reading stays small.
TEST(ResidentMemory, ATextBombBeyondTheLimitIsNotInflated) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory changes resident sizes";
  const Bytes file = FileWithZtxt(ZtxtPayload("Bomb", DeflatedZeros(256)));
  const ChildMemory child = MeasureInChild([&] {
    TPNGObject image;
    image.MaxTextBytes = 8 * kMiB;
    Read(image, file);
    return OnlyZtxt(image).Text.empty();
  });
  EXPECT_TRUE(child.isDone);
  EXPECT_GE(child.peakGrowthKb, 0);
  EXPECT_LT(child.peakGrowthKb, kSmallGrowthKb);
}

}  // namespace
