// The compressed text chunk: a tEXt chunk whose text is deflated in the payload.
#pragma once

#include <cstdint>
#include <string>

#include "png/chunks/ChunktEXt.h"

class TChunkzTXt : public TChunktEXt {
 public:
  static constexpr std::string_view kTypeText = "zTXt";

  explicit TChunkzTXt(TPNGObject* owner) : TChunktEXt(owner, kTypeText) {}

  std::string_view ChunkType() const override { return kTypeText; }
  // Text holds the inflated text; an unknown method or a damaged stream reads as empty text. So
  // does a text longer than the owner's MaxTextBytes, which is inflated no further than that.
  bool Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) override;
  // An empty Text becomes one space first; false, writing nothing, when deflating fails. A text
  // beyond the limit is written as read while Keyword and Text stay as reading left them.
  bool Save(TStream& stream) override;
  // Takes Keyword and Text; from a zTXt whose text was beyond the limit, its payload too.
  void CopyFrom(const TChunk& source) override;

 protected:
  // The keyword, method 0 and a stream that inflates to Text and ends with the payload; the stream
  // itself may differ when written.
  bool RebuildsAsRead() const override { return holdsContent_; }

 private:
  bool holdsContent_ = false;
  // The text passed MaxTextBytes on reading; the payload is the one read while the fields are as
  // they were then (fieldStateAtLoad_).
  bool isBeyondTextLimit_ = false;
  std::string fieldStateAtLoad_;
};
