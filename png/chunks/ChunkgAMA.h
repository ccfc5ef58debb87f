// The gamma chunk: reading it builds the owner's gamma tables; it is written back as read.
#pragma once

#include <cstdint>

#include "png/Chunk.h"

class TChunkgAMA : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "gAMA";

  explicit TChunkgAMA(TPNGObject* owner);

  std::string_view ChunkType() const override { return kTypeText; }
  void CopyFrom(const TChunk& source) override;
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;

  // The image gamma times 100000. A payload of another length than 4 reads, and is rewritten, as 1.
  std::uint32_t GammaValue();
  void SetGammaValue(std::uint32_t value);
};

// Fills GammaLUT and the entries of InverseGammaLUT it reaches for a gAMA value (gamma x 100000);
// 0 leaves both tables as they are.
void BuildGammaTables(std::uint32_t gammaValue, std::uint8_t gammaLut[256], std::uint8_t inverseGammaLut[256]);

// True when every entry maps to itself, so that lookups through the table can be skipped.
bool IsIdentityTable(const std::uint8_t table[256]);
