// The animation control chunk: how many frames an animated image has and how often it plays.
#pragma once

#include <cstdint>

#include "png/Chunk.h"

// Made by the reader only when the owner reads frames; otherwise acTL stays a plain chunk.
class TChunkacTL : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "acTL";

  explicit TChunkacTL(TPNGObject* owner) : TChunk(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  void CopyFrom(const TChunk& source) override;
  // A payload of any size but 8 raises EPngInvalidAnimation.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  bool Save(TStream& stream) override;

  std::uint32_t FrameCount = 0;
  std::uint32_t PlayCount = 0;  // 0: for ever
};
