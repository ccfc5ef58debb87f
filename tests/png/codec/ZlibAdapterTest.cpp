// The zlib adapter: pulling image data across IDAT chunks, cutting deflated rows into IDAT chunks,
// and whole-buffer inflate and deflate.
#include "png/codec/ZlibAdapter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "png/Crc.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each byte is widened to 32 unsigned bits before the shift, because a byte promoted to int could
// overflow when shifted by 24. The caller must make sure that four bytes exist at offset.
std::uint32_t BigEndian32At(const Bytes& bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// Image-like bytes that deflate to a few hundred bytes.
Bytes PatternBytes(std::size_t size) {
  // The cast keeps the low eight bits. The value depends on the index alone, so a shorter pattern
  // is a prefix of a longer one.
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 3) ^ (i % 251));
  return bytes;
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// IDAT chunks holding the stream in pieces of the given sizes, the rest in a last chunk.
PngBuilder IdatPieces(const Bytes& stream, const std::vector<std::size_t>& sizes, int wrongCrcAt = -1) {
  PngBuilder builder;
  std::size_t start = 0;
  // The loop runs once more than there are sizes, for the remainder: {10, 0, 7} makes four chunks,
  // and an empty list puts the whole stream into one.
  for (std::size_t index = 0; index <= sizes.size(); ++index) {
    const std::size_t size = index < sizes.size() ? sizes[index] : stream.size() - start;
    const Bytes piece(stream.begin() + start, stream.begin() + start + size);
    const std::uint32_t crc = ChunkCrc("IDAT", piece);
    // Flipping the lowest bit is enough to guarantee a mismatch while length, type and data stay
    // correct.
    builder.ChunkWithCrc("IDAT", piece, static_cast<int>(index) == wrongCrcAt ? crc ^ 1u : crc);
    start += size;
  }
  return builder;
}

// Reads image data as the decoder does: the stream starts at the first IDAT chunk, and its length
// and type are consumed before the first pull.
struct IdatReader {
  explicit IdatReader(Bytes chunks) : stream(std::move(chunks)) {
    // This is the stream offset just past the chunk's data, where its CRC starts: 8 bytes of
    // length and type plus the length read from offset 0.
    idatDataEnd = 8 + BigEndian32At(stream.Bytes(), 0);
    // A chunk's CRC covers its type and data but not its length, so the running value starts with
    // the four type bytes at offset 4.
    crc = CrcUpdate(kCrcStart, stream.Bytes().data() + 4, 4);
    stream.SetPosition(8);
    // PullIdat takes no stream argument, so the context set up here is its way to the input. The
    // position must already be 8, or the inflater would take the chunk header for compressed data.
    StartInflate(stream, context);
  }

  // Appends up to count bytes to out and returns how many came. out is enlarged first to give
  // PullIdat room and then trimmed to what arrived. idatDataEnd and crc go in as members so that
  // they can follow PullIdat from chunk to chunk.
  std::int32_t Pull(Bytes& out, std::int32_t count) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(count));
    const std::int32_t got = PullIdat(idatDataEnd, context, out.data() + start, count, crc);
    out.resize(start + static_cast<std::size_t>(got));
    return got;
  }

  // Pulls in rows of rowBytes until total bytes arrived or a pull comes up short.
  Bytes PullRows(std::size_t total, std::int32_t rowBytes) {
    Bytes out;
    while (out.size() < total) {
      // The last row may be shorter: 3000 bytes in rows of 31 end with a pull of 24.
      const auto want = static_cast<std::int32_t>(std::min<std::size_t>(rowBytes, total - out.size()));
      // Stopping at a short pull keeps the loop from running forever once no more data comes.
      if (Pull(out, want) < want) break;
    }
    return out;
  }

  // As the decoder finishes: the rest of the current chunk's data, then its CRC.
  bool FinishChunkCrcMatches() {
    const std::int64_t rest = idatDataEnd - stream.Position();
    EXPECT_GE(rest, 0) << "read past the current chunk's data";
    // Checked before the buffer is allocated, so that a bogus chunk length fails the test instead
    // of requesting a huge block.
    if (rest > stream.Size()) {
      ADD_FAILURE() << "the current chunk ends beyond the stream";
      return false;
    }
    // EXPECT_GE does not stop the function, so a negative rest is raised to zero here before it
    // becomes an unsigned size. The extra four bytes are for the stored CRC.
    Bytes tail(static_cast<std::size_t>(std::max<std::int64_t>(rest, 0)) + 4);
    EXPECT_EQ(stream.Read(tail.data(), static_cast<std::int64_t>(tail.size())),
              static_cast<std::int64_t>(tail.size()));
    crc = CrcUpdate(crc, tail.data(), static_cast<std::int64_t>(tail.size()) - 4);
    // The running CRC lacks the final inversion, while the stored one has it, hence the XOR with
    // all ones.
    return BigEndian32At(tail, tail.size() - 4) == (crc ^ 0xFFFFFFFFu);
  }

  // Declared before context, so it is constructed first and destroyed last, and the context does
  // not outlive the stream it reads.
  TMemoryStream stream;
  ZContext context;
  std::int64_t idatDataEnd = 0;
  std::uint32_t crc = 0;
};

// Turns the exception type into a value, so that success and failure cases can share one table.
enum class Outcome { kBytes, kInvalidCrc, kMissingIdat, kZlibError, kOtherError };

// Pulls all of raw in rows and tells what happened; message gets the error text.
Outcome PullAll(const Bytes& chunks, const Bytes& raw, std::string* message = nullptr) {
  try {
    IdatReader reader(chunks);
    // Rows of 31 bytes make output requests end at places unrelated to the chunk boundaries.
    const Bytes got = reader.PullRows(raw.size(), 31);
    EXPECT_EQ(got, raw);
    EXPECT_TRUE(reader.FinishChunkCrcMatches());
    return Outcome::kBytes;
  } catch (const EPngInvalidCRC& e) {
    if (message) *message = e.Message();
    return Outcome::kInvalidCrc;
  } catch (const EPNGMissingMultipleIDAT& e) {
    if (message) *message = e.Message();
    return Outcome::kMissingIdat;
  } catch (const EPNGZLIBError& e) {
    if (message) *message = e.Message();
    return Outcome::kZlibError;
  } catch (const Exception& e) {
    // Reached when none of the specific handlers above matched. It fails the test at once and
    // names the class, which the outcome value alone could not tell. This general handler has to
    // stay last.
    ADD_FAILURE() << e.ClassName() << ": " << e.Message();
    return Outcome::kOtherError;
  }
}

// A zlib stream that asks for a preset dictionary, which PNG does not allow.
Bytes StreamWithDictionary(const Bytes& raw) {
  // Zero initialization leaves the allocator fields null, which makes zlib use its default
  // allocation functions.
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  const Bytes dictionary = PatternBytes(64);
  // The dictionary has to be set after deflateInit and before the first deflate call. It makes
  // zlib mark the header, so an inflater stops and asks for the dictionary.
  EXPECT_EQ(deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())), Z_OK);
  // With deflateBound bytes of room, a single Z_FINISH call can complete the stream, so no output
  // loop is needed.
  Bytes out(deflateBound(&z, raw.size()));
  // zlib declares next_in without const in its default configuration, but does not write through
  // it.
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  static_cast<void>(deflateEnd(&z));  // the stream is complete
  return out;
}

}  // namespace

TEST(ZlibAdapter, PullIdatReadsAcrossChunkLayouts) {
  const Bytes raw = PatternBytes(3000);
  const Bytes stream = Zlib(raw);
  ASSERT_GT(stream.size(), 20u);
  // All but one byte get a chunk of their own here, and IdatPieces puts the remaining byte into
  // its final chunk, so the whole stream is in one-byte chunks.
  const std::vector<std::size_t> oneByteEach(stream.size() - 1, 1);
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    int wrongCrcAt;
    Outcome want;
  };
  // The spoiled chunk is not the last one in any of these cases, so PullIdat itself must notice it
  // while crossing to the next chunk. An empty chunk is no exception: its CRC still covers the
  // type.
  const Case kCases[] = {
      {"one chunk", {}, -1, Outcome::kBytes},
      {"one-byte chunks", oneByteEach, -1, Outcome::kBytes},
      {"empty first chunk", {0}, -1, Outcome::kBytes},
      {"empty chunks in the middle", {10, 0, 0, 7}, -1, Outcome::kBytes},
      {"chunks of uneven sizes", {1, 2, 3, 5, 8, 13}, -1, Outcome::kBytes},
      {"wrong CRC on the first chunk", {10}, 0, Outcome::kInvalidCrc},
      {"wrong CRC on an empty chunk", {10, 0, 7}, 1, Outcome::kInvalidCrc},
      {"wrong CRC on the second one-byte chunk", oneByteEach, 1, Outcome::kInvalidCrc},
      {"wrong CRC on a one-byte chunk midway", oneByteEach, static_cast<int>(stream.size() / 2),
       Outcome::kInvalidCrc},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_EQ(PullAll(IdatPieces(stream, c.sizes, c.wrongCrcAt).Iend().Bytes(), raw, &message), c.want);
    if (c.want == Outcome::kInvalidCrc) {
      EXPECT_EQ(message, PngLang::kInvalidCRC);
    }
  }
}

TEST(ZlibAdapter, PullIdatRejectsWhatFollowsAnIdatChunk) {
  const Bytes raw = PatternBytes(3000);
  const Bytes stream = Zlib(raw);
  // Cutting in the middle leaves too little input for all of raw, so PullIdat is forced to look
  // beyond the first chunk.
  const std::size_t half = stream.size() / 2;
  const Bytes firstHalf(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(half));
  const Bytes secondHalf(stream.begin() + static_cast<std::ptrdiff_t>(half), stream.end());
  const Bytes goodFirst = PngBuilder().Chunk("IDAT", firstHalf).Bytes();
  const Bytes badFirst =
      PngBuilder().ChunkWithCrc("IDAT", firstHalf, ChunkCrc("IDAT", firstHalf) ^ 0x80000000u).Bytes();
  const auto withTail = [](Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Dropping 4 bytes removes the whole CRC of the first chunk, dropping 2 leaves half of it. The
  // chunk data stays complete in both cases.
  const auto cut = [](Bytes bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes chunks;
    Outcome want;
    const char* wantMessage;
  };
  // The cases pin the order of the checks: the CRC of the finished chunk, then the next type, then
  // the next length. A bad CRC before IEND is reported as a CRC error. A length of 2^31 counts as
  // a missing IDAT when the type is IEND, but as a CRC error when it is IDAT. The type comparison
  // is case-sensitive.
  const Case kCases[] = {
      {"IEND while data is wanted", withTail(goodFirst, PngBuilder().Iend().Bytes()), Outcome::kMissingIdat,
       PngLang::kMissingMultipleIDAT},
      {"type idat in the wrong case", withTail(goodFirst, PngBuilder().Chunk("idat", secondHalf).Bytes()),
       Outcome::kMissingIdat, PngLang::kMissingMultipleIDAT},
      {"the CRC is checked before the next type", withTail(badFirst, PngBuilder().Iend().Bytes()),
       Outcome::kInvalidCrc, PngLang::kInvalidCRC},
      {"stream ends before the CRC", cut(goodFirst, 4), Outcome::kInvalidCrc, PngLang::kInvalidCRC},
      {"CRC cut short", cut(goodFirst, 2), Outcome::kInvalidCrc, PngLang::kInvalidCRC},
      {"stream ends after the CRC", goodFirst, Outcome::kMissingIdat, PngLang::kMissingMultipleIDAT},
      {"next type cut short", withTail(goodFirst, {0, 0, 0, 5, 'I', 'D'}), Outcome::kMissingIdat,
       PngLang::kMissingMultipleIDAT},
      {"next length of 2^31", withTail(goodFirst, {0x80, 0, 0, 0, 'I', 'D', 'A', 'T'}), Outcome::kInvalidCrc,
       PngLang::kInvalidCRC},
      {"next length of 2^31 on another type", withTail(goodFirst, {0x80, 0, 0, 0, 'I', 'E', 'N', 'D'}),
       Outcome::kMissingIdat, PngLang::kMissingMultipleIDAT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_EQ(PullAll(c.chunks, raw, &message), c.want);
    EXPECT_EQ(message, c.wantMessage);
  }
}

TEST(ZlibAdapter, PullIdatReportsZlibErrorsWithTheirText) {
  const Bytes raw = PatternBytes(100);
  // Stored at level 0: 78 01, then the block header 01 (final, stored); 07 names the reserved type.
  Bytes badBlockType = Zlib(raw, 0);
  PatchByte(badBlockType, 2, 0x01, 0x07);
  struct Case {
    const char* name;
    Bytes stream;
    const char* wantSuffix;
  };
  // The error text is the fixed prefix followed by zlib's own wording and code. Needing a
  // dictionary is a positive code, 2, so testing for negative results alone would miss it.
  const Case kCases[] = {
      {"corrupted deflate byte", badBlockType, "data error (-3)"},
      {"preset dictionary", StreamWithDictionary(raw), "need dictionary (2)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_EQ(PullAll(PngBuilder().Chunk("IDAT", c.stream).Iend().Bytes(), raw, &message), Outcome::kZlibError);
    EXPECT_EQ(message, std::string(PngLang::kZlibError) + c.wantSuffix);
  }
}

TEST(ZlibAdapter, PullIdatReturnsShortWhenTheInputStreamEnds) {
  const Bytes raw = PatternBytes(300);
  const Bytes stream = Zlib(raw, 0);
  // The parts are the zlib header, the stored block's header, the data and the Adler-32 trailer.
  // The cut below counts on this layout.
  ASSERT_EQ(stream.size(), 2u + 5u + 300u + 4u) << "one stored block expected";
  // The chunk claims all its data, but the file ends after 100 stored bytes.
  Bytes chunks = PngBuilder().Chunk("IDAT", stream).Bytes();
  // Keeps the chunk's length and type, the zlib header, the block header and 100 data bytes.
  // Stored data passes through unchanged, so exactly 100 bytes can come out.
  chunks.resize(8 + 2 + 5 + 100);
  IdatReader reader(chunks);
  Bytes out;
  // Input that ends inside a chunk's data gives a short count and no exception, unlike input that
  // ends at the chunk's CRC or after it.
  EXPECT_EQ(reader.Pull(out, 300), 100);
  EXPECT_EQ(out, Bytes(raw.begin(), raw.begin() + 100));
  // Asking again must return zero at once, with no error and no repeated data.
  EXPECT_EQ(reader.Pull(out, 300), 0);
}

TEST(ZlibAdapter, PullIdatStopsAtTheEndOfTheZlibStream) {
  const Bytes raw = PatternBytes(3000);
  // A further IDAT chunk after the stream's end must stay unread.
  const Bytes chunks = IdatPieces(Zlib(raw), {7}).Chunk("IDAT", {1, 2, 3}).Iend().Bytes();
  IdatReader reader(chunks);
  Bytes out;
  // More is requested than the stream holds, so the short count must come from the end of the zlib
  // stream and not from a filled buffer.
  EXPECT_EQ(reader.Pull(out, 4000), 3000);
  EXPECT_EQ(out, raw);
  // The position is remembered to prove that a pull after the end neither returns data nor
  // consumes input.
  const std::int64_t position = reader.stream.Position();
  EXPECT_EQ(reader.Pull(out, 10), 0);
  EXPECT_EQ(reader.stream.Position(), position);
  // This also moves the position past the CRC, to the start of the next chunk, which the check
  // below depends on.
  EXPECT_TRUE(reader.FinishChunkCrcMatches());
  EXPECT_EQ(reader.stream.Bytes()[reader.stream.Position() + 4], 'I') << "next chunk's length and type unread";

  EndInflate(reader.context);
  EXPECT_FALSE(reader.context.IsOpen);
  EXPECT_EQ(reader.context.Scratch, nullptr);
}

TEST(ZlibAdapter, EmitIdatChunkFramesTheData) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case kCases[] = {{"three bytes", {0x01, 0x80, 0xFF}}, {"empty", {}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TMemoryStream out;
    EmitIdatChunk(out, c.data.data(), static_cast<std::uint32_t>(c.data.size()));
    // The length is written as three zero bytes and one count byte, which holds because the test
    // data is shorter than 256 bytes.
    Bytes want = {0, 0, 0, static_cast<std::uint8_t>(c.data.size()), 'I', 'D', 'A', 'T'};
    want.insert(want.end(), c.data.begin(), c.data.end());
    const std::uint32_t crc = ChunkCrc("IDAT", c.data);
    // The CRC is stored with its highest byte first, hence the shifts 24, 16, 8 and 0.
    for (int shift = 24; shift >= 0; shift -= 8) want.push_back(static_cast<std::uint8_t>(crc >> shift));
    EXPECT_EQ(out.Bytes(), want);
  }
  // The CRC of "IDAT" alone, as every PNG with an empty IDAT chunk carries it.
  TMemoryStream empty;
  EmitIdatChunk(empty, nullptr, 0);
  // With no data the CRC directly follows the length and the type, so it starts at offset 8. The
  // null pointer is acceptable input when the size is zero.
  EXPECT_EQ(BigEndian32At(empty.Bytes(), 8), 0x35AF061Eu);
}

namespace {

// Deflates data through PushIdat in rows (a filter byte, then the row) and FlushIdat.
Bytes PushRows(TPNGObject& owner, std::uint8_t level, const Bytes& data, std::size_t rowBytes) {
  TMemoryStream out;
  ZContext context;
  StartDeflate(out, level, owner.IdatChunkLimit, context);
  for (std::size_t start = 0; start < data.size(); start += rowBytes) {
    const std::uint8_t filterType = 0;
    // The filter byte goes in through a call of its own, so pushes of a single byte are covered
    // along with whole rows.
    PushIdat(context, &filterType, 1);
    PushIdat(context, data.data() + start,
             static_cast<std::uint32_t>(std::min(rowBytes, data.size() - start)));
  }
  // The end of the deflated stream and the last chunk come out here, so this must run before
  // EndDeflate. It is also called when there were no rows, and must then still yield a chunk.
  FlushIdat(context);
  EndDeflate(context);
  return out.Bytes();
}

// Builds what the stream from PushRows must inflate to: a zero byte before each row, and a last
// row that may be shorter. Both functions must split data in the same way, or the comparison
// fails.
Bytes WithFilterBytes(const Bytes& data, std::size_t rowBytes) {
  Bytes rows;
  for (std::size_t start = 0; start < data.size(); start += rowBytes) {
    rows.push_back(0);
    rows.insert(rows.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
                data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), start + rowBytes)));
  }
  return rows;
}

// Checks the IDAT run and returns the sizes of its chunks.
std::vector<std::size_t> CheckIdatRun(const Bytes& written, std::uint32_t limit, const Bytes& wantInflated) {
  std::vector<std::size_t> sizes;
  Bytes stream;
  // The chunks are joined in file order, because together they form a single zlib stream and
  // cannot be inflated one by one.
  for (const ParsedChunk& chunk : ParseChunks(written, 0)) {
    EXPECT_EQ(chunk.type, "IDAT");
    EXPECT_TRUE(chunk.crcMatches);
    sizes.push_back(chunk.data.size());
    stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  }
  EXPECT_FALSE(sizes.empty());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Chunks before the last must be exactly full. The last may be shorter but not empty, so 2500
    // deflated bytes at limit 1000 give 1000, 1000 and 500.
    if (i + 1 < sizes.size()) {
      EXPECT_EQ(sizes[i], limit) << "chunk " << i << " of " << sizes.size();
    } else {
      EXPECT_GE(sizes[i], 1u) << "last chunk empty";
      EXPECT_LE(sizes[i], limit);
    }
  }
  EXPECT_EQ(Unzlib(stream), wantInflated);
  return sizes;
}

}  // namespace

TEST(ZlibAdapter, PushIdatCutsFullChunksAndOneShorterLast) {
  struct Case {
    const char* name;
    std::uint32_t limit;
    std::uint8_t level;
    Bytes data;
    std::size_t rowBytes;
  };
  // Random data keeps the deflated size near the input size, which ensures several chunks even at
  // the large limit. At level 0 the data is merely stored, so the output grows slightly beyond the
  // input.
  const Case kCases[] = {
      {"no rows", 65535, 6, {}, 100},
      {"small, one chunk", 65535, 9, PatternBytes(5000), 100},
      {"random at level 0", 65535, 0, RandomBytes(200000, 1), 999},
      {"random at level 9", 65535, 9, RandomBytes(150000, 2), 3000},
      {"small limit, many chunks", 1000, 6, RandomBytes(20000, 3), 64},
      // Tiny buffers fill at every turn of zlib's finishing calls, trailer included.
      {"limit 1", 1, 6, PatternBytes(3000), 50},
      {"limit 2", 2, 9, PatternBytes(3000), 50},
      {"limit 3", 3, 0, PatternBytes(300), 50},
      {"limit 4", 4, 6, RandomBytes(500, 4), 50},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject owner;
    owner.IdatChunkLimit = c.limit;
    const std::vector<std::size_t> sizes =
        CheckIdatRun(PushRows(owner, c.level, c.data, c.rowBytes), c.limit, WithFilterBytes(c.data, c.rowBytes));
    // Guards against a case that quietly fits into one or two chunks and so does not test the
    // cutting between full ones.
    if (c.data.size() > 2 * c.limit) {
      EXPECT_GT(sizes.size(), 2u);
    }
  }
}

TEST(ZlibAdapter, PushIdatWritesNoEmptyChunkAfterAnExactMultiple) {
  TPNGObject owner;
  // The target below is built from the number 65535, so a different default limit must stop the
  // test here.
  ASSERT_EQ(owner.IdatChunkLimit, 65535u);
  const std::int64_t target = 2 * 65535;
  // The surplus of 4096 bytes leaves room for the search to raise the input size above the target.
  const Bytes pool = RandomBytes(target + 4096, 7);
  for (std::uint8_t level : {0, 6}) {
    SCOPED_TRACE(testing::Message() << "level " << int{level});
    // Random bytes barely compress, so the deflated size follows the input size almost byte for
    // byte: correct the input size by the miss until the stream is exactly two chunks long. Block
    // and row boundaries make small jumps; another row size moves them.
    bool found = false;
    for (std::size_t rowBytes : {4095, 4000, 3001}) {
      // Starts slightly below the target, since the filter bytes, block headers and zlib wrapper
      // add to the deflated size.
      std::int64_t inputSize = target - 64;
      for (int attempt = 0; attempt < 8 && !found; ++attempt) {
        const Bytes input(pool.begin(), pool.begin() + inputSize);
        const Bytes written = PushRows(owner, level, input, rowBytes);
        std::int64_t total = 0;
        for (const ParsedChunk& chunk : ParseChunks(written, 0)) {
          total += static_cast<std::int64_t>(chunk.data.size());
        }
        if (total == target) {
          found = true;
          // A writer that flushed an empty buffer after the second full chunk would give a third
          // size here.
          EXPECT_EQ(CheckIdatRun(written, 65535, WithFilterBytes(input, rowBytes)),
                    (std::vector<std::size_t>{65535, 65535}));
        }
        // Moves the input by the miss: a stream 20 bytes too long makes the next input 20 bytes
        // shorter.
        inputSize += target - total;
      }
      if (found) break;
    }
    // Without this check the test would pass without having tested anything when the search fails.
    EXPECT_TRUE(found) << "no input size found that deflates to exactly two chunks";
  }
}

TEST(ZlibAdapter, StartDeflateRejectsALevelZlibDoesNotKnow) {
  TMemoryStream out;
  ZContext context;
  try {
    // Level 10 is outside zlib's range of 0 to 9, so zlib refuses it when the stream is set up.
    StartDeflate(out, 10, 65535, context);
    ADD_FAILURE() << "no error raised";
  } catch (const EPNGZLIBError& e) {
    EXPECT_EQ(e.Message(), std::string(PngLang::kZlibError) + "stream error (-2)");
  }
  // After a failed start the context must not count as open, and no partial chunk may have reached
  // the output.
  EXPECT_FALSE(context.IsOpen);
  EXPECT_TRUE(out.Bytes().empty());
}

TEST(ZlibAdapter, InflateWholeReturnsExactlyTheInflatedBytes) {
  // The sizes lie on and around 256 and a larger multiple of it, where output that exactly fills a
  // step could be cut short or counted twice.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257},
                           std::size_t{37 * 256}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    const Bytes raw = PatternBytes(size);
    const Bytes stream = Zlib(raw);
    // An existing block's contents are replaced.
    HeapBlock output = MakeBlock(10);
    std::memset(output.get(), 0xAB, 10);
    // The length and the error text start with wrong values, so the test notices if success leaves
    // either of them untouched.
    std::size_t outputLength = 12345;
    std::string errorText = "stale";
    ASSERT_TRUE(InflateWhole(stream.data(), stream.size(), output, outputLength, errorText));
    EXPECT_EQ(errorText, "");
    ASSERT_EQ(outputLength, size);
    // This holds for size 0 too: an empty result still comes with a block, so callers can tell it
    // from no result.
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(Bytes(output.get(), output.get() + outputLength), raw);
  }
}

TEST(ZlibAdapter, InflateWholeFailsOnBrokenStreams) {
  const Bytes raw = PatternBytes(2000);
  const Bytes stream = Zlib(raw);
  Bytes badHeader = stream;
  PatchByte(badHeader, 1, 0x9C, 0x9D);  // 78 9C is level 6's header; the check value no longer divides
  struct Case {
    const char* name;
    Bytes input;
    const char* wantText;  // null: any text
  };
  // With the last byte missing, the inflated data can be complete while the checksum is not.
  // Success therefore has to depend on reaching the end of the zlib stream, not on the amount of
  // output.
  const Case kCases[] = {
      {"empty input", {}, nullptr},
      {"last byte missing", Bytes(stream.begin(), stream.end() - 1), nullptr},
      {"cut in half", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2)), nullptr},
      {"bad header check", badHeader, "incorrect header check"},
      {"preset dictionary", StreamWithDictionary(raw), nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HeapBlock output;
    std::size_t outputLength = 0;
    std::string errorText;
    EXPECT_FALSE(InflateWhole(c.input.data(), c.input.size(), output, outputLength, errorText));
    if (c.wantText != nullptr) {
      EXPECT_EQ(errorText, c.wantText);
    }
    // A failure may leave a partial length behind, but it must not exceed what the stream really
    // holds.
    EXPECT_LE(outputLength, raw.size());
  }
}

TEST(ZlibAdapter, DeflateWholeMakesACompleteStream) {
  std::mt19937 random(5);
  std::string text;
  // Random letters carry almost five bits each, so 3000 of them still deflate to well over 256
  // bytes even at level 9.
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + random() % 26);
  const Bytes raw(text.begin(), text.end());
  for (int level : {0, 6, 9}) {
    SCOPED_TRACE(level);
    HeapBlock output;
    std::size_t outputLength = 0;
    std::string errorText;
    ASSERT_TRUE(DeflateWhole(raw.data(), raw.size(), level, output, outputLength, errorText));
    ASSERT_GT(outputLength, 256u) << "the text must take more than one output step";
    const Bytes stream(output.get(), output.get() + outputLength);
    // The test support's own inflater judges the stream first, so an error shared by DeflateWhole
    // and InflateWhole cannot hide in the round trip below.
    EXPECT_EQ(Unzlib(stream), raw);

    HeapBlock back;
    std::size_t backLength = 0;
    ASSERT_TRUE(InflateWhole(stream.data(), stream.size(), back, backLength, errorText));
    EXPECT_EQ(Bytes(back.get(), back.get() + backLength), raw);
  }
}

TEST(ZlibAdapter, DeflateWholeRejectsALevelZlibDoesNotKnow) {
  const Bytes raw = PatternBytes(10);
  HeapBlock output;
  std::size_t outputLength = 0;
  std::string errorText;
  // A bad level is reported through the return value here, whereas StartDeflate raises an
  // exception for the same level.
  EXPECT_FALSE(DeflateWhole(raw.data(), raw.size(), 10, output, outputLength, errorText));
  EXPECT_EQ(outputLength, 0u);
}
