// The transparency chunk: palette alphas or the key colour of a gray or truecolour image.
#pragma once

#include <cstdint>

#include "platform/Graphics.h"
#include "png/Chunk.h"

class TChunktRNS : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "tRNS";

  explicit TChunktRNS(TPNGObject* owner) : TChunk(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // Copies AlphaTable, HasKeyColor, type code and payload of another tRNS chunk.
  void CopyFrom(const TChunk& source) override;
  // More than 256 bytes raises EPNGInvalidPalette before anything changes.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // The payload keeps its size and takes the leading bytes of AlphaTable.
  bool Save(TStream& stream) override;

  // The transparent colour, read from the payload as the header's colour type says.
  TColor KeyColor() const;
  // Makes color the only transparent colour and sizes the payload for it.
  void SetKeyColor(TColor color);
  // A grey image's key sample (the first two payload bytes) times scale, at most 65535: the key of
  // samples written at a greater depth. Shorter payloads stay as they are.
  void ScaleGrayKey(std::uint32_t scale);

  // True for gray and truecolour images; for palette images when exactly one entry is not opaque.
  bool HasKeyColor = false;
  // Palette images: alpha of entry i; gray and truecolour images: the raw payload bytes.
  std::uint8_t AlphaTable[256] = {};
};
