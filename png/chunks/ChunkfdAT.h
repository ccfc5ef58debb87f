// The frame data chunk: the image data of one animation frame, decoded into the frame's storage.
#pragma once

#include <cstdint>
#include <vector>

#include "png/Chunk.h"
#include "png/ImageDataStream.h"

class TChunkfcTL;

// Made by the reader only when the owner reads frames; otherwise fdAT stays a plain chunk. Like
// the image data, one object stands for the whole run of a frame's fdAT chunks.
class TChunkfdAT : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "fdAT";

  explicit TChunkfdAT(TPNGObject* owner) : TChunk(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // Decodes this chunk and the fdAT chunks after it that the frame's data needs into the planes of
  // its frame control, checking their sequence numbers; leaves the stream after the last one's CRC.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // Encodes the frame's planes as fdAT chunks numbered on from the owner's writing.
  bool Save(TStream& stream) override;

  // The frame control this data belongs to: the last fcTL before this chunk in the owner's list;
  // null when there is none.
  TChunkfcTL* Control() const;
  // The fdAT chunks the last Load read.
  std::uint32_t ChunksRead = 0;
  // The frame's planes encoded by the owner's settings as one zlib stream, without chunks; the bit
  // depth is the planes' own. Touches nothing of the owner, so frames may be encoded side by side.
  std::vector<std::uint8_t> EncodeStream();
  // The frame's zlib stream, when it was encoded ahead (beside other frames); the next Save frames
  // it instead of encoding the planes, and drops it.
  std::vector<std::uint8_t> PreparedStream;
};
