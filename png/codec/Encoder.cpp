// Encoding of the image data: storage rows packed into PNG rows, filtered and deflated into IDAT chunks.
#include <cassert>
#include <cstring>
#include <optional>

#include "platform/Exceptions.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/RowGeometry.h"
#include "png/chunks/ChunkIDAT.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkgAMA.h"
#include "png/codec/Adam7.h"
#include "png/codec/AdaptiveFilter.h"
#include "png/codec/ImageDataTrials.h"
#include "png/codec/ParallelDeflate.h"
#include "png/codec/RowFilters.h"
#include "png/codec/ZlibAdapter.h"

namespace {

// colorRow, alphaRow: the storage rows of the image row (alphaRow null without an alpha plane);
// packed: the chunk's PackedRow, every one of its RowLength bytes written. No buffer aliases another.
using RowPackerFn = void (*)(const TChunkIDAT& chunk, const std::uint8_t* colorRow, const std::uint8_t* alphaRow,
                             std::uint8_t* packed);
using PassRowPackerFn = void (*)(const TChunkIDAT& chunk, int pass, const std::uint8_t* colorRow,
                                 const std::uint8_t* alphaRow, std::uint8_t* packed);

struct RowPackers {
  RowPackerFn plain = nullptr;
  PassRowPackerFn adam7 = nullptr;
};

// One pixel of the 8- and 16-bit layouts: kChannels samples of kSampleBytes each in the PNG row.
// A 16-bit sample is the stored byte followed by 0. Colour samples go back through the inverse
// gamma table unless kApplyGamma is off because it is the identity; gray and alpha are written as stored.
template <int kChannels, int kSampleBytes, bool kApplyGamma>
struct PixelLayout {
  static constexpr bool kIsColor = kChannels >= 3;
  static constexpr bool kHasAlpha = kChannels == 2 || kChannels == 4;
  static constexpr int kPackedBytes = kChannels * kSampleBytes;
  static constexpr int kStorageBytes = kIsColor ? 3 : 1;

  static std::uint8_t Uncorrect(const std::uint8_t* inverseLut, std::uint8_t value) {
    if constexpr (kApplyGamma) return inverseLut[value];
    return value;
  }

  static void PutSample(std::uint8_t* packed, int channel, std::uint8_t value) {
    packed[channel * kSampleBytes] = value;
    if constexpr (kSampleBytes == 2) packed[channel * kSampleBytes + 1] = 0;
  }

  // Storage colour pixels are blue, green, red.
  static void Pack(const std::uint8_t* color, const std::uint8_t* alpha, std::uint8_t* packed,
                   const std::uint8_t* inverseLut) {
    if constexpr (kIsColor) {
      PutSample(packed, 0, Uncorrect(inverseLut, color[2]));
      PutSample(packed, 1, Uncorrect(inverseLut, color[1]));
      PutSample(packed, 2, Uncorrect(inverseLut, color[0]));
    } else {
      PutSample(packed, 0, color[0]);
    }
    if constexpr (kHasAlpha) PutSample(packed, kChannels - 1, *alpha);
  }
};

template <class Layout>
void PackRow(const TChunkIDAT& chunk, const std::uint8_t* colorRow, const std::uint8_t* alphaRow,
             std::uint8_t* packed) {
  const std::uint8_t* inverseLut = chunk.Owner()->InverseGammaLUT;
  const std::int32_t width = chunk.CachedWidth;
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint8_t* alpha = nullptr;
    if constexpr (Layout::kHasAlpha) alpha = alphaRow + x;
    Layout::Pack(colorRow + x * Layout::kStorageBytes, alpha, packed + x * Layout::kPackedBytes, inverseLut);
  }
}

// Pixel k of the pass row comes from column PassColumnStart + k * PassColumnStep.
template <class Layout>
void PackPassRow(const TChunkIDAT& chunk, int pass, const std::uint8_t* colorRow, const std::uint8_t* alphaRow,
                 std::uint8_t* packed) {
  const std::uint8_t* inverseLut = chunk.Owner()->InverseGammaLUT;
  const std::int32_t width = chunk.CachedWidth;
  const std::int32_t step = PassColumnStep[pass];
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, packed += Layout::kPackedBytes) {
    const std::uint8_t* alpha = nullptr;
    if constexpr (Layout::kHasAlpha) alpha = alphaRow + x;
    Layout::Pack(colorRow + x * Layout::kStorageBytes, alpha, packed, inverseLut);
  }
}

// 1-, 4- and 8-bit storage rows are PNG rows already; whatever the storage holds in the padding
// bits of the last byte goes along.
void PackRowIndexed(const TChunkIDAT& chunk, const std::uint8_t* colorRow, const std::uint8_t*,
                    std::uint8_t* packed) {
  std::memcpy(packed, colorRow, chunk.RowLength);
}

// Samples fill each byte from its most significant bits down; bits no pixel fills stay 0.
template <int kBits>
void PackPassRowIndexed(const TChunkIDAT& chunk, int pass, const std::uint8_t* colorRow, const std::uint8_t*,
                        std::uint8_t* packed) {
  constexpr unsigned kMask = (1u << kBits) - 1;
  std::memset(packed, 0, chunk.RowLength);
  const std::int32_t width = chunk.CachedWidth;
  const std::int32_t step = PassColumnStep[pass];
  std::int32_t k = 0;
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, ++k) {
    const std::int32_t sourceBit = x * kBits;
    const unsigned sample = (colorRow[sourceBit / 8] >> (8 - kBits - sourceBit % 8)) & kMask;
    const std::int32_t targetBit = k * kBits;
    packed[targetBit / 8] |= static_cast<std::uint8_t>(sample << (8 - kBits - targetBit % 8));
  }
}

// Sample of 4-bit cell x to 2-bit sample k of the packed row, filled from the most significant bits.
// A grey cell 5 s holds sample s, a palette cell its index; the header keeps bit depth 2 only
// while every cell holds such a value.
template <int kScale>
void PutTwoBitSample(const std::uint8_t* colorRow, std::int32_t x, std::uint8_t* packed, std::int32_t k) {
  const unsigned cell = (colorRow[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15u;
  packed[k / 4] |= static_cast<std::uint8_t>((cell / kScale) << (6 - 2 * (k % 4)));
}

// Bits no pixel fills stay 0.
template <int kScale>
void PackRowTwoBit(const TChunkIDAT& chunk, const std::uint8_t* colorRow, const std::uint8_t*, std::uint8_t* packed) {
  std::memset(packed, 0, chunk.RowLength);
  const std::int32_t width = chunk.CachedWidth;
  for (std::int32_t x = 0; x < width; ++x) PutTwoBitSample<kScale>(colorRow, x, packed, x);
}

template <int kScale>
void PackPassRowTwoBit(const TChunkIDAT& chunk, int pass, const std::uint8_t* colorRow, const std::uint8_t*,
                       std::uint8_t* packed) {
  std::memset(packed, 0, chunk.RowLength);
  const std::int32_t width = chunk.CachedWidth;
  const std::int32_t step = PassColumnStep[pass];
  std::int32_t k = 0;
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, ++k) {
    PutTwoBitSample<kScale>(colorRow, x, packed, k);
  }
}

// Exact samples at 16 bits: the second byte of every sample of the packed row (two bytes per sample,
// samplesPerPixel samples per pixel) comes from the low-byte row instead of being 0.
void PutLowBytes(const std::uint8_t* lowRow, std::uint8_t* packed, std::int32_t width, int samplesPerPixel) {
  const std::int64_t samples = std::int64_t{width} * samplesPerPixel;
  for (std::int64_t i = 0; i < samples; ++i) packed[2 * i + 1] = lowRow[i];
}

// The same for an Adam7 pass row: pixel k comes from column PassColumnStart + k * PassColumnStep.
void PutPassLowBytes(int pass, const std::uint8_t* lowRow, std::uint8_t* packed, std::int32_t width,
                     int samplesPerPixel) {
  const std::int32_t step = PassColumnStep[pass];
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, packed += 2 * samplesPerPixel) {
    const std::uint8_t* low = lowRow + std::int64_t{x} * samplesPerPixel;
    for (int c = 0; c < samplesPerPixel; ++c) packed[2 * c + 1] = low[c];
  }
}

template <class Layout>
constexpr RowPackers PackersOf() {
  return {&PackRow<Layout>, &PackPassRow<Layout>};
}

template <int kChannels, int kSampleBytes>
RowPackers LayoutPackers(bool applyGamma) {
  if (applyGamma) return PackersOf<PixelLayout<kChannels, kSampleBytes, true>>();
  return PackersOf<PixelLayout<kChannels, kSampleBytes, false>>();
}

// The packers of a colour type and bit depth; none for pairs without one, which Save refuses
// before writing anything. Bit depth 2 arrives only when the header kept it (exact samples, every
// cell a 2-bit level); otherwise the header has been written as 4 by now.
RowPackers PickRowPackers(int colorType, int bitDepth, bool applyGamma) {
  switch (colorType) {
    case 0:
    case 3:
      switch (bitDepth) {
        case 1: return {&PackRowIndexed, &PackPassRowIndexed<1>};
        case 2:
          if (colorType == 3) return {&PackRowTwoBit<1>, &PackPassRowTwoBit<1>};
          return {&PackRowTwoBit<kGrayTwoBitCellScale>, &PackPassRowTwoBit<kGrayTwoBitCellScale>};
        case 4: return {&PackRowIndexed, &PackPassRowIndexed<4>};
        case 8: return {&PackRowIndexed, &PackPassRowIndexed<8>};
        case 16: return LayoutPackers<1, 2>(false);
        default: return {};
      }
    case 2:
      if (bitDepth == 8) return LayoutPackers<3, 1>(applyGamma);
      if (bitDepth == 16) return LayoutPackers<3, 2>(applyGamma);
      return {};
    case 4:
      if (bitDepth == 8) return LayoutPackers<2, 1>(false);
      if (bitDepth == 16) return LayoutPackers<2, 2>(false);
      return {};
    case 6:
      if (bitDepth == 8) return LayoutPackers<4, 1>(applyGamma);
      if (bitDepth == 16) return LayoutPackers<4, 2>(applyGamma);
      return {};
    default: return {};
  }
}

}  // namespace

bool TChunkIDAT::Save(TStream& stream) {
  TPNGObject& owner = *Owner();
  HeaderRef = Header();
  if (HeaderRef == nullptr) RaiseInvalidCast();
  const TChunkIHDR& header = *HeaderRef;

  const bool applyGamma = !IsIdentityTable(owner.InverseGammaLUT);
  const RowPackers packers = PickRowPackers(header.ColorType, header.BitDepth, applyGamma);
  if (packers.plain == nullptr) RaisePngError<EPngInvalidIHDR>(PngLang::kInvalidIHDR);
  assert(header.ColorPlane != nullptr || header.Width == 0 || header.Height == 0);

  CachedWidth = static_cast<std::int32_t>(header.Width);
  CachedHeight = static_cast<std::int32_t>(header.Height);
  const TRawRowInfo rowInfo = owner.RawRowInfo();
  RowLength = static_cast<std::uint32_t>(rowInfo.RowLength);
  PixelStep = static_cast<std::uint32_t>(rowInfo.PixelStep);

  // Whole-image rows; an Adam7 pass row is never longer. Candidates exist for allowed filters only.
  const TRowFilters filters = owner.RowFilters;
  PackedRow = MakeZeroedBlock(RowLength);
  CandidateRows[0] = MakeZeroedBlock(RowLength);
  for (int filterType = rfSub; filterType <= rfPaeth; ++filterType) {
    if (filters.Contains(filterType)) CandidateRows[filterType] = MakeBlock(RowLength);
  }
  std::uint8_t* candidates[5];
  for (int filterType = 0; filterType < 5; ++filterType) candidates[filterType] = CandidateRows[filterType].get();

  // Only 16-bit images read with exact samples have a low-byte plane.
  const std::uint8_t* const lowPlane = header.LowBytePlane;
  const int lowPerPixel = header.LowBytesPerPixel;
  assert(lowPlane == nullptr || header.BitDepth == 16);

  // Rows kept whole are encoded once they are all packed; otherwise one thread writes the single
  // zlib stream, or more deflate segments of the rows side by side.
  std::optional<TPackedRows> keptRows;
  const unsigned deflateThreads = DeflateThreadCount(owner.DeflateThreads);
  ZContext context;
  std::optional<ParallelDeflate> parallel;
  if (KeepsRowsWhole(owner)) {
    keptRows.emplace();
  } else if (deflateThreads > 1) {
    parallel.emplace(stream, owner.DeflateLevel, owner.IdatChunkLimit, deflateThreads, std::size_t{RowLength} + 1);
  } else {
    StartDeflate(stream, owner.DeflateLevel, owner.IdatChunkLimit, context);
  }

  auto writeRow = [&](std::int32_t y, auto&& packRow) {
    std::uint8_t filterType = rfNone;
    // A zero-width image has rows of a filter-type byte alone and no storage to read; with nothing
    // to filter, the byte is None.
    if (RowLength > 0) {
      const std::uint8_t* colorRow = header.ColorPlane + (std::int64_t{CachedHeight} - 1 - y) * header.RowStride;
      const std::uint8_t* alphaRow =
          header.AlphaPlane != nullptr ? header.AlphaPlane + std::int64_t{y} * CachedWidth : nullptr;
      if (keptRows) return packRow(colorRow, alphaRow, keptRows->AddRow());
      packRow(colorRow, alphaRow, PackedRow.get());
      filterType = owner.AdaptiveFilter
                       ? ChooseAdaptiveRowFilter(PackedRow.get(), candidates, RowLength, PixelStep, filters)
                       : ChooseRowFilter(PackedRow.get(), candidates, RowLength, PixelStep, filters);
    } else if (keptRows) {
      keptRows->AddRow();
      return;
    }
    if (parallel) return parallel->PushRow(filterType, candidates[filterType], RowLength);
    PushIdat(owner, context, &filterType, 1);
    if (RowLength > 0) PushIdat(owner, context, candidates[filterType], RowLength);
  };

  // A height of 0 writes no rows: the image data is an empty zlib stream.
  if (owner.InterlaceMode == 0) {
    if (keptRows) keptRows->StartRun(RowLength);
    for (std::int32_t y = 0; y < CachedHeight; ++y) {
      writeRow(y, [&](const std::uint8_t* colorRow, const std::uint8_t* alphaRow, std::uint8_t* packed) {
        packers.plain(*this, colorRow, alphaRow, packed);
        if (lowPlane != nullptr) PutLowBytes(header.LowByteRow(y), packed, CachedWidth, lowPerPixel);
      });
    }
  } else {
    for (int pass = 0; pass < kAdam7Passes; ++pass) {
      RowLength = static_cast<std::uint32_t>(
          PackedRowBytes(PassWidth(pass, CachedWidth), header.ColorType, header.BitDepth));
      // Every pass starts against a zero row, whatever the previous pass wrote.
      std::memset(candidates[0], 0, RowLength);
      // An empty pass writes nothing, not even filter-type bytes.
      if (RowLength == 0) continue;
      if (keptRows) keptRows->StartRun(RowLength);
      for (std::int32_t y = PassRowStart[pass]; y < CachedHeight; y += PassRowStep[pass]) {
        writeRow(y, [&](const std::uint8_t* colorRow, const std::uint8_t* alphaRow, std::uint8_t* packed) {
          packers.adam7(*this, pass, colorRow, alphaRow, packed);
          if (lowPlane != nullptr) PutPassLowBytes(pass, header.LowByteRow(y), packed, CachedWidth, lowPerPixel);
        });
      }
    }
  }
  if (keptRows) {
    WriteImageDataTrials(owner, stream, *keptRows, PixelStep);
  } else if (parallel) {
    parallel->Finish();
  } else {
    FlushIdat(owner, context);
  }

  EndDeflate(context);
  PackedRow.reset();
  for (HeapBlock& candidate : CandidateRows) candidate.reset();
  return true;
}
