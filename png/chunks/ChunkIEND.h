// The end chunk: no content of its own.
#pragma once

#include "png/Chunk.h"

class TChunkIEND : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "IEND";
  explicit TChunkIEND(TPNGObject* owner) : TChunk(owner, kTypeText) {}
  std::string_view ChunkType() const override { return kTypeText; }
};
