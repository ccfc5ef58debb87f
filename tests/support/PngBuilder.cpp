// Hand-built PNG datastreams for tests.
#include "tests/support/PngBuilder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace {

// Most significant byte first; the cast keeps the low 8 bits of each shift, so 258 is appended as
// 0, 0, 1, 2.
void AppendBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The caller makes sure that four bytes exist from offset on. Each byte is widened to unsigned 32
// bits before its shift, so a first byte of 128 or more does not run into the sign bit of an int.
std::uint32_t BigEndian32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

}  // namespace

PngBuilder& PngBuilder::Signature() {
  // Nothing else adds these bytes, so a test that wants a stream without a signature just does not
  // call this.
  const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  bytes_.insert(bytes_.end(), signature, signature + 8);
  return *this;
}

PngBuilder& PngBuilder::Chunk(const char type[4], const std::vector<std::uint8_t>& payload) {
  return ChunkWithCrc(type, payload, ChunkCrc(type, payload));
}

// The length field is taken from the payload and so agrees with it whatever the CRC; a chunk with
// a wrong length has to go through Raw.
PngBuilder& PngBuilder::ChunkWithCrc(const char type[4], const std::vector<std::uint8_t>& payload,
                                     std::uint32_t crc) {
  AppendBigEndian32(bytes_, static_cast<std::uint32_t>(payload.size()));
  bytes_.insert(bytes_.end(), type, type + 4);
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  AppendBigEndian32(bytes_, crc);
  return *this;
}

PngBuilder& PngBuilder::Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                             std::uint8_t colorType, std::uint8_t interlace) {
  std::vector<std::uint8_t> payload;
  AppendBigEndian32(payload, width);
  AppendBigEndian32(payload, height);
  // The two zeros are the compression and filter methods, 0 being the one value PNG defines for
  // each. With the two 4-byte sizes this makes 13 bytes.
  payload.insert(payload.end(), {bitDepth, colorType, 0, 0, interlace});
  return Chunk("IHDR", payload);
}

PngBuilder& PngBuilder::Idat(const std::vector<std::uint8_t>& zlibStream, std::size_t chunkSize) {
  // chunkSize must be above 0, as it is what moves start on. With 65535, a stream of 150000 bytes
  // becomes chunks of 65535, 65535 and 18930; an empty stream adds no chunk at all.
  for (std::size_t start = 0; start < zlibStream.size(); start += chunkSize) {
    const std::size_t end = std::min(zlibStream.size(), start + chunkSize);
    Chunk("IDAT", std::vector<std::uint8_t>(zlibStream.begin() + start, zlibStream.begin() + end));
  }
  return *this;
}

PngBuilder& PngBuilder::Iend() { return Chunk("IEND", {}); }

PngBuilder& PngBuilder::Raw(const std::vector<std::uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// The second crc32 call carries on from the result of the first, which gives the CRC of type and
// payload as one run of bytes. The length field is not covered. Exactly four bytes of type are
// read, so it needs no terminator.
std::uint32_t ChunkCrc(const char type[4], const std::vector<std::uint8_t>& payload) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // zlib's crc32 answers 0 for a null buffer, which an empty vector may hand it.
  if (!payload.empty()) crc = crc32(crc, payload.data(), static_cast<uInt>(payload.size()));
  return static_cast<std::uint32_t>(crc);
}

std::vector<std::uint8_t> Zlib(const std::vector<std::uint8_t>& raw, int level) {
  // The worst-case size for this input; compress2 then replaces it with the number of bytes it
  // really wrote, to which out is cut below.
  uLongf size = compressBound(raw.size());
  std::vector<std::uint8_t> out(size);
  const int result = compress2(out.data(), &size, raw.data(), raw.size(), level);
  EXPECT_EQ(result, Z_OK) << "compress2 at level " << level;
  // After a failure the caller gets an empty vector and the test is marked failed, but it runs on.
  out.resize(result == Z_OK ? size : 0);
  return out;
}

std::vector<std::uint8_t> Unzlib(const std::vector<std::uint8_t>& zlibStream) {
  // Zeroed so that the allocator pointers are null, which makes zlib use its own allocation
  // functions.
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = const_cast<Bytef*>(zlibStream.data());
  z.avail_in = static_cast<uInt>(zlibStream.size());
  std::vector<std::uint8_t> out;
  std::uint8_t step[4096];
  int result = Z_OK;
  // Each turn yields up to 4096 bytes. A stream cut short ends the loop as well: once inflate can
  // make no progress it answers Z_BUF_ERROR, which the check after the loop reports.
  while (result == Z_OK) {
    z.next_out = step;
    z.avail_out = sizeof step;
    result = inflate(&z, Z_NO_FLUSH);
    // inflate leaves next_out just behind the last byte it wrote, so only the bytes of this turn
    // are taken.
    out.insert(out.end(), step, z.next_out);
  }
  EXPECT_EQ(result, Z_STREAM_END) << "zlib stream does not end properly";
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the zlib stream";
  static_cast<void>(inflateEnd(&z));  // nothing to learn from it here
  return out;
}

void PatchByte(std::vector<std::uint8_t>& file, std::size_t offset, std::uint8_t expectedOld, std::uint8_t newValue) {
  if (offset >= file.size()) {
    ADD_FAILURE() << "PatchByte: offset " << offset << " beyond a file of " << file.size() << " bytes";
    return;
  }
  if (file[offset] != expectedOld) {
    ADD_FAILURE() << "PatchByte: byte " << offset << " is " << int{file[offset]} << ", expected "
                  << int{expectedOld};
    return;
  }
  file[offset] = newValue;
}

std::vector<ParsedChunk> ParseChunks(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::vector<ParsedChunk> chunks;
  while (offset < bytes.size()) {
    // A chunk without data takes 12 bytes: length, type and CRC, 4 each. With fewer left, the
    // reads below would leave the vector.
    if (bytes.size() - offset < 12) {
      ADD_FAILURE() << "ParseChunks: chunk frame cut short at offset " << offset;
      break;
    }
    const std::uint32_t length = BigEndian32At(bytes, offset);
    // Compared against what is left, which cannot wrap after the check above; a declared length of
    // 4294967295 is simply too long.
    if (bytes.size() - offset - 12 < length) {
      ADD_FAILURE() << "ParseChunks: chunk data cut short at offset " << offset;
      break;
    }
    ParsedChunk chunk;
    chunk.type.assign(bytes.begin() + offset + 4, bytes.begin() + offset + 8);
    chunk.data.assign(bytes.begin() + offset + 8, bytes.begin() + offset + 8 + length);
    chunk.crc = BigEndian32At(bytes, offset + 8 + length);
    // A wrong CRC is recorded and does not fail the test; callers that care look at crcMatches.
    chunk.crcMatches = chunk.crc == ChunkCrc(chunk.type.c_str(), chunk.data);
    chunks.push_back(std::move(chunk));
    offset += 12 + std::size_t{length};
  }
  return chunks;
}
