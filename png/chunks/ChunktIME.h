// The time chunk: the image's last-modification time, read into fields and written back from them.
#pragma once

#include <array>
#include <cstdint>

#include "png/Chunk.h"

class TChunktIME : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "tIME";

  explicit TChunktIME(TPNGObject* owner) : TChunk(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // Type code, payload and the six fields of another tIME chunk.
  void CopyFrom(const TChunk& source) override;
  // A payload of any size but 7 leaves the fields as they are.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // Always 7 bytes.
  bool Save(TStream& stream) override;

  // Not range-checked.
  std::uint16_t Year = 0;
  std::uint8_t Month = 0;
  std::uint8_t Day = 0;
  std::uint8_t Hour = 0;
  std::uint8_t Minute = 0;
  std::uint8_t Second = 0;

 protected:
  std::string FieldState() const override;
  // A payload of any size but 7 comes back as 7 bytes.
  bool RebuildsAsRead() const override;

 private:
  // The seven payload bytes the fields make.
  std::array<unsigned char, 7> FieldBytes() const;
};
