// Chunk framing: reading and writing the length, type and CRC fields around a chunk's data.
#include "png/ChunkFraming.h"

#include "platform/Streams.h"
#include "png/ByteOrder.h"

TChunkHead ReadChunkHead(TStream& stream) {
  TChunkHead head;
  unsigned char lengthField[4] = {};
  head.LengthBytesRead = stream.Read(lengthField, 4);
  head.Length = ReadBigEndian32(lengthField);
  // A short length field means the stream has ended: there is no type to read.
  if (head.HasLength()) head.TypeBytesRead = stream.Read(head.Type.data(), 4);
  return head;
}

bool ReadCrcField(TStream& stream, std::uint32_t& stored) {
  unsigned char field[4] = {};
  const bool isWhole = stream.Read(field, 4) == 4;
  stored = ReadBigEndian32(field);
  return isWhole;
}

bool CrcFieldMatches(TStream& stream, std::uint32_t crcRegister) {
  std::uint32_t stored = 0;
  // A CRC cut short by the end of the stream does not match.
  return ReadCrcField(stream, stored) && stored == FinalCrc(crcRegister);
}

void WriteChunk(TStream& stream, const unsigned char type[4], const void* data, std::uint32_t length) {
  WriteChunk(stream, type, nullptr, 0, data, length);
}

void WriteChunk(TStream& stream, const unsigned char type[4], const void* prefix, std::uint32_t prefixLength,
                const void* data, std::uint32_t length) {
  unsigned char field[4];
  WriteBigEndian32(field, prefixLength + length);
  stream.Write(field, 4);
  stream.Write(type, 4);
  if (prefixLength > 0) stream.Write(prefix, prefixLength);
  if (length > 0) stream.Write(data, length);
  std::uint32_t crc = ChunkCrcStart(type);
  if (prefixLength > 0) crc = CrcUpdate(crc, prefix, prefixLength);
  WriteBigEndian32(field, FinalCrc(CrcUpdate(crc, data, length)));
  stream.Write(field, 4);
}
