// Hand-built PNG datastreams for tests: signature and chunks with a right or a deliberately wrong CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Appends to a byte vector in datastream order. CRCs come from zlib's crc32, independent of ours.
class PngBuilder {
 public:
  PngBuilder& Signature();
  // Length, type, payload and the correct CRC.
  PngBuilder& Chunk(const char type[4], const std::vector<std::uint8_t>& payload);
  // The same with the given CRC, right or wrong.
  PngBuilder& ChunkWithCrc(const char type[4], const std::vector<std::uint8_t>& payload, std::uint32_t crc);
  // A 13-byte IHDR chunk.
  PngBuilder& Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colorType,
                   std::uint8_t interlace = 0);
  // The zlib stream cut into IDAT chunks of chunkSize bytes and a shorter last one.
  PngBuilder& Idat(const std::vector<std::uint8_t>& zlibStream, std::size_t chunkSize = 65535);
  PngBuilder& Iend();
  // Bytes as they are, e.g. a chunk cut short.
  PngBuilder& Raw(const std::vector<std::uint8_t>& bytes);

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Samples per pixel of a PNG colour type: grey 1, RGB 3, palette 1, grey+alpha 2, RGBA 4.
inline int ChannelsOf(int colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// The CRC of a chunk over its type and payload.
std::uint32_t ChunkCrc(const char type[4], const std::vector<std::uint8_t>& payload);

// A complete zlib stream of raw at the given level (zlib's compress2).
std::vector<std::uint8_t> Zlib(const std::vector<std::uint8_t>& raw, int level = 6);
// Inflates a complete zlib stream with zlib's own calls; fails the test on a bad stream.
std::vector<std::uint8_t> Unzlib(const std::vector<std::uint8_t>& zlibStream);

// Changes one byte of a file after checking it holds the value the test expects there.
void PatchByte(std::vector<std::uint8_t>& file, std::size_t offset, std::uint8_t expectedOld, std::uint8_t newValue);

// A chunk as found in a datastream.
struct ParsedChunk {
  std::string type;
  std::vector<std::uint8_t> data;
  std::uint32_t crc = 0;
  bool crcMatches = false;
};
// The chunks from offset on (8 skips a signature); a chunk cut short fails the test and ends the list.
std::vector<ParsedChunk> ParseChunks(const std::vector<std::uint8_t>& bytes, std::size_t offset = 8);
