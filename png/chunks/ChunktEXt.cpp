// The text chunk: payload to keyword and text, and back.
#include "png/chunks/ChunktEXt.h"

#include <cstring>

#include "png/PngErrors.h"
#include "png/PngLang.h"

namespace {

// Shorter payloads cannot hold a keyword, the separator and a text byte.
constexpr std::uint32_t kMinPayload = 3;

}  // namespace

void TChunktEXt::ReadKeyword() {
  const auto* bytes = reinterpret_cast<const char*>(Payload());
  const void* zero = std::memchr(bytes, 0, PayloadSize());
  const std::size_t length = zero == nullptr ? PayloadSize() : static_cast<const char*>(zero) - bytes;
  Keyword.assign(bytes, length);
}

bool TChunktEXt::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  if (!TChunk::Load(stream, typeCode, size)) return false;
  if (size < kMinPayload) return true;
  ReadKeyword();
  // Without a zero byte the keyword takes the whole payload and there is no text.
  const std::size_t textStart = Keyword.size() + 1;
  // With the five bytes "ab", zero, "cd", the keyword is 2 long, textStart is 3 and Text gets 2
  // bytes. Without a zero, textStart would be 6, and size - textStart would wrap around.
  if (textStart < size) {
    Text.assign(reinterpret_cast<const char*>(Payload()) + textStart, size - textStart);
  } else {
    Text.clear();
  }
  return true;
}

bool TChunktEXt::SaveKeywordAnd(TStream& stream, std::size_t gapLength, const unsigned char* body,
                                std::size_t bodyLength) {
  // Summed in 64 bits and checked before the resize, so the narrowing cast loses nothing and a
  // refusal leaves the payload as it was.
  const std::uint64_t length = std::uint64_t{Keyword.size()} + gapLength + bodyLength;
  if (length > kMaxChunkLength) return false;
  ResizePayload(static_cast<std::uint32_t>(length));
  unsigned char* payload = Payload();
  // These zeros become the gap: the separator here, and the separator plus method byte for zTXt.
  std::memset(payload, 0, length);
  std::memcpy(payload, Keyword.data(), Keyword.size());
  if (bodyLength > 0) std::memcpy(payload + Keyword.size() + gapLength, body, bodyLength);
  return WriteFramed(stream);
}

// The length prefix marks where the keyword ends: "ab" with "c" gives "2:abc", while "a" with "bc"
// gives "1:abc".
std::string TChunktEXt::FieldState() const { return std::to_string(Keyword.size()) + ':' + Keyword + Text; }

bool TChunktEXt::RebuildsAsRead() const {
  const std::size_t keywordLength = Keyword.size();
  // Equal sizes keep the compares and the separator lookup below inside the payload.
  if (PayloadSize() != keywordLength + 1 + Text.size()) return false;
  const unsigned char* payload = Payload();
  return std::memcmp(payload, Keyword.data(), keywordLength) == 0 && payload[keywordLength] == 0 &&
         std::memcmp(payload + keywordLength + 1, Text.data(), Text.size()) == 0;
}

bool TChunktEXt::Save(TStream& stream) {
  if (WriteKeptPayload(stream)) return true;
  return SaveKeywordAnd(stream, /*gapLength=*/1, reinterpret_cast<const unsigned char*>(Text.data()), Text.size());
}

void TChunktEXt::CopyFrom(const TChunk& source) {
  const auto* other = dynamic_cast<const TChunktEXt*>(&source);
  if (other == nullptr) RaisePngError<EPngError>(PngLang::kChunksNotCompatible);
  // Only the fields are taken: the cast also accepts a zTXt chunk, whose payload is laid out
  // differently.
  Keyword = other->Keyword;
  Text = other->Text;
}
