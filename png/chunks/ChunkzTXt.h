// The compressed text chunk: a tEXt chunk whose text is deflated in the payload.
#pragma once

#include <cstdint>

#include "png/chunks/ChunktEXt.h"

class TChunkzTXt : public TChunktEXt {
 public:
  static constexpr std::string_view kTypeText = "zTXt";

  explicit TChunkzTXt(TPNGObject* owner) : TChunktEXt(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // Text holds the inflated text; an unknown method or a damaged stream reads as empty text.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // An empty Text becomes one space first; false, writing nothing, when deflating fails.
  bool Save(TStream& stream) override;

 protected:
  // The keyword, method 0 and a stream that inflates to Text and ends with the payload; the stream
  // itself may differ when written.
  bool RebuildsAsRead() const override { return holdsContent_; }

 private:
  bool holdsContent_ = false;
};
