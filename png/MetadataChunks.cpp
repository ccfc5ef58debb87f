// Dropping the chunks that only describe an image.
#include "png/MetadataChunks.h"

#include <algorithm>
#include <array>
#include <memory>

#include "png/Chunk.h"
#include "png/PngObject.h"

namespace {

// Each of these has an uppercase second letter, so the private-chunk case test would miss them and
// they have to be matched by name.
constexpr std::array<std::string_view, 15> kMetadataTypes = {"tEXt", "zTXt", "iTXt", "tIME", "eXIf",
                                                             "pHYs", "oFFs", "pCAL", "sCAL", "sTER",
                                                             "bKGD", "hIST", "sPLT", "sBIT", "dSIG"};

// An animation's chunks were named before they were made public: their case says private.
constexpr std::array<std::string_view, 3> kAnimationTypes = {"acTL", "fcTL", "fdAT"};

// Fixed ASCII ranges, so the result does not vary with the locale as std::isalpha's does.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsLowercase(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

bool IsMetadataChunkType(std::string_view type) {
  if (type.size() != 4 || !std::all_of(type.begin(), type.end(), IsLetter)) return false;
  if (std::find(kMetadataTypes.begin(), kMetadataTypes.end(), type) != kMetadataTypes.end()) return true;
  // Must come before the case test, which acTL, fcTL and fdAT would all pass.
  if (std::find(kAnimationTypes.begin(), kAnimationTypes.end(), type) != kAnimationTypes.end()) return false;
  return IsLowercase(type[0]) && IsLowercase(type[1]);  // ancillary and private
}

bool IsDroppableChunkType(std::string_view type) {
  // An uppercase first letter marks a critical chunk, such as IHDR or IDAT, and is refused here.
  if (type.size() != 4 || !std::all_of(type.begin(), type.end(), IsLetter) || !IsLowercase(type[0])) return false;
  if (type == "tRNS") return false;
  return std::find(kAnimationTypes.begin(), kAnimationTypes.end(), type) == kAnimationTypes.end();
}

// Compacts the list in place: kept never passes i, so a write never hits an unread slot. With five
// chunks and 1 and 3 dropped, 2 and 4 move to slots 1 and 2, and the result is 2.
std::int32_t StripChunks(TPNGObject& image, const std::function<bool(std::string_view type)>& isDropped) {
  TPNGList& list = image.ChunkList;
  std::int32_t kept = 0;
  const std::int32_t count = list.Count();
  for (std::int32_t i = 0; i < count; ++i) {
    TChunk* chunk = list.ItemAt(i);
    if (isDropped(ChunkTypeText(chunk->TypeCode()))) {
      std::unique_ptr<TChunk>(chunk).reset();
    } else {
      list.PutItem(kept++, chunk);
    }
  }
  // Slots from kept on still hold pointers to moved or freed chunks, so the count must exclude
  // them.
  list.SetCount(kept);
  return count - kept;
}

std::int32_t StripMetadataChunks(TPNGObject& image) { return StripChunks(image, IsMetadataChunkType); }
