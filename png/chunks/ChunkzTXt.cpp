// The compressed text chunk: inflating the text on reading, deflating it on writing.
#include "png/chunks/ChunkzTXt.h"

#include <limits>
#include <string>

#include "platform/Heap.h"
#include "png/PngObject.h"
#include "png/codec/ZlibAdapter.h"

namespace {

// Shorter payloads are left as the tEXt reading took them.
constexpr std::uint32_t kMinPayload = 4;
constexpr std::uint8_t kMethodZlib = 0;

}  // namespace

bool TChunkzTXt::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  holdsContent_ = false;
  isBeyondTextLimit_ = false;
  if (!TChunktEXt::Load(stream, typeCode, size)) return false;
  if (size < kMinPayload) return true;
  ReadKeyword();
  Text.clear();
  // A payload that ends before the method byte has no text to offer.
  const std::size_t methodAt = Keyword.size() + 1;
  if (methodAt >= size) return true;
  if (Payload()[methodAt] != kMethodZlib) return true;
  HeapBlock inflated;
  std::size_t inflatedLength = 0;
  std::string errorText;
  const std::uint8_t* compressed = Payload() + methodAt + 1;
  const std::size_t compressedLength = size - methodAt - 1;
  // A megabyte of stream may inflate to a gigabyte: past the owner's limit the inflating stops.
  const std::uint64_t limit = Owner()->MaxTextBytes;
  const std::size_t maxTextLength =
      limit == 0 || limit > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                    : static_cast<std::size_t>(limit);
  switch (InflateBounded(compressed, compressedLength, maxTextLength, inflated, inflatedLength, errorText)) {
    case TInflateResult::Inflated: break;
    // A damaged stream is no error for an ancillary chunk: the text stays empty.
    case TInflateResult::Damaged: return true;
    // The payload stays as read, to be written back whole: a text cut at the limit would be a lie.
    case TInflateResult::TooLong:
      isBeyondTextLimit_ = true;
      fieldStateAtLoad_ = FieldState();
      return true;
  }
  if (inflatedLength > 0) Text.assign(reinterpret_cast<const char*>(inflated.get()), inflatedLength);
  inflated.reset();
  // A zlib stream ends with its checksum, so one that still inflates without the payload's last
  // byte was followed by bytes Text cannot hold. Asked only where the answer is used.
  holdsContent_ = !Owner()->ExactSamples ||
                  !InflateWhole(compressed, compressedLength - 1, inflated, inflatedLength, errorText);
  return true;
}

bool TChunkzTXt::Save(TStream& stream) {
  // The payload still holds the bytes read until a Save rebuilds it.
  if (isBeyondTextLimit_ && FieldState() == fieldStateAtLoad_) return WriteFramed(stream);
  isBeyondTextLimit_ = false;
  if (WriteKeptPayload(stream)) return true;
  // An empty text is written, and kept, as one space; exact samples keep it empty.
  if (Text.empty() && !Owner()->ExactSamples) Text.push_back(' ');
  HeapBlock deflated;
  std::size_t deflatedLength = 0;
  std::string errorText;
  if (!DeflateWhole(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size(), Owner()->DeflateLevel, deflated,
                    deflatedLength, errorText)) {
    return false;
  }
  // The zero separator and the method byte 0 (zlib) stand between keyword and stream.
  return SaveKeywordAnd(stream, /*gapLength=*/2, deflated.get(), deflatedLength);
}

void TChunkzTXt::CopyFrom(const TChunk& source) {
  TChunktEXt::CopyFrom(source);
  const auto* other = dynamic_cast<const TChunkzTXt*>(&source);
  isBeyondTextLimit_ = other != nullptr && other->isBeyondTextLimit_;
  if (!isBeyondTextLimit_) return;
  // The copy writes the same stream back, as the source would.
  TChunk::CopyFrom(source);
  fieldStateAtLoad_ = other->fieldStateAtLoad_;
}
