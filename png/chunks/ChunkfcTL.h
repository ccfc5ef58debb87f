// The frame control chunk: one frame of an animation, its place, timing and how it is drawn.
#pragma once

#include <cstdint>
#include <memory>

#include "png/Chunk.h"
#include "png/chunks/ChunkIHDR.h"

enum TDisposeOp : std::uint8_t { doNone = 0, doBackground = 1, doPrevious = 2 };
enum TBlendOp : std::uint8_t { boSource = 0, boOver = 1 };

// Made by the reader only when the owner reads frames; otherwise fcTL stays a plain chunk.
class TChunkfcTL : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "fcTL";

  explicit TChunkfcTL(TPNGObject* owner) : TChunk(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // The fields and a copy of the frame's pixels.
  void CopyFrom(const TChunk& source) override;
  // A payload of any size but 26 raises EPngInvalidAnimation.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // The fields, with the sequence number the owner's writing has come to.
  bool Save(TStream& stream) override;

  // As read; writing numbers the animation's chunks anew.
  std::uint32_t SequenceNumber = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint32_t XOffset = 0;
  std::uint32_t YOffset = 0;
  std::uint16_t DelayNumerator = 0;
  std::uint16_t DelayDenominator = 0;
  std::uint8_t DisposeOp = doNone;
  std::uint8_t BlendOp = boSource;

  // The frame's pixels when its data is in fdAT chunks: storage of the frame's size with the
  // image's colour type, depth and colour table. Null for the frame that is the image itself.
  std::unique_ptr<TChunkIHDR> Planes;
  // Makes Planes, zeroed, for the frame's size from the image's header.
  TChunkIHDR& MakePlanes(const TChunkIHDR& image);
};
