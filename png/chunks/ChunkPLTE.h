// The palette chunk: its colours live in the header's colour table, gamma corrected.
#pragma once

#include <cstdint>

#include "png/Chunk.h"

class TChunkPLTE : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "PLTE";

  explicit TChunkPLTE(TPNGObject* owner) : TChunk(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // Takes EntryCount only; the colours come with the header's copy.
  void CopyFrom(const TChunk& source) override;
  // Fills the colour table through GammaLUT; a bad size raises EPNGInvalidPalette and changes nothing.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // Rebuilds the payload from the colour table through InverseGammaLUT.
  bool Save(TStream& stream) override;

  // Colour-table entry index as 0x00RRGGBB (the corrected colour); EPngError when index >= EntryCount.
  std::uint32_t PaletteEntry(std::uint8_t index) const;

  // Number of palette entries, 0 to 256.
  std::int32_t EntryCount = 0;

 protected:
  std::string FieldState() const override { return RebuiltBytes(); }
  // Not where the image data rewrote the colour table after reading (the grey ramp, a second PLTE).
  bool RebuildsAsRead() const override;

 private:
  // EntryCount entries of the colour table through InverseGammaLUT, as red, green, blue.
  std::string RebuiltBytes() const;
};
