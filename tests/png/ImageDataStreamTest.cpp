// Image data in a run of chunks with a payload prefix (an animation frame's sequence numbers): read
// through both inflaters to the same planes or the same error, and written back as such a run.
#include "png/ImageDataStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "png/PngImage.h"
#include "png/codec/ImageCodec.h"
#include "tests/support/ChunkLoad.h"
#include "tests/support/InflaterChoice.h"
#include "tests/support/PngBuilder.h"

namespace {

constexpr std::uint32_t kWidth = 5;
constexpr std::uint32_t kHeight = 4;

// Rows of a 5 x 4 RGBA image, filter None, every sample different.
Bytes SmallRows() {
  Bytes rows;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    rows.push_back(0);
    for (std::uint32_t i = 0; i < kWidth * 4; ++i) rows.push_back(static_cast<std::uint8_t>(y * 40 + i * 3 + 1));
  }
  return rows;
}

Bytes BigEndian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint32_t FromBigEndian(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// A run whose chunks start with a sequence number counting up from first, as a frame's do.
TChunkRun SequencedRun(std::uint32_t first) {
  TChunkRun run;
  run.Type = Code("fdAT");
  run.PrefixBytes = 4;
  run.TakesPrefix = [first](const std::uint8_t* prefix, std::uint32_t index) {
    return FromBigEndian(prefix) == first + index;
  };
  run.MakePrefix = [first](std::uint8_t* prefix, std::uint32_t index) {
    const Bytes number = BigEndian(first + index);
    std::memcpy(prefix, number.data(), 4);
  };
  return run;
}

enum class Fault { None, CrcInSecond, SequenceGapInThird, ShorterThanPrefix, CutShort };

// The stream in chunks of the given sizes (the rest in a last one), each with its sequence number
// from 7 on, then an IEND; the fault put into it.
Bytes SequencedChunks(const Bytes& stream, std::vector<std::size_t> sizes, Fault fault) {
  std::size_t used = 0;
  for (std::size_t size : sizes) used += size;
  sizes.push_back(stream.size() - used);
  if (fault == Fault::CutShort) sizes.back() = 0;
  PngBuilder builder;
  std::size_t start = 0;
  std::uint32_t number = 7;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    if (fault == Fault::SequenceGapInThird && index == 2) ++number;
    const Bytes numberBytes = BigEndian(number++);
    Bytes payload(numberBytes.size() + sizes[index]);
    std::copy(numberBytes.begin(), numberBytes.end(), payload.begin());
    std::copy_n(stream.begin() + std::ptrdiff_t(start), sizes[index], payload.begin() + 4);
    start += sizes[index];
    if (fault == Fault::ShorterThanPrefix && index == 1) payload.resize(3);
    const std::uint32_t crc = ChunkCrc("fdAT", payload);
    builder.ChunkWithCrc("fdAT", payload, fault == Fault::CrcInSecond && index == 1 ? crc ^ 1u : crc);
  }
  builder.Iend();
  return builder.Bytes();
}

// What a decode left: the error's class, or the planes and where the stream stopped.
struct Outcome {
  std::string errorClass;
  Bytes color, alpha;
  std::int64_t stop = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome Decode(bool fast, const Bytes& chunks) {
  const InflaterChoice choice(fast);
  TPNGObject image;
  LoadChunk(image, "IHDR", HeaderPayload(kWidth, kHeight, 8, 6));
  TChunkIHDR& header = image.Header();
  TMemoryStream stream(Bytes(chunks.begin() + 8, chunks.end()));  // the reader has taken length and type
  const TChunkRun run = SequencedRun(7);
  Outcome outcome;
  try {
    DecodeImageData(stream, run, FromBigEndian(chunks.data()), {header, false, image.GammaLUT});
  } catch (const Exception& error) {
    outcome.errorClass = error.ClassName();
    return outcome;
  }
  outcome.stop = stream.Position() + 8;
  outcome.color.assign(header.ColorPlane, header.ColorPlane + std::size_t(header.RowStride) * kHeight);
  outcome.alpha.assign(header.AlphaPlane, header.AlphaPlane + kWidth * kHeight);
  return outcome;
}

// The RGBA rows as the storage holds them: B, G, R rows bottom-up, alpha top-down.
Outcome Expected(const Bytes& rows, std::int64_t stop) {
  TPNGObject image;
  LoadChunk(image, "IHDR", HeaderPayload(kWidth, kHeight, 8, 6));
  const TChunkIHDR& header = image.Header();
  Outcome outcome;
  outcome.color.assign(std::size_t(header.RowStride) * kHeight, 0);
  outcome.alpha.assign(kWidth * kHeight, 0);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = rows.data() + y * (kWidth * 4 + 1) + 1;
    const std::size_t colorRow = std::size_t(kHeight - 1 - y) * header.RowStride;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) outcome.color[colorRow + x * 3 + c] = row[x * 4 + 2 - c];
      outcome.alpha[y * kWidth + x] = row[x * 4 + 3];
    }
  }
  outcome.stop = stop;
  return outcome;
}

TEST(ImageDataStream, SequencedRunsReadTheSameThroughBothInflaters) {
  const Bytes rows = SmallRows();
  const Bytes zlib = Zlib(rows, 9);
  const std::vector<std::size_t> everyByte(zlib.size() - 1, 1);
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    Fault fault;
    const char* errorClass;  // empty: decodes to the rows
  };
  const Case cases[] = {
      {"one chunk", {}, Fault::None, ""},
      {"three chunks", {5, 9}, Fault::None, ""},
      {"a chunk holding only its number", {5, 0, 9}, Fault::None, ""},
      {"every byte its own chunk", everyByte, Fault::None, ""},
      {"CRC error in the second chunk", {5, 9}, Fault::CrcInSecond, "EPngInvalidCRC"},
      {"sequence number skipped in the third chunk", {5, 9}, Fault::SequenceGapInThird, "EPNGMissingMultipleIDAT"},
      {"second chunk shorter than its number", {5, 9}, Fault::ShorterThanPrefix, "EPNGMissingMultipleIDAT"},
      {"run ends before the stream", {5, 9}, Fault::CutShort, "EPNGMissingMultipleIDAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes chunks = SequencedChunks(zlib, c.sizes, c.fault);
    const Outcome viaZlib = Decode(false, chunks);
    if (*c.errorClass == '\0') {
      // The decode stops after the chunk that held the last byte it needed: at the IEND when the
      // checksum shares a chunk with data, before the checksum's own 1-byte chunks otherwise.
      const Outcome expected = Expected(rows, static_cast<std::int64_t>(chunks.size()) - 12);
      EXPECT_EQ(viaZlib.errorClass, "");
      EXPECT_EQ(viaZlib.color, expected.color);
      EXPECT_EQ(viaZlib.alpha, expected.alpha);
      if (c.sizes.size() < 3) {
        EXPECT_EQ(viaZlib.stop, expected.stop);
      }
      EXPECT_LE(viaZlib.stop, expected.stop);
    } else {
      EXPECT_EQ(viaZlib.errorClass, c.errorClass);
    }
    if (HasFastInflater()) {
      EXPECT_EQ(Decode(true, chunks), viaZlib);
    }
  }
}

TEST(ImageDataStream, WriterCutsTheStreamAlikeHoweverItArrives) {
  const Bytes stream = Zlib(SmallRows(), 0);  // long enough for several chunks of 7
  for (std::size_t length : {stream.size(), std::size_t{21}}) {  // 21: ends on a full chunk
    SCOPED_TRACE(length);
    const Bytes part(stream.begin(), stream.begin() + std::ptrdiff_t(length));
    Bytes written[2];
    for (int way = 0; way < 2; ++way) {
      TMemoryStream out;
      TChunkRunWriter writer(out, SequencedRun(3), 7);
      if (way == 0) {
        writer.Append(part.data(), part.size());
      } else {
        for (std::size_t at = 0, step = 1; at < part.size(); at += step, step = step % 5 + 2) {
          writer.Append(part.data() + at, std::min(step, part.size() - at));
        }
      }
      writer.Finish();
      EXPECT_EQ(writer.ChunksWritten(), (length + 6) / 7);
      written[way] = out.Bytes();
    }
    EXPECT_EQ(written[1], written[0]);

    const std::vector<ParsedChunk> chunks = ParseChunks(written[0], 0);
    ASSERT_EQ(chunks.size(), (length + 6) / 7);
    Bytes joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].type, "fdAT");
      EXPECT_TRUE(chunks[i].crcMatches);
      ASSERT_GE(chunks[i].data.size(), 5u);
      EXPECT_EQ(FromBigEndian(chunks[i].data.data()), 3 + i);
      if (i + 1 < chunks.size()) {
        EXPECT_EQ(chunks[i].data.size(), 11u);
      }
      joined.insert(joined.end(), chunks[i].data.begin() + 4, chunks[i].data.end());
    }
    EXPECT_EQ(joined, part);
  }
}

TEST(ImageDataStream, PlainRunIsCutAsIdatChunksAlwaysWere) {
  const Bytes stream = Zlib(SmallRows(), 0);
  TMemoryStream out;
  TChunkRunWriter writer(out, PlainChunkRun(Code("IDAT")), 16);
  writer.Append(stream.data(), stream.size());
  writer.Finish();
  EXPECT_EQ(out.Bytes(), PngBuilder().Idat(stream, 16).Bytes());
}

}  // namespace
