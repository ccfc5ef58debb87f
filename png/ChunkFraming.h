// Chunk framing: the length, type and CRC fields around a chunk's data, read and written in one place.
#pragma once

#include <cstdint>

#include "png/Chunk.h"
#include "png/Crc.h"

class TStream;

// The length and type fields that open a chunk. Bytes missing at the end of the stream read as 0.
struct TChunkHead {
  std::uint32_t Length = 0;
  TChunkCode Type{};
  std::int64_t LengthBytesRead = 0;  // 0 to 4; the type is read only after a whole length
  std::int64_t TypeBytesRead = 0;    // 0 to 4
  bool HasLength() const { return LengthBytesRead == 4; }
  bool IsWhole() const { return LengthBytesRead == 4 && TypeBytesRead == 4; }
};

TChunkHead ReadChunkHead(TStream& stream);

// The CRC register over the type field, which every chunk's CRC starts with; CrcUpdate continues it
// over the data.
inline std::uint32_t ChunkCrcStart(const unsigned char type[4]) { return CrcUpdate(kCrcStart, type, 4); }
// The value stored in the CRC field for a register.
inline std::uint32_t FinalCrc(std::uint32_t crcRegister) { return crcRegister ^ 0xFFFFFFFFu; }

// Reads the CRC field into stored; false when the stream ended first (missing bytes read as 0).
[[nodiscard]] bool ReadCrcField(TStream& stream, std::uint32_t& stored);
// Reads the CRC field and tells whether it is all there and matches the register.
[[nodiscard]] bool CrcFieldMatches(TStream& stream, std::uint32_t crcRegister);

// Writes length, type, length bytes of data (null when length is 0) and the CRC.
void WriteChunk(TStream& stream, const unsigned char type[4], const void* data, std::uint32_t length);
// The same for data that comes in two parts: prefixLength bytes of prefix, then length bytes.
void WriteChunk(TStream& stream, const unsigned char type[4], const void* prefix, std::uint32_t prefixLength,
                const void* data, std::uint32_t length);
