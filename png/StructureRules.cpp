// The structure rules of a strict read: header fields, chunk order, repeats and lengths.
#include "png/StructureRules.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "png/ByteOrder.h"
#include "png/PixelFormat.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkgAMA.h"
#include "png/chunks/ChunktEXt.h"
#include "png/chunks/ChunktIME.h"

namespace {

// Where a chunk may stand: once or repeatedly, before PLTE, after PLTE (when there is one), before
// the image data. Chunks not listed may stand anywhere between header and end, any number of times.
struct ChunkPlacement {
  std::string_view type;
  bool isOnce;
  bool isBeforePalette;
  // Acts in two ways: the chunk is refused at once if it cannot stand without PLTE, otherwise it
  // is remembered and a PLTE that comes later is refused.
  bool isAfterPalette;
  bool isBeforeImageData;
};

// The flags follow the field order: once, before PLTE, after PLTE, before image data. No row sets
// both palette flags. IDAT has no row, so its repeats pass the once rule.
constexpr ChunkPlacement kPlacements[] = {
    {"IHDR", true, true, false, true},   {"PLTE", true, false, false, true},  {"cHRM", true, true, false, true},
    {"gAMA", true, true, false, true},   {"iCCP", true, true, false, true},   {"sBIT", true, true, false, true},
    {"sRGB", true, true, false, true},   {"cICP", true, true, false, true},   {"mDCv", true, true, false, true},
    {"cLLI", true, true, false, true},   {"bKGD", true, false, true, true},   {"hIST", true, false, true, true},
    {"tRNS", true, false, true, true},   {"pHYs", true, false, false, true},  {"sPLT", false, false, false, true},
    {"oFFs", true, false, false, true},  {"pCAL", true, false, false, true},  {"sCAL", true, false, false, true},
    {"tIME", true, false, false, false}, {"eXIf", true, false, false, false}, {"IEND", true, false, false, false},
};

// Payload lengths fixed by the standard. A header of another length is rebuilt to 13 bytes unless
// exact samples keep its payload; gAMA and tIME of another length are written as value 1 and as
// seven zeros, both out of their ranges.
struct FixedLength {
  std::string_view type;
  std::uint32_t length;
  bool isRebuiltUnlessExact;
};
constexpr FixedLength kFixedLengths[] = {{"IHDR", 13, true}, {"gAMA", 4, false}, {"tIME", 7, false}};

// The largest value of a PNG four-byte integer, 2^31 - 1.
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFFu;
constexpr std::uint32_t kMaxKeyword = 79;

// Null means the type has no placement rule, not that it is unknown: IDAT and tEXt both give null.
const ChunkPlacement* FindPlacement(std::string_view type) {
  for (const ChunkPlacement& placement : kPlacements) {
    if (placement.type == type) return &placement;
  }
  return nullptr;
}

// Being noreturn, it lets a caller use a pointer right after the test that raised on null, as
// CheckHeader does with its format.
[[noreturn]] void RaiseStructure(const std::string& message) { RaisePngError<EPngInvalidStructure>(message); }

std::string TypeName(const TChunkCode& type) { return std::string(type.begin(), type.end()); }

// Compares plain ASCII ranges, so the locale has no say and bytes from 0x80 up are never letters.
bool IsLetter(unsigned char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

}  // namespace

// A linear search is enough, since seen_ holds each type once however often the chunk repeats.
bool TStructureRules::HasSeen(const TChunkCode& type) const {
  return std::find(seen_.begin(), seen_.end(), type) != seen_.end();
}

// Judges a chunk by type and length alone, its payload being still unread, and records what later
// chunks are judged against. It must therefore run once per chunk, in file order.
void TStructureRules::CheckChunk(const TChunkCode& type, std::uint32_t length, const TChunkIHDR* header) {
  // An unknown ancillary chunk is written back as read, type bytes and all.
  if (!std::all_of(type.begin(), type.end(), IsLetter)) RaiseStructure(PngLang::kChunkTypeNotLetters);
  const std::string_view text = ChunkTypeText(type);
  const std::string name = TypeName(type);
  const ChunkPlacement* placement = FindPlacement(text);
  if (placement != nullptr) {
    if (placement->isOnce && HasSeen(type)) RaiseStructure(FormatMessage(PngLang::kTwoChunks, name));
    if (placement->isBeforeImageData && isImageDataSeen_) {
      RaiseStructure(FormatMessage(PngLang::kChunkAfterImageData, name));
    }
    if (placement->isBeforePalette && isPaletteSeen_) RaiseStructure(FormatMessage(PngLang::kChunkAfterPalette, name));
  }
  for (const FixedLength& fixed : kFixedLengths) {
    // A 14-byte IHDR passes when keepsPayloads_ is false and raises when it is true; a 5-byte gAMA
    // raises either way.
    const bool isCarried = keepsPayloads_ || !fixed.isRebuiltUnlessExact;
    if (fixed.type == text && fixed.length != length && isCarried) {
      RaiseStructure(FormatMessage(PngLang::kChunkLengthWrong, name, std::to_string(length)));
    }
  }
  if (text == "IEND" && length != 0) RaiseStructure(PngLang::kEndHoldsData);

  // The rules below depend on the colour type, so the first chunk, which comes with a null header,
  // gets only the checks above.
  if (header != nullptr) {
    const int colorType = header->ColorType;
    if (text == "PLTE") {
      if (colorType == ctGray || colorType == ctGrayAlpha) RaiseStructure(PngLang::kPaletteInGrey);
      if (length == 0) RaiseStructure(PngLang::kPaletteEmpty);
      const std::uint32_t entries = length / 3;
      // At depth 4 the limit is 16 entries: a PLTE of 51 bytes gives 17 and raises. The depth
      // bound keeps the shift within the width of the type.
      if (colorType == ctPalette && header->BitDepth < 16 && entries > (1u << header->BitDepth)) {
        RaiseStructure(
            FormatMessage(PngLang::kPaletteTooLong, std::to_string(entries), std::to_string(header->BitDepth)));
      }
      // The fault shows only now, when PLTE arrives after a chunk that had been let through
      // without one. The message names that earlier chunk, the latest if there were several.
      if (isPaletteFollowerSeen_) {
        RaiseStructure(FormatMessage(PngLang::kChunkBeforePalette, TypeName(paletteFollower_)));
      }
      isPaletteSeen_ = true;
      paletteEntries_ = entries;
    }
    // Tested after the PLTE branch, so isPaletteSeen_ is already up to date.
    if (placement != nullptr && placement->isAfterPalette && !isPaletteSeen_) {
      // A palette image needs its PLTE first; other images may follow with a suggested one.
      if (colorType == ctPalette || text == "hIST") RaiseStructure(FormatMessage(PngLang::kChunkBeforePalette, name));
      isPaletteFollowerSeen_ = true;
      paletteFollower_ = type;
    }
    if (text == "tRNS") {
      if (HasAlphaSamples(colorType)) RaiseStructure(PngLang::kTransparencyWithAlpha);
      // paletteEntries_ is set by now, because a palette image without PLTE raised above. After a
      // 12-byte PLTE, 4 alphas pass and 5 raise; fewer than the entries are allowed.
      if (colorType == ctPalette && length > paletteEntries_) {
        RaiseStructure(
            FormatMessage(PngLang::kTransparencyTooLong, std::to_string(length), std::to_string(paletteEntries_)));
      }
      // A key colour is one 2-byte sample for grey and three for truecolour.
      const bool isKeyLengthWrong = (colorType == ctGray && length != 2) || (colorType == ctRgb && length != 6);
      if (isKeyLengthWrong) RaiseStructure(FormatMessage(PngLang::kChunkLengthWrong, name, std::to_string(length)));
    }
    if (text == "IDAT") {
      if (colorType == ctPalette && !isPaletteSeen_) RaiseStructure(PngLang::kPaletteMissing);
      isImageDataSeen_ = true;
    }
  }
  // Added last, so that the once rule above does not find the chunk itself.
  if (!HasSeen(type)) seen_.push_back(type);
}

// Fields are tested in turn and the first bad one raises. The colour type has to come before the
// depth, because the allowed depths are read from its format.
void TStructureRules::CheckHeader(const TChunkIHDR& header) const {
  if (header.Width == 0) RaiseStructure(PngLang::kZeroWidth);
  if (header.Height == 0) RaiseStructure(PngLang::kZeroHeight);
  if (header.Width > kMaxDimension || header.Height > kMaxDimension) RaiseStructure(PngLang::kDimensionTooLarge);
  const PngPixelFormat* format = FindPixelFormat(header.ColorType);
  const std::string colorType = std::to_string(header.ColorType);
  if (format == nullptr) RaiseStructure(FormatMessage(PngLang::kUnknownColorType, colorType));
  if (!format->AllowsDepth(header.BitDepth)) {
    RaiseStructure(FormatMessage(PngLang::kDepthNotAllowed, colorType, std::to_string(header.BitDepth)));
  }
  if (header.FilterMethod != 0) {
    RaiseStructure(FormatMessage(PngLang::kUnknownFilterMethod, std::to_string(header.FilterMethod)));
  }
}

// Looks at values that CheckChunk could not see, and changes no state. A chunk of a class not
// tested here passes.
void TStructureRules::CheckLoaded(const TChunk& chunk) const {
  // The size test comes before the read, so four bytes are there to be read.
  if (dynamic_cast<const TChunkgAMA*>(&chunk) != nullptr && chunk.PayloadSize() == 4 &&
      ReadBigEndian32(chunk.Payload()) == 0) {
    RaiseStructure(PngLang::kGammaZero);
  }
  if (const auto* time = dynamic_cast<const TChunktIME*>(&chunk)) {
    const bool isValid = time->Month >= 1 && time->Month <= 12 && time->Day >= 1 && time->Day <= 31 &&
                         time->Hour <= 23 && time->Minute <= 59 && time->Second <= 60;  // 60: a leap second
    if (!isValid) RaiseStructure(PngLang::kTimeInvalid);
  }
  // The keyword written back is the one read; the standard allows 1 to 79 bytes.
  if (const auto* text = dynamic_cast<const TChunktEXt*>(&chunk)) {
    if (text->Keyword.empty() || text->Keyword.size() > kMaxKeyword) {
      // The type comes from the chunk itself, so a class derived from TChunktEXt is reported under
      // its own type.
      RaiseStructure(FormatMessage(PngLang::kKeywordLength, TypeName(chunk.TypeCode())));
    }
  }
}
