// The image data chunk: decodes the IDAT run into the header's storage and encodes it back.
#pragma once

#include <cstdint>

#include "platform/Heap.h"
#include "png/Chunk.h"

class TChunkIHDR;

class TChunkIDAT : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "IDAT";

  explicit TChunkIDAT(TPNGObject* owner) : TChunk(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // Inflates the image data from this chunk and the IDAT chunks after it straight into the
  // storage; leaves the stream just after the CRC of the last IDAT chunk it needed.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // Encodes the storage as one or more IDAT chunks.
  bool Save(TStream& stream) override;

 private:
  // The record of one Load or Save, worked in by the codec alone; the row buffers live for one call.
  friend class IdatDecoder;
  friend class IdatEncoder;

  TChunkIHDR* HeaderRef = nullptr;
  std::int32_t CachedWidth = 0;
  std::int32_t CachedHeight = 0;
  // Bytes of the PNG row being worked on, without the filter-type byte, and of one pixel.
  std::uint32_t RowLength = 0;
  std::uint32_t PixelStep = 0;
  // Encoder: one filtered row per filter type; [0] also carries the previous raw row.
  HeapBlock CandidateRows[5];
  HeapBlock PackedRow;
  // Decoder: current and previous inflated row, byte 0 the filter type; ActiveRow picks the current.
  HeapBlock RowPair[2];
  bool ActiveRow = false;
  // Stream position where the data field of the IDAT chunk being read ends.
  std::int64_t IdatDataEnd = 0;
};
