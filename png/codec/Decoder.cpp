// Decoding of the image data: inflated rows, unfiltered, converted into the header's storage.
#include <array>
#include <cassert>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/ChunkFraming.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/RowGeometry.h"
#include "png/chunks/ChunkIDAT.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkgAMA.h"
#include "png/codec/Adam7.h"
#include "png/codec/FastInflate.h"
#include "png/codec/RowFilters.h"
#include "png/codec/ZlibAdapter.h"

namespace {

// row: the reconstructed row after its filter-type byte; colorRow, alphaRow: the storage rows of
// the image row (alphaRow null without an alpha plane). The source never aliases the storage.
using StoreRowFn = void (*)(const TChunkIDAT& chunk, const std::uint8_t* row, std::uint8_t* colorRow,
                            std::uint8_t* alphaRow);
using ScatterRowFn = void (*)(const TChunkIDAT& chunk, int pass, const std::uint8_t* row, std::uint8_t* colorRow,
                              std::uint8_t* alphaRow);

struct RowRoutines {
  StoreRowFn store = nullptr;
  ScatterRowFn scatter = nullptr;
};

// One pixel of the 8- and 16-bit layouts: kChannels samples of kSampleBytes each in the PNG row.
// Of a 16-bit sample only the first (high) byte is kept. Colour samples go through the gamma table
// unless kApplyGamma is off because the table is the identity; gray and alpha are stored raw.
template <int kChannels, int kSampleBytes, bool kApplyGamma>
struct PixelLayout {
  static constexpr bool kIsColor = kChannels >= 3;
  static constexpr bool kHasAlpha = kChannels == 2 || kChannels == 4;
  static constexpr int kSourceBytes = kChannels * kSampleBytes;
  static constexpr int kStorageBytes = kIsColor ? 3 : 1;

  static std::uint8_t Correct(const std::uint8_t* gammaLut, std::uint8_t sample) {
    if constexpr (kApplyGamma) return gammaLut[sample];
    return sample;
  }

  // Storage colour pixels are blue, green, red.
  static void Store(const std::uint8_t* source, std::uint8_t* color, std::uint8_t* alpha,
                    const std::uint8_t* gammaLut) {
    if constexpr (kIsColor) {
      color[0] = Correct(gammaLut, source[2 * kSampleBytes]);
      color[1] = Correct(gammaLut, source[kSampleBytes]);
      color[2] = Correct(gammaLut, source[0]);
    } else {
      color[0] = source[0];
    }
    if constexpr (kHasAlpha) *alpha = source[(kChannels - 1) * kSampleBytes];
  }
};

template <class Layout>
void StoreRow(const TChunkIDAT& chunk, const std::uint8_t* row, std::uint8_t* colorRow, std::uint8_t* alphaRow) {
  const std::uint8_t* gammaLut = chunk.Owner()->GammaLUT;
  const std::int32_t width = chunk.CachedWidth;
  for (std::int32_t x = 0; x < width; ++x) {
    std::uint8_t* alpha = nullptr;
    if constexpr (Layout::kHasAlpha) alpha = alphaRow + x;
    Layout::Store(row + x * Layout::kSourceBytes, colorRow + x * Layout::kStorageBytes, alpha, gammaLut);
  }
}

// Pixel k of the pass row goes to column PassColumnStart + k * PassColumnStep.
template <class Layout>
void ScatterRow(const TChunkIDAT& chunk, int pass, const std::uint8_t* row, std::uint8_t* colorRow,
                std::uint8_t* alphaRow) {
  const std::uint8_t* gammaLut = chunk.Owner()->GammaLUT;
  const std::int32_t width = chunk.CachedWidth;
  const std::int32_t step = PassColumnStep[pass];
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, row += Layout::kSourceBytes) {
    std::uint8_t* alpha = nullptr;
    if constexpr (Layout::kHasAlpha) alpha = alphaRow + x;
    Layout::Store(row, colorRow + x * Layout::kStorageBytes, alpha, gammaLut);
  }
}

// 1-, 4- and 8-bit rows have the colour plane's own layout, padding bits included: one copy per row.
void StoreRowIndexed(const TChunkIDAT& chunk, const std::uint8_t* row, std::uint8_t* colorRow, std::uint8_t*) {
  std::memcpy(colorRow, row, chunk.RowLength);
}

// Samples are read and placed most significant bits first; the pass row's padding bits are dropped.
// The storage is zero from its allocation, so samples are ORed in.
template <int kBits>
void ScatterRowIndexed(const TChunkIDAT& chunk, int pass, const std::uint8_t* row, std::uint8_t* colorRow,
                       std::uint8_t*) {
  constexpr unsigned kMask = (1u << kBits) - 1;
  const std::int32_t width = chunk.CachedWidth;
  const std::int32_t step = PassColumnStep[pass];
  std::int32_t k = 0;
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, ++k) {
    const std::int32_t sourceBit = k * kBits;
    const unsigned sample = (row[sourceBit / 8] >> (8 - kBits - sourceBit % 8)) & kMask;
    const std::int32_t targetBit = x * kBits;
    colorRow[targetBit / 8] |= static_cast<std::uint8_t>(sample << (8 - kBits - targetBit % 8));
  }
}

// 2-bit samples live in 4-bit cells. A palette sample is its own index. A gray sample s is stored
// as index 5 s: the gray ramp's index i shows level 17 i, so index 5 s shows 85 s, the sample's level.
constexpr int kPaletteTwoBitScale = 1;
constexpr int kGrayTwoBitScale = kGrayTwoBitCellScale;

// Both storage bytes for each source byte of four samples.
template <int kScale>
constexpr std::array<std::array<std::uint8_t, 2>, 256> MakeTwoBitCells() {
  std::array<std::array<std::uint8_t, 2>, 256> cells{};
  for (int byte = 0; byte < 256; ++byte) {
    const int s0 = (byte >> 6) & 3, s1 = (byte >> 4) & 3, s2 = (byte >> 2) & 3, s3 = byte & 3;
    cells[byte][0] = static_cast<std::uint8_t>((s0 * kScale) << 4 | (s1 * kScale));
    cells[byte][1] = static_cast<std::uint8_t>((s2 * kScale) << 4 | (s3 * kScale));
  }
  return cells;
}

// RowLength source bytes give 2 RowLength storage bytes, which always fit the 4-bit storage row.
template <int kScale>
void StoreRowTwoBit(const TChunkIDAT& chunk, const std::uint8_t* row, std::uint8_t* colorRow, std::uint8_t*) {
  static constexpr auto kCells = MakeTwoBitCells<kScale>();
  const std::uint32_t rowLength = chunk.RowLength;
  for (std::uint32_t i = 0; i < rowLength; ++i) {
    colorRow[2 * i] = kCells[row[i]][0];
    colorRow[2 * i + 1] = kCells[row[i]][1];
  }
}

// Column x takes the high nibble of storage byte x / 2 when x is even, the low one when odd.
template <int kScale>
void ScatterRowTwoBit(const TChunkIDAT& chunk, int pass, const std::uint8_t* row, std::uint8_t* colorRow,
                      std::uint8_t*) {
  const std::int32_t width = chunk.CachedWidth;
  const std::int32_t step = PassColumnStep[pass];
  std::int32_t k = 0;
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, ++k) {
    const unsigned sample = (row[k / 4] >> (6 - 2 * (k % 4))) & 3u;
    colorRow[x / 2] |= static_cast<std::uint8_t>((sample * kScale) << ((x % 2 == 0) ? 4 : 0));
  }
}

// Exact samples at 16 bits: the second byte of every sample of the row goes to the low-byte row,
// samplesPerPixel bytes per pixel. row holds two bytes per sample; neither buffer aliases the other.
void StoreLowBytes(const std::uint8_t* row, std::uint8_t* lowRow, std::int32_t width, int samplesPerPixel) {
  const std::int64_t samples = std::int64_t{width} * samplesPerPixel;
  for (std::int64_t i = 0; i < samples; ++i) lowRow[i] = row[2 * i + 1];
}

// The same for pixel k of an Adam7 pass row, which goes to column PassColumnStart + k * PassColumnStep.
void ScatterLowBytes(int pass, const std::uint8_t* row, std::uint8_t* lowRow, std::int32_t width,
                     int samplesPerPixel) {
  const std::int32_t step = PassColumnStep[pass];
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, row += 2 * samplesPerPixel) {
    std::uint8_t* low = lowRow + std::int64_t{x} * samplesPerPixel;
    for (int c = 0; c < samplesPerPixel; ++c) low[c] = row[2 * c + 1];
  }
}

template <class Layout>
constexpr RowRoutines RoutinesOf() {
  return {&StoreRow<Layout>, &ScatterRow<Layout>};
}

template <int kChannels, int kSampleBytes>
RowRoutines LayoutRoutines(bool applyGamma) {
  if (applyGamma) return RoutinesOf<PixelLayout<kChannels, kSampleBytes, true>>();
  return RoutinesOf<PixelLayout<kChannels, kSampleBytes, false>>();
}

// The routines of a colour type and bit depth; none for pairs the PNG standard does not define
// (and for colour type 4 below 8 bits), which Load refuses before reading any image data.
RowRoutines PickRowRoutines(int colorType, int bitDepth, bool applyGamma) {
  switch (colorType) {
    case 0:
    case 3:
      switch (bitDepth) {
        case 1: return {&StoreRowIndexed, &ScatterRowIndexed<1>};
        case 2:
          if (colorType == 3) return {&StoreRowTwoBit<kPaletteTwoBitScale>, &ScatterRowTwoBit<kPaletteTwoBitScale>};
          return {&StoreRowTwoBit<kGrayTwoBitScale>, &ScatterRowTwoBit<kGrayTwoBitScale>};
        case 4: return {&StoreRowIndexed, &ScatterRowIndexed<4>};
        case 8: return {&StoreRowIndexed, &ScatterRowIndexed<8>};
        case 16: return LayoutRoutines<1, 2>(false);
        default: return {};
      }
    case 2:
      if (bitDepth == 8) return LayoutRoutines<3, 1>(applyGamma);
      if (bitDepth == 16) return LayoutRoutines<3, 2>(applyGamma);
      return {};
    case 4:
      if (bitDepth == 8) return LayoutRoutines<2, 1>(false);
      if (bitDepth == 16) return LayoutRoutines<2, 2>(false);
      return {};
    case 6:
      if (bitDepth == 8) return LayoutRoutines<4, 1>(applyGamma);
      if (bitDepth == 16) return LayoutRoutines<4, 2>(applyGamma);
      return {};
    default: return {};
  }
}

// The gray ramp of colour types 0 and 4 carries the gamma correction of their raw gray cells.
// Colour type 3 keeps the palette its palette chunk put in the colour table.
void BuildGrayPalette(TChunkIHDR& header, const std::uint8_t gammaLut[256]) {
  if (header.ColorType != 0 && header.ColorType != 4) return;
  const int entries = 1 << header.DibInfo.bmiHeader.biBitCount;
  for (int i = 0; i < entries; ++i) {
    RGBQUAD& entry = header.DibInfo.bmiColors[i];
    const std::uint8_t level = gammaLut[i * 255 / (entries - 1)];
    entry.rgbBlue = level;
    entry.rgbGreen = level;
    entry.rgbRed = level;
  }
}

// Back to the zeros of allocation: the planes a decode abandoned half-way, before another starts.
void ClearStorage(const TChunkIHDR& header) {
  const std::int64_t pixels = std::int64_t{header.Width} * header.Height;
  if (header.ColorPlane != nullptr) std::memset(header.ColorPlane, 0, std::int64_t{header.RowStride} * header.Height);
  if (header.AlphaPlane != nullptr) std::memset(header.AlphaPlane, 0, pixels);
  if (header.LowBytePlane != nullptr) std::memset(header.LowBytePlane, 0, pixels * header.LowBytesPerPixel);
}

}  // namespace

bool TChunkIDAT::Load(TStream& stream, const TChunkCode& typeCode, std::uint32_t size) {
  TPNGObject& owner = *Owner();
  HeaderRef = Header();
  if (HeaderRef == nullptr) RaiseInvalidCast();
  TChunkIHDR& header = *HeaderRef;

  const bool applyGamma = !IsIdentityTable(owner.GammaLUT);
  const RowRoutines routines = PickRowRoutines(header.ColorType, header.BitDepth, applyGamma);
  if (routines.store == nullptr) RaisePngError<EPngInvalidIHDR>(PngLang::kInvalidIHDR);

  if (header.IsPaletted) BuildGrayPalette(header, owner.GammaLUT);
  CachedWidth = static_cast<std::int32_t>(header.Width);
  CachedHeight = static_cast<std::int32_t>(header.Height);
  std::uint32_t crc = ChunkCrcStart(typeCode.data());
  const TRawRowInfo rowInfo = owner.RawRowInfo();
  RowLength = static_cast<std::uint32_t>(rowInfo.RowLength);
  PixelStep = static_cast<std::uint32_t>(rowInfo.PixelStep);

  // Only 16-bit images read with exact samples have a low-byte plane.
  std::uint8_t* const lowPlane = header.LowBytePlane;
  const int lowPerPixel = header.LowBytesPerPixel;
  assert(lowPlane == nullptr || header.BitDepth == 16);

  IdatDataEnd = stream.Position() + size;
  const std::int64_t dataStart = stream.Position();

  // Whole-image rows; an Adam7 pass row is never longer.
  RowPair[0] = MakeZeroedBlock(RowLength + 1);
  RowPair[1] = MakeZeroedBlock(RowLength + 1);
  ActiveRow = true;

  // Reconstructs the current row (filter-type byte first) and stores it as image row y of pass
  // (-1 without interlacing), then makes it the previous row.
  auto storeCurrentRow = [&](std::int32_t y, int pass) {
    std::uint8_t* current = RowPair[ActiveRow ? 1 : 0].get();
    const std::uint8_t* previous = RowPair[ActiveRow ? 0 : 1].get();
    // A zero-width image has rows of a filter-type byte alone and no storage to write.
    if (RowLength > 0) {
      ReconstructRow(current, previous, RowLength, PixelStep);
      const std::uint8_t* row = current + 1;
      std::uint8_t* colorRow = header.ColorPlane + (std::int64_t{CachedHeight} - 1 - y) * header.RowStride;
      std::uint8_t* alphaRow =
          header.AlphaPlane != nullptr ? header.AlphaPlane + std::int64_t{y} * CachedWidth : nullptr;
      if (pass < 0) {
        routines.store(*this, row, colorRow, alphaRow);
        if (lowPlane != nullptr) StoreLowBytes(row, header.LowByteRow(y), CachedWidth, lowPerPixel);
      } else {
        routines.scatter(*this, pass, row, colorRow, alphaRow);
        if (lowPlane != nullptr) ScatterLowBytes(pass, row, header.LowByteRow(y), CachedWidth, lowPerPixel);
      }
    }
    ActiveRow = !ActiveRow;
  };

  // Calls decodeRow(y, pass) for every row in the order of the image data, until it returns false.
  // A height of 0 has no rows.
  auto forEachRow = [&](auto&& decodeRow) {
    if (owner.InterlaceMode == 0) {
      for (std::int32_t y = 0; y < CachedHeight; ++y) {
        if (!decodeRow(y, -1)) return;
      }
      return;
    }
    for (int pass = 0; pass < kAdam7Passes; ++pass) {
      RowLength = static_cast<std::uint32_t>(
          PackedRowBytes(PassWidth(pass, CachedWidth), header.ColorType, header.BitDepth));
      // Every pass starts against a zero row, however long the previous pass's rows were.
      std::memset(RowPair[ActiveRow ? 0 : 1].get(), 0, RowLength + 1);
      // An empty pass has no bytes at all in the image data, not even filter-type bytes.
      if (RowLength == 0) continue;
      for (std::int32_t y = PassRowStart[pass]; y < CachedHeight; y += PassRowStep[pass]) {
        if (!decodeRow(y, pass)) return;
      }
    }
  };

  // The fast inflater takes the clean streams; for anything else, it leaves no trace and zlib reads
  // the data again from the start and gives its verdict. A stream that cannot seek back stays with zlib.
  if (FastInflateEnabled() && dataStart >= 0) {
    TFastIdatReader reader(stream, IdatDataEnd, crc);
    bool isClean = true;
    forEachRow([&](std::int32_t y, int pass) {
      if (reader.Pull(RowPair[ActiveRow ? 1 : 0].get(), RowLength + 1) != FastInflateStatus::Delivered) {
        isClean = false;
        return false;
      }
      storeCurrentRow(y, pass);
      return true;
    });
    if (isClean && reader.Finish() == FastInflateStatus::Delivered) {
      IdatDataEnd = reader.IdatDataEnd();
      RowPair[0].reset();
      RowPair[1].reset();
      return true;
    }
    ClearStorage(header);
    stream.SetPosition(dataStart);
    RowLength = static_cast<std::uint32_t>(rowInfo.RowLength);
    std::memset(RowPair[0].get(), 0, RowLength + 1);
    std::memset(RowPair[1].get(), 0, RowLength + 1);
    ActiveRow = true;
  }

  ZContext context;
  StartInflate(stream, context);

  // Stores one row of image row y; false once the input stream has ended. A row cut short by the
  // end of the input is still stored from what its buffer holds; the chunk's CRC then fails.
  forEachRow([&](std::int32_t y, int pass) {
    const auto wanted = static_cast<std::int32_t>(RowLength + 1);
    const std::int32_t received =
        PullIdat(owner, IdatDataEnd, context, RowPair[ActiveRow ? 1 : 0].get(), wanted, crc);
    // A zlib stream that ends before the image does leaves it incomplete: never a silently short
    // image. A damaged chunk is still reported as such first, as at every chunk boundary.
    if (received < wanted && context.HasEnded) {
      FinishIdatChunk(stream, IdatDataEnd, crc);
      RaisePngError<EPNGMissingMultipleIDAT>(PngLang::kMissingMultipleIDAT);
    }
    if (received == 0) return false;
    storeCurrentRow(y, pass);
    return true;
  });

  EndInflate(context);
  RowPair[0].reset();
  RowPair[1].reset();

  FinishIdatChunk(stream, IdatDataEnd, crc);
  return true;
}
