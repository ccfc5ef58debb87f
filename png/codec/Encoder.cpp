// Encoding of the image data (IdatEncoder behind TChunkIDAT::Save): rows packed, filtered, deflated.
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
#include "png/codec/ImageDataTrials.h"
#include "png/codec/PixelLayout.h"
#include "png/codec/ParallelDeflate.h"
#include "png/codec/RowFilters.h"
#include "png/codec/RowRoutines.h"
#include "png/codec/ZlibAdapter.h"

namespace {

// colorRow, alphaRow: the storage rows of the image row (alphaRow null without an alpha plane);
// packed: the PNG row, every one of its shape.RowLength bytes written. No buffer aliases another.
using RowPackerFn = void (*)(const RowShape& shape, const std::uint8_t* colorRow, const std::uint8_t* alphaRow,
                             std::uint8_t* packed);
using PassRowPackerFn = void (*)(const RowShape& shape, int pass, const std::uint8_t* colorRow,
                                 const std::uint8_t* alphaRow, std::uint8_t* packed);

struct RowPackers {
  RowPackerFn plain = nullptr;
  PassRowPackerFn adam7 = nullptr;
};

template <class Layout>
void PackRow(const RowShape& shape, const std::uint8_t* colorRow, const std::uint8_t* alphaRow,
             std::uint8_t* packed) {
  const std::uint8_t* inverseLut = shape.GammaLut;
  const std::int32_t width = shape.Width;
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint8_t* alpha = nullptr;
    if constexpr (Layout::kHasAlpha) alpha = alphaRow + x;
    Layout::Pack(colorRow + x * Layout::kStorageBytes, alpha, packed + x * Layout::kPackedBytes, inverseLut);
  }
}

// Pixel k of the pass row comes from column PassColumnStart + k * PassColumnStep.
template <class Layout>
void PackPassRow(const RowShape& shape, int pass, const std::uint8_t* colorRow, const std::uint8_t* alphaRow,
                 std::uint8_t* packed) {
  const std::uint8_t* inverseLut = shape.GammaLut;
  const std::int32_t width = shape.Width;
  const std::int32_t step = PassColumnStep[pass];
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, packed += Layout::kPackedBytes) {
    const std::uint8_t* alpha = nullptr;
    if constexpr (Layout::kHasAlpha) alpha = alphaRow + x;
    Layout::Pack(colorRow + x * Layout::kStorageBytes, alpha, packed, inverseLut);
  }
}

// 1-, 4- and 8-bit storage rows are PNG rows already; whatever the storage holds in the padding
// bits of the last byte goes along.
void PackRowIndexed(const RowShape& shape, const std::uint8_t* colorRow, const std::uint8_t*,
                    std::uint8_t* packed) {
  std::memcpy(packed, colorRow, shape.RowLength);
}

// Samples fill each byte from its most significant bits down; bits no pixel fills stay 0.
template <int kBits>
void PackPassRowIndexed(const RowShape& shape, int pass, const std::uint8_t* colorRow, const std::uint8_t*,
                        std::uint8_t* packed) {
  constexpr unsigned kMask = (1u << kBits) - 1;
  std::memset(packed, 0, shape.RowLength);
  const std::int32_t width = shape.Width;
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
void PackRowTwoBit(const RowShape& shape, const std::uint8_t* colorRow, const std::uint8_t*, std::uint8_t* packed) {
  std::memset(packed, 0, shape.RowLength);
  const std::int32_t width = shape.Width;
  for (std::int32_t x = 0; x < width; ++x) PutTwoBitSample<kScale>(colorRow, x, packed, x);
}

template <int kScale>
void PackPassRowTwoBit(const RowShape& shape, int pass, const std::uint8_t* colorRow, const std::uint8_t*,
                       std::uint8_t* packed) {
  std::memset(packed, 0, shape.RowLength);
  const std::int32_t width = shape.Width;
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

// The encoder's row packers, as PickRoutines chooses among them. Bit depth 2 arrives only when the
// header kept it (exact samples, every cell a 2-bit level); otherwise the header has been written
// as 4 by now.
struct EncoderPackers {
  using Routines = RowPackers;
  template <int kBits>
  static RowPackers Indexed() {
    return {&PackRowIndexed, &PackPassRowIndexed<kBits>};
  }
  template <int kScale>
  static RowPackers TwoBit() {
    return {&PackRowTwoBit<kScale>, &PackPassRowTwoBit<kScale>};
  }
  template <int kChannels, int kSampleBytes, bool kApplyGamma>
  static RowPackers Layout() {
    using Pixel = PixelLayout<kChannels, kSampleBytes, kApplyGamma>;
    return {&PackRow<Pixel>, &PackPassRow<Pixel>};
  }
};

}  // namespace

// One Save of the image data: packs each storage row into a PNG row, pass after pass, filters it
// and deflates it into IDAT chunks, on one zlib stream or on several threads.
class IdatEncoder {
 public:
  IdatEncoder(TChunkIDAT& chunk, TStream& stream) : chunk_(chunk), owner_(*chunk.Owner()), stream_(stream) {}

  // The header and the row packers for its colour type and depth, refusing pairs without any;
  // nothing is written yet.
  void BindHeader() {
    chunk_.HeaderRef = chunk_.Header();
    if (chunk_.HeaderRef == nullptr) RaiseInvalidCast();
    const TChunkIHDR& header = *chunk_.HeaderRef;
    const bool applyGamma = !IsIdentityTable(owner_.InverseGammaLUT);
    packers_ = PickRoutines<EncoderPackers>(header.ColorType, header.BitDepth, applyGamma);
    if (packers_.plain == nullptr) RaisePngError<EPngInvalidIHDR>(PngLang::kInvalidIHDR);
    assert(header.ColorPlane != nullptr || header.Width == 0 || header.Height == 0);
    chunk_.CachedWidth = static_cast<std::int32_t>(header.Width);
    chunk_.CachedHeight = static_cast<std::int32_t>(header.Height);
    const TRawRowInfo rowInfo = owner_.RawRowInfo();
    chunk_.RowLength = static_cast<std::uint32_t>(rowInfo.RowLength);
    chunk_.PixelStep = static_cast<std::uint32_t>(rowInfo.PixelStep);
    // Only 16-bit images read with exact samples have a low-byte plane.
    assert(header.LowBytePlane == nullptr || header.BitDepth == 16);
  }

  // Whole-image rows; an Adam7 pass row is never longer. Candidates exist for allowed filters only.
  void AllocateRows() {
    filters_ = owner_.RowFilters;
    chooseFilter_ = PickRowFilterChooser(owner_);
    chunk_.PackedRow = MakeZeroedBlock(chunk_.RowLength);
    chunk_.CandidateRows[0] = MakeZeroedBlock(chunk_.RowLength);
    for (int filterType = rfSub; filterType <= rfPaeth; ++filterType) {
      if (filters_.Contains(filterType)) chunk_.CandidateRows[filterType] = MakeBlock(chunk_.RowLength);
    }
    for (int filterType = 0; filterType < 5; ++filterType) {
      candidates_[filterType] = chunk_.CandidateRows[filterType].get();
    }
  }

  // Rows kept whole are encoded once they are all packed; otherwise one thread writes the single
  // zlib stream, or more deflate segments of the rows side by side.
  void OpenImageData() {
    const unsigned deflateThreads = DeflateThreadCount(owner_.DeflateThreads);
    if (KeepsRowsWhole(owner_)) {
      keptRows_.emplace();
    } else if (deflateThreads > 1) {
      parallel_.emplace(stream_, owner_.DeflateLevel, owner_.IdatChunkLimit, deflateThreads,
                        std::size_t{chunk_.RowLength} + 1);
    } else {
      StartDeflate(stream_, owner_.DeflateLevel, owner_.IdatChunkLimit, context_);
    }
  }

  // A height of 0 writes no rows: the image data is an empty zlib stream.
  void EncodePasses() {
    const std::int32_t height = chunk_.CachedHeight;
    for (const ImagePass pass : ImagePasses(owner_.InterlaceMode != 0, chunk_.CachedWidth)) {
      if (pass.IsAdam7 && !StartPass(pass)) continue;
      if (keptRows_) keptRows_->StartRun(chunk_.RowLength);
      for (std::int32_t y = pass.FirstRow; y < height; y += pass.RowStep) WriteRow(pass, y);
    }
  }

  // Ends the zlib stream with the last IDAT chunk and frees the rows.
  void CloseImageData() {
    if (keptRows_) {
      WriteImageDataTrials(owner_, stream_, *keptRows_, chunk_.PixelStep);
    } else if (parallel_) {
      parallel_->Finish();
    } else {
      assert(owner_.IdatChunkLimit == context_.ScratchSize && "the chunk size must not change during one Save");
      FlushIdat(context_);
    }
    EndDeflate(context_);
    chunk_.PackedRow.reset();
    for (HeapBlock& candidate : chunk_.CandidateRows) candidate.reset();
  }

 private:
  // False for an empty pass, which writes nothing, not even filter-type bytes.
  bool StartPass(const ImagePass& pass) {
    const TChunkIHDR& header = *chunk_.HeaderRef;
    chunk_.RowLength = static_cast<std::uint32_t>(PackedRowBytes(pass.Width, header.ColorType, header.BitDepth));
    // Every pass starts against a zero row, whatever the previous pass wrote.
    std::memset(candidates_[0], 0, chunk_.RowLength);
    return chunk_.RowLength != 0;
  }

  void WriteRow(const ImagePass& pass, std::int32_t y) {
    const std::uint32_t rowLength = chunk_.RowLength;
    if (keptRows_) {
      std::uint8_t* kept = keptRows_->AddRow();
      if (rowLength > 0) PackRow(pass, y, kept);
      return;
    }
    std::uint8_t filterType = rfNone;
    // A zero-width image has rows of a filter-type byte alone and no storage to read; with nothing
    // to filter, the byte is None.
    if (rowLength > 0) {
      PackRow(pass, y, chunk_.PackedRow.get());
      filterType = chooseFilter_(chunk_.PackedRow.get(), candidates_, rowLength, chunk_.PixelStep, filters_);
    }
    if (parallel_) return parallel_->PushRow(filterType, candidates_[filterType], rowLength);
    PushIdat(context_, &filterType, 1);
    if (rowLength > 0) PushIdat(context_, candidates_[filterType], rowLength);
  }

  void PackRow(const ImagePass& pass, std::int32_t y, std::uint8_t* packed) const {
    const TChunkIHDR& header = *chunk_.HeaderRef;
    const RowShape shape{chunk_.CachedWidth, chunk_.RowLength, owner_.InverseGammaLUT};
    const std::uint8_t* colorRow = header.ColorPlaneRow(y);
    const std::uint8_t* alphaRow = header.AlphaPlaneRow(y);
    const std::uint8_t* lowRow = header.LowByteRow(y);
    if (pass.IsAdam7) {
      packers_.adam7(shape, pass.Index, colorRow, alphaRow, packed);
      if (lowRow != nullptr) PutPassLowBytes(pass.Index, lowRow, packed, shape.Width, header.LowBytesPerPixel);
    } else {
      packers_.plain(shape, colorRow, alphaRow, packed);
      if (lowRow != nullptr) PutLowBytes(lowRow, packed, shape.Width, header.LowBytesPerPixel);
    }
  }

  TChunkIDAT& chunk_;
  TPNGObject& owner_;
  TStream& stream_;
  RowPackers packers_;
  TRowFilters filters_;
  RowFilterChooser chooseFilter_ = nullptr;
  std::uint8_t* candidates_[5] = {};
  ZContext context_;
  std::optional<ParallelDeflate> parallel_;
  std::optional<TPackedRows> keptRows_;
};

bool TChunkIDAT::Save(TStream& stream) {
  IdatEncoder encoder(*this, stream);
  encoder.BindHeader();
  encoder.AllocateRows();
  encoder.OpenImageData();
  encoder.EncodePasses();
  encoder.CloseImageData();
  return true;
}
