// Encoding of the image data: rows packed from planes, filtered, deflated into a chunk run.
#include <cassert>
#include <cstring>
#include <optional>

#include "platform/Exceptions.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/RowGeometry.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkgAMA.h"
#include "png/codec/Adam7.h"
#include "png/codec/ImageCodec.h"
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

// One encode of planes: packs each storage row into a PNG row, pass after pass, filters it and
// deflates it into the run's chunks, on one zlib stream, on several threads, or by trials.
class ImageDataEncoder {
 public:
  ImageDataEncoder(TStream& stream, const TChunkRun& run, const TImagePlanes& planes, const TPNGObject& settings)
      : stream_(stream), run_(run), planes_(planes), header_(planes.Storage), settings_(settings) {}

  // The row packers for the planes' colour type and depth, refusing pairs without any; nothing is
  // written yet.
  void BindPlanes() {
    const bool applyGamma = !IsIdentityTable(planes_.GammaLut);
    packers_ = PickRoutines<EncoderPackers>(header_.ColorType, header_.BitDepth, applyGamma);
    if (packers_.plain == nullptr) RaisePngError<EPngInvalidIHDR>(PngLang::kInvalidIHDR);
    assert(header_.ColorPlane != nullptr || header_.Width == 0 || header_.Height == 0);
    width_ = static_cast<std::int32_t>(header_.Width);
    height_ = static_cast<std::int32_t>(header_.Height);
    rowLength_ = static_cast<std::uint32_t>(PackedRowBytes(width_, header_.ColorType, header_.BitDepth));
    pixelStep_ = static_cast<std::uint32_t>(PackedPixelBytes(header_.ColorType, header_.BitDepth));
    // Only 16-bit images read with exact samples have a low-byte plane.
    assert(header_.LowBytePlane == nullptr || header_.BitDepth == 16);
  }

  // Whole-image rows; an Adam7 pass row is never longer. Candidates exist for allowed filters only.
  void AllocateRows() {
    filters_ = settings_.RowFilters;
    chooseFilter_ = PickRowFilterChooser(settings_);
    packedRow_ = MakeZeroedBlock(rowLength_);
    candidateRows_[0] = MakeZeroedBlock(rowLength_);
    for (int filterType = rfSub; filterType <= rfPaeth; ++filterType) {
      if (filters_.Contains(filterType)) candidateRows_[filterType] = MakeBlock(rowLength_);
    }
    for (int filterType = 0; filterType < 5; ++filterType) candidates_[filterType] = candidateRows_[filterType].get();
  }

  // Rows kept whole are encoded once they are all packed; otherwise one thread writes the single
  // zlib stream, or more deflate segments of the rows side by side.
  void OpenImageData() {
    const unsigned deflateThreads = DeflateThreadCount(settings_.DeflateThreads);
    if (KeepsRowsWhole(settings_)) {
      keptRows_.emplace();
    } else if (deflateThreads > 1) {
      parallel_.emplace(stream_, run_, settings_.DeflateLevel, settings_.IdatChunkLimit, deflateThreads,
                        std::size_t{rowLength_} + 1);
    } else {
      StartDeflate(stream_, run_, settings_.DeflateLevel, settings_.IdatChunkLimit, context_);
    }
  }

  // A height of 0 writes no rows: the image data is an empty zlib stream.
  void EncodePasses() {
    for (const ImagePass pass : ImagePasses(planes_.IsInterlaced, width_)) {
      if (pass.IsAdam7 && !StartPass(pass)) continue;
      if (keptRows_) keptRows_->StartRun(rowLength_);
      for (std::int32_t y = pass.FirstRow; y < height_; y += pass.RowStep) WriteRow(pass, y);
    }
  }

  // Ends the zlib stream with the last chunk.
  void CloseImageData() {
    if (keptRows_) {
      TChunkRunWriter output(stream_, run_, settings_.IdatChunkLimit);
      WriteImageDataTrials(settings_, output, *keptRows_, pixelStep_);
    } else if (parallel_) {
      parallel_->Finish();
    } else {
      assert(settings_.IdatChunkLimit == context_.ScratchSize && "the chunk size must not change during one encode");
      FlushIdat(context_);
    }
    EndDeflate(context_);
  }

 private:
  // False for an empty pass, which writes nothing, not even filter-type bytes.
  bool StartPass(const ImagePass& pass) {
    rowLength_ = static_cast<std::uint32_t>(PackedRowBytes(pass.Width, header_.ColorType, header_.BitDepth));
    // Every pass starts against a zero row, whatever the previous pass wrote.
    std::memset(candidates_[0], 0, rowLength_);
    return rowLength_ != 0;
  }

  void WriteRow(const ImagePass& pass, std::int32_t y) {
    if (keptRows_) {
      std::uint8_t* kept = keptRows_->AddRow();
      if (rowLength_ > 0) PackRow(pass, y, kept);
      return;
    }
    std::uint8_t filterType = rfNone;
    // A zero-width image has rows of a filter-type byte alone and no storage to read; with nothing
    // to filter, the byte is None.
    if (rowLength_ > 0) {
      PackRow(pass, y, packedRow_.get());
      filterType = chooseFilter_(packedRow_.get(), candidates_, rowLength_, pixelStep_, filters_);
    }
    if (parallel_) return parallel_->PushRow(filterType, candidates_[filterType], rowLength_);
    PushIdat(context_, &filterType, 1);
    if (rowLength_ > 0) PushIdat(context_, candidates_[filterType], rowLength_);
  }

  void PackRow(const ImagePass& pass, std::int32_t y, std::uint8_t* packed) const {
    const RowShape shape{width_, rowLength_, planes_.GammaLut};
    const std::uint8_t* colorRow = header_.ColorPlaneRow(y);
    const std::uint8_t* alphaRow = header_.AlphaPlaneRow(y);
    const std::uint8_t* lowRow = header_.LowByteRow(y);
    if (pass.IsAdam7) {
      packers_.adam7(shape, pass.Index, colorRow, alphaRow, packed);
      if (lowRow != nullptr) PutPassLowBytes(pass.Index, lowRow, packed, shape.Width, header_.LowBytesPerPixel);
    } else {
      packers_.plain(shape, colorRow, alphaRow, packed);
      if (lowRow != nullptr) PutLowBytes(lowRow, packed, shape.Width, header_.LowBytesPerPixel);
    }
  }

  TStream& stream_;
  const TChunkRun& run_;
  const TImagePlanes& planes_;
  const TChunkIHDR& header_;
  const TPNGObject& settings_;
  RowPackers packers_;
  TRowFilters filters_;
  RowFilterChooser chooseFilter_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  // Bytes of the PNG row being worked on, without the filter-type byte, and of one pixel.
  std::uint32_t rowLength_ = 0;
  std::uint32_t pixelStep_ = 0;
  // One filtered row per filter type; [0] also carries the previous raw row.
  HeapBlock candidateRows_[5];
  std::uint8_t* candidates_[5] = {};
  HeapBlock packedRow_;
  ZContext context_;
  std::optional<ParallelDeflate> parallel_;
  std::optional<TPackedRows> keptRows_;
};

void EncodeImageData(TStream& stream, const TChunkRun& run, const TImagePlanes& planes, const TPNGObject& settings) {
  ImageDataEncoder encoder(stream, run, planes, settings);
  encoder.BindPlanes();
  encoder.AllocateRows();
  encoder.OpenImageData();
  encoder.EncodePasses();
  encoder.CloseImageData();
}
