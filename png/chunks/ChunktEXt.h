// The text chunk: a keyword and a text, read into fields and written back from them.
#pragma once

#include <cstdint>
#include <string>

#include "png/Chunk.h"

class TChunktEXt : public TChunk {
 public:
  static constexpr std::string_view kTypeText = "tEXt";

  explicit TChunktEXt(TPNGObject* owner) : TChunktEXt(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // Takes Keyword and Text of another tEXt or zTXt chunk.
  void CopyFrom(const TChunk& source) override;
  // Payloads under 3 bytes leave the fields as they are.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // Keyword, a zero byte, Text.
  bool Save(TStream& stream) override;

  // Bytes pass through unchanged; Text may hold zero bytes.
  std::string Keyword;
  std::string Text;

 protected:
  TChunktEXt(TPNGObject* owner, std::string_view typeText) : TChunk(owner, typeText) {}
  std::string FieldState() const override;
  // A payload without a separator or under 3 bytes comes back otherwise.
  bool RebuildsAsRead() const override;
  // Keyword := the payload bytes before its first zero byte (all of them without one).
  void ReadKeyword();
  // Writes the payload Keyword, gapLength zero bytes, body; false, writing nothing, when that
  // would be too long for a chunk.
  bool SaveKeywordAnd(TStream& stream, std::size_t gapLength, const unsigned char* body, std::size_t bodyLength);
};
