// The image data chunk: the place of the image data in the chunk list, decoded and encoded by the codec.
#pragma once

#include <cstdint>

#include "png/Chunk.h"
#include "png/ImageDataStream.h"

class TChunkIDAT : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "IDAT";

  explicit TChunkIDAT(TPNGObject* owner) : TChunk(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // Decodes the image data from this chunk and the IDAT chunks after it straight into the header's
  // storage; leaves the stream just after the CRC of the last IDAT chunk it needed.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // Encodes the header's storage as one or more IDAT chunks.
  bool Save(TStream& stream) override;

  // The still image's chunk run: IDAT chunks, nothing before the stream's bytes.
  static const TChunkRun& ImageDataRun();
};
