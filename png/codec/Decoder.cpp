// Decoding of the image data: rows inflated from a chunk run, unfiltered, stored into planes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/ChunkFraming.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PixelFormat.h"
#include "png/RowGeometry.h"
#include "png/chunks/ChunkIHDR.h"
#include "png/chunks/ChunkgAMA.h"
#include "png/codec/Adam7.h"
#include "png/codec/FastInflate.h"
#include "png/codec/GrayRamp.h"
#include "png/codec/ImageCodec.h"
#include "png/ImageDataStream.h"
#include "png/codec/PixelLayout.h"
#include "png/codec/RowFilters.h"
#include "png/codec/RowRoutines.h"
#include "png/codec/ZlibAdapter.h"

namespace {

// row: the reconstructed row after its filter-type byte; colorRow, alphaRow: the storage rows of
// the image row (alphaRow null without an alpha plane). The source never aliases the storage.
using StoreRowFn = void (*)(const RowShape& shape, const std::uint8_t* row, std::uint8_t* colorRow,
                            std::uint8_t* alphaRow);
using ScatterRowFn = void (*)(const RowShape& shape, int pass, const std::uint8_t* row, std::uint8_t* colorRow,
                              std::uint8_t* alphaRow);

struct RowRoutines {
  StoreRowFn store = nullptr;
  ScatterRowFn scatter = nullptr;
};

template <class Layout>
void StoreRow(const RowShape& shape, const std::uint8_t* row, std::uint8_t* colorRow, std::uint8_t* alphaRow) {
  const std::uint8_t* gammaLut = shape.GammaLut;
  const std::int32_t width = shape.Width;
  for (std::int32_t x = 0; x < width; ++x) {
    std::uint8_t* alpha = nullptr;
    if constexpr (Layout::kHasAlpha) alpha = alphaRow + x;
    Layout::Store(row + x * Layout::kPackedBytes, colorRow + x * Layout::kStorageBytes, alpha, gammaLut);
  }
}

// Pixel k of the pass row goes to column PassColumnStart + k * PassColumnStep.
template <class Layout>
void ScatterRow(const RowShape& shape, int pass, const std::uint8_t* row, std::uint8_t* colorRow,
                std::uint8_t* alphaRow) {
  const std::uint8_t* gammaLut = shape.GammaLut;
  const std::int32_t width = shape.Width;
  const std::int32_t step = PassColumnStep[pass];
  for (std::int32_t x = PassColumnStart[pass]; x < width; x += step, row += Layout::kPackedBytes) {
    std::uint8_t* alpha = nullptr;
    if constexpr (Layout::kHasAlpha) alpha = alphaRow + x;
    Layout::Store(row, colorRow + x * Layout::kStorageBytes, alpha, gammaLut);
  }
}

// 1-, 4- and 8-bit rows have the colour plane's own layout, padding bits included: one copy per row.
void StoreRowIndexed(const RowShape& shape, const std::uint8_t* row, std::uint8_t* colorRow, std::uint8_t*) {
  std::memcpy(colorRow, row, shape.RowLength);
}

// Samples are read and placed most significant bits first; the pass row's padding bits are dropped.
// The storage is zero from its allocation, so samples are ORed in.
template <int kBits>
void ScatterRowIndexed(const RowShape& shape, int pass, const std::uint8_t* row, std::uint8_t* colorRow,
                       std::uint8_t*) {
  constexpr unsigned kMask = (1u << kBits) - 1;
  const std::int32_t width = shape.Width;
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
void StoreRowTwoBit(const RowShape& shape, const std::uint8_t* row, std::uint8_t* colorRow, std::uint8_t*) {
  static constexpr auto kCells = MakeTwoBitCells<kScale>();
  const std::uint32_t rowLength = shape.RowLength;
  for (std::uint32_t i = 0; i < rowLength; ++i) {
    colorRow[2 * i] = kCells[row[i]][0];
    colorRow[2 * i + 1] = kCells[row[i]][1];
  }
}

// Column x takes the high nibble of storage byte x / 2 when x is even, the low one when odd.
template <int kScale>
void ScatterRowTwoBit(const RowShape& shape, int pass, const std::uint8_t* row, std::uint8_t* colorRow,
                      std::uint8_t*) {
  const std::int32_t width = shape.Width;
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

// The decoder's row routines, as PickRoutines chooses among them.
struct DecoderRoutines {
  using Routines = RowRoutines;
  template <int kBits>
  static RowRoutines Indexed() {
    return {&StoreRowIndexed, &ScatterRowIndexed<kBits>};
  }
  template <int kScale>
  static RowRoutines TwoBit() {
    return {&StoreRowTwoBit<kScale>, &ScatterRowTwoBit<kScale>};
  }
  template <int kChannels, int kSampleBytes, bool kApplyGamma>
  static RowRoutines Layout() {
    using Pixel = PixelLayout<kChannels, kSampleBytes, kApplyGamma>;
    return {&StoreRow<Pixel>, &ScatterRow<Pixel>};
  }
};

// A helper thread pays for itself from about this much image data on.
constexpr std::uint64_t kHelperThreadBytes = std::uint64_t{1} << 20;
// Rows between inflating and storing: the helper may be this far behind the inflater.
constexpr std::int32_t kRingRows = 128;
// Rows beyond the last inflated one whose storage the inflating thread may touch while it waits.
constexpr std::int32_t kTouchAheadRows = 2 * kRingRows;
constexpr std::uintptr_t kPageBytes = 4096;

// Writes a zero, as the storage already holds, to the first byte of every page of [start, start +
// bytes): the kernel clears a fresh page on the first write to it, and this thread pays for that
// instead of a busier one.
void TouchPages(std::uint8_t* start, std::size_t bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  for (std::uintptr_t at = first; at < first + bytes; at = (at | (kPageBytes - 1)) + 1) {
    *reinterpret_cast<volatile std::uint8_t*>(at) = 0;
  }
}

}  // namespace

// One decode of a run's image data: binds the planes, inflates and unfilters row after row, pass
// after pass, and stores each row into the planes.
class ImageDataDecoder {
 public:
  ImageDataDecoder(TStream& stream, const TChunkRun& run, std::uint32_t firstLength, const TImagePlanes& planes)
      : stream_(stream), run_(run), firstLength_(firstLength), planes_(planes), header_(planes.Storage) {}

  // The row routines for the planes' colour type and depth (refusing pairs without any) and the
  // gray ramp; nothing is read yet.
  void BindPlanes() {
    const bool applyGamma = !IsIdentityTable(planes_.GammaLut);
    routines_ = PickRoutines<DecoderRoutines>(header_.ColorType, header_.BitDepth, applyGamma);
    if (routines_.store == nullptr) RaisePngError<EPngInvalidIHDR>(PngLang::kInvalidIHDR);
    // The ramp carries the gamma correction of raw gray cells.
    if (header_.IsPaletted) BuildGrayRamp(header_, planes_.GammaLut);
    width_ = static_cast<std::int32_t>(header_.Width);
    height_ = static_cast<std::int32_t>(header_.Height);
    rowLength_ = FullRowLength();
    pixelStep_ = static_cast<std::uint32_t>(PackedPixelBytes(header_.ColorType, header_.BitDepth));
    // Only 16-bit images read with exact samples have a low-byte plane.
    assert(header_.LowBytePlane == nullptr || header_.BitDepth == 16);
    dataStart_ = stream_.Position();
    // Whole-image rows; an Adam7 pass row is never longer.
    rowPair_[0] = MakeZeroedBlock(rowLength_ + 1);
    rowPair_[1] = MakeZeroedBlock(rowLength_ + 1);
  }

  // The fast inflater reads the clean streams; true when it has read them whole, up to the last
  // chunk's CRC. Any other stream leaves no trace: the storage is cleared, the stream is back at the
  // first chunk's data, and zlib reads it again for its verdict. A stream that cannot seek stays
  // with zlib.
  bool DecodePassesFast() {
    if (!FastInflateEnabled() || dataStart_ < 0) return false;
    TChunkRunReader reader(stream_, run_, firstLength_);
    TFastRunInflater inflater(reader);
    storedRows_.assign(static_cast<std::size_t>(height_), false);
    bool isClean = true;
    if (HasHelperThread()) {
      isClean = DecodeRowsBesideHelper(inflater);
    } else {
      DecodeRows([&](std::uint8_t* row, std::uint32_t bytes) {
        isClean = inflater.Pull(row, bytes) == FastInflateStatus::Delivered;
        return isClean;
      });
    }
    if (isClean && inflater.Finish() == FastInflateStatus::Delivered) {
      chunksRead_ = reader.ChunkIndex() + 1;
      return true;
    }
    ClearStoredRows();
    stream_.SetPosition(dataStart_);
    rowLength_ = FullRowLength();
    std::memset(rowPair_[0].get(), 0, rowLength_ + 1);
    std::memset(rowPair_[1].get(), 0, rowLength_ + 1);
    activeRow_ = true;
    return false;
  }

  // Through zlib; then reads what the inflater left of the last chunk's data and checks its CRC.
  // A height of 0 decodes no rows; the chunk's data is only read past and checked.
  void DecodePasses() {
    TChunkRunReader reader(stream_, run_, firstLength_);
    StartInflate(stream_, context_);
    DecodeRows([&](std::uint8_t* row, std::uint32_t bytes) { return PullRow(reader, row, bytes); });
    EndInflate(context_);
    FinishRunChunk(reader);
    chunksRead_ = reader.ChunkIndex() + 1;
  }

  std::uint32_t ChunksRead() const { return chunksRead_; }

 private:
  std::uint32_t FullRowLength() const {
    return static_cast<std::uint32_t>(PackedRowBytes(width_, header_.ColorType, header_.BitDepth));
  }

  // Only for plain images, whose rows follow one another, with data enough to pay for a thread.
  bool HasHelperThread() const {
    if (planes_.IsInterlaced || rowLength_ == 0 || height_ < 2 * kRingRows) return false;
    const unsigned threads =
        planes_.DecodeThreads == 0 ? std::thread::hardware_concurrency() : planes_.DecodeThreads;
    return threads > 1 && std::uint64_t{rowLength_ + 1} * static_cast<std::uint64_t>(height_) >= kHelperThreadBytes;
  }

  // The rows of a plain image through a ring of kRingRows: this thread inflates each into the ring,
  // the helper undoes its filter in place against the row before it. Then the helper stores the odd
  // rows and this thread the even ones, so that the first writes to the planes' fresh pages, which
  // can cost as much as the filters, fall on both. A ring place is inflated into again only when its
  // row is stored and the row after it reconstructed. False, once the helper has stopped, where the
  // inflater hands the stream to zlib.
  bool DecodeRowsBesideHelper(TFastRunInflater& inflater) {
    const std::size_t rowBytes = std::size_t{rowLength_} + 1;
    HeapBlock ring = MakeBlock(rowBytes * kRingRows);
    const HeapBlock zeroRow = MakeZeroedBlock(rowBytes);
    const auto place = [&](std::int32_t y) { return ring.get() + static_cast<std::size_t>(y % kRingRows) * rowBytes; };
    const ImagePass plain{false, 0, width_, 0, 1};
    const auto isHelpersRow = [](std::int32_t y) { return y % 2 == 1; };
    // Rows inflated, or kStopped; rows reconstructed (and the helper's of them stored). Each is
    // written by one thread only.
    constexpr std::int32_t kStopped = -1;
    std::atomic<std::int32_t> inflated{0};
    std::atomic<std::int32_t> reconstructed{0};
    const auto reconstruct = [&] {
      for (std::int32_t y = 0; y < height_; ++y) {
        std::int32_t ready = inflated.load(std::memory_order_acquire);
        while (ready <= y) {
          if (ready == kStopped) return;
          inflated.wait(ready, std::memory_order_acquire);
          ready = inflated.load(std::memory_order_acquire);
        }
        ReconstructRow(place(y), y == 0 ? zeroRow.get() : place(y - 1), rowLength_, pixelStep_);
        if (isHelpersRow(y)) StorePixels(plain, y, place(y) + 1);
        reconstructed.store(y + 1, std::memory_order_release);
        reconstructed.notify_one();
      }
    };
    std::thread helper;
    try {
      helper = std::thread(reconstruct);
    } catch (const std::system_error&) {
      // No thread to be had: the rows one after another on this one, to the same pixels.
      bool isClean = true;
      DecodeRows([&](std::uint8_t* row, std::uint32_t bytes) {
        isClean = inflater.Pull(row, bytes) == FastInflateStatus::Delivered;
        return isClean;
      });
      return isClean;
    }
    // Stops the helper however this call ends, before the ring goes.
    struct HelperStop {
      std::atomic<std::int32_t>& inflated;
      std::thread& helper;
      void Stop() {
        if (!helper.joinable()) return;
        inflated.store(kStopped, std::memory_order_release);
        inflated.notify_one();
        helper.join();
      }
      ~HelperStop() { Stop(); }
    } stop{inflated, helper};
    // Rows below `stored` are stored, by one thread or the other; only this one keeps storedRows_.
    std::int32_t stored = 0;
    const auto takeUpTo = [&](std::int32_t done) {
      for (; stored < done; ++stored) {
        if (isHelpersRow(stored)) {
          storedRows_[static_cast<std::size_t>(stored)] = true;
        } else {
          StoreRow(plain, stored, place(stored) + 1);
        }
      }
    };
    // Rows from `touched` on have storage no thread has written yet.
    std::int32_t touched = 0;
    // Stores the rows up to row `until`, waiting for the helper where it has not reached them; the
    // rows not inflated yet, which neither thread stores meanwhile, are touched while waiting.
    const auto storeUpTo = [&](std::int32_t until, std::int32_t firstNotInflated) {
      touched = std::max(touched, firstNotInflated);
      while (stored < until) {
        std::int32_t done = reconstructed.load(std::memory_order_acquire);
        while (done <= stored) {
          if (touched < std::min(height_, firstNotInflated + kTouchAheadRows)) {
            if (std::uint8_t* colorRow = header_.ColorPlaneRow(touched)) TouchPages(colorRow, header_.RowStride);
            if (std::uint8_t* alphaRow = header_.AlphaPlaneRow(touched)) TouchPages(alphaRow, header_.Width);
            ++touched;
          } else {
            reconstructed.wait(done, std::memory_order_acquire);
          }
          done = reconstructed.load(std::memory_order_acquire);
        }
        takeUpTo(std::min(done, until));
      }
    };
    for (std::int32_t y = 0; y < height_; ++y) {
      // The place of row y held row y - kRingRows, which the row after it was reconstructed against.
      storeUpTo(y - kRingRows + 2, y);
      if (inflater.Pull(place(y), static_cast<std::uint32_t>(rowBytes)) != FastInflateStatus::Delivered) {
        stop.Stop();
        // The helper's rows it stored before it stopped, for the hand-over to clear.
        for (std::int32_t row = stored; row < reconstructed.load(std::memory_order_acquire); ++row) {
          if (isHelpersRow(row)) storedRows_[static_cast<std::size_t>(row)] = true;
        }
        return false;
      }
      inflated.store(y + 1, std::memory_order_release);
      inflated.notify_one();
      // What the helper has done meanwhile, without waiting.
      takeUpTo(reconstructed.load(std::memory_order_acquire));
    }
    storeUpTo(height_, height_);
    return true;
  }

  // False for an empty pass, which has no bytes at all in the image data, not even filter-type bytes.
  bool StartPass(const ImagePass& pass) {
    rowLength_ = static_cast<std::uint32_t>(PackedRowBytes(pass.Width, header_.ColorType, header_.BitDepth));
    // Every pass starts against a zero row, however long the previous pass's rows were.
    std::memset(PreviousRow(), 0, rowLength_ + 1);
    return rowLength_ != 0;
  }

  std::uint8_t* CurrentRow() { return rowPair_[activeRow_ ? 1 : 0].get(); }
  std::uint8_t* PreviousRow() { return rowPair_[activeRow_ ? 0 : 1].get(); }

  // Every row in the order of the image data, each filled by pullRow(row, bytes) with its
  // filter-type byte and row bytes, then reconstructed and stored; pullRow returning false ends it.
  template <class PullRow>
  void DecodeRows(PullRow&& pullRow) {
    for (const ImagePass pass : ImagePasses(planes_.IsInterlaced, width_)) {
      if (pass.IsAdam7 && !StartPass(pass)) continue;
      for (std::int32_t y = pass.FirstRow; y < height_; y += pass.RowStep) {
        if (!pullRow(CurrentRow(), rowLength_ + 1)) return;
        // A zero-width image has rows of a filter-type byte alone and no storage to write.
        if (rowLength_ > 0) {
          ReconstructRow(CurrentRow(), PreviousRow(), rowLength_, pixelStep_);
          StoreRow(pass, y, CurrentRow() + 1);
        }
        activeRow_ = !activeRow_;
      }
    }
  }

  // One row through zlib; false once the input stream has ended. A row cut short by the end of the
  // input is still stored from what its buffer holds; the chunk's CRC then fails.
  bool PullRow(TChunkRunReader& reader, std::uint8_t* row, std::uint32_t bytes) {
    const auto wanted = static_cast<std::int32_t>(bytes);
    const std::int32_t received = PullFromRun(reader, context_, row, wanted);
    // A zlib stream that ends before the image does leaves it incomplete: never a silently short
    // image. A damaged chunk is still reported as such first, as at every chunk boundary.
    if (received < wanted && context_.HasEnded) {
      FinishRunChunk(reader);
      RaisePngError<EPNGMissingMultipleIDAT>(PngLang::kMissingMultipleIDAT);
    }
    return received != 0;
  }

  // Back to the zeros of allocation: the rows a decode abandoned half-way stored, before another
  // starts. Only those: a row never written is still untouched pages, and clearing a whole plane
  // would commit every page of an image whose header claims far more than its data holds.
  void ClearStoredRows() {
    const std::size_t lowRowBytes = std::size_t{header_.Width} * header_.LowBytesPerPixel;
    for (std::size_t y = 0; y < storedRows_.size(); ++y) {
      if (!storedRows_[y]) continue;
      const auto row = static_cast<std::int32_t>(y);
      if (std::uint8_t* colorRow = header_.ColorPlaneRow(row)) std::memset(colorRow, 0, header_.RowStride);
      if (std::uint8_t* alphaRow = header_.AlphaPlaneRow(row)) std::memset(alphaRow, 0, header_.Width);
      if (std::uint8_t* lowRow = header_.LowByteRow(row)) std::memset(lowRow, 0, lowRowBytes);
    }
    storedRows_.clear();
  }

  void StoreRow(const ImagePass& pass, std::int32_t y, const std::uint8_t* row) {
    if (!storedRows_.empty()) storedRows_[static_cast<std::size_t>(y)] = true;
    StorePixels(pass, y, row);
  }

  // StoreRow without its mark: the helper thread's, which leaves storedRows_ to the calling thread.
  void StorePixels(const ImagePass& pass, std::int32_t y, const std::uint8_t* row) const {
    const RowShape shape{width_, rowLength_, planes_.GammaLut};
    std::uint8_t* colorRow = header_.ColorPlaneRow(y);
    std::uint8_t* alphaRow = header_.AlphaPlaneRow(y);
    std::uint8_t* lowRow = header_.LowByteRow(y);
    if (pass.IsAdam7) {
      routines_.scatter(shape, pass.Index, row, colorRow, alphaRow);
      if (lowRow != nullptr) ScatterLowBytes(pass.Index, row, lowRow, shape.Width, header_.LowBytesPerPixel);
    } else {
      routines_.store(shape, row, colorRow, alphaRow);
      if (lowRow != nullptr) StoreLowBytes(row, lowRow, shape.Width, header_.LowBytesPerPixel);
    }
  }

  TStream& stream_;
  const TChunkRun& run_;
  const std::uint32_t firstLength_;
  const TImagePlanes& planes_;
  TChunkIHDR& header_;
  RowRoutines routines_;
  ZContext context_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  // Bytes of the PNG row being worked on, without the filter-type byte, and of one pixel.
  std::uint32_t rowLength_ = 0;
  std::uint32_t pixelStep_ = 0;
  // The current and previous inflated rows, byte 0 the filter type; activeRow_ picks the current.
  HeapBlock rowPair_[2];
  bool activeRow_ = true;
  std::int64_t dataStart_ = 0;  // where the first chunk's data starts
  std::uint32_t chunksRead_ = 0;
  // While the fast inflater decodes: the image rows it has stored into, which a hand-over to zlib clears.
  std::vector<bool> storedRows_;
};

std::uint32_t DecodeImageData(TStream& stream, const TChunkRun& run, std::uint32_t firstLength,
                              const TImagePlanes& planes) {
  ImageDataDecoder decoder(stream, run, firstLength, planes);
  decoder.BindPlanes();
  if (!decoder.DecodePassesFast()) decoder.DecodePasses();
  return decoder.ChunksRead();
}
