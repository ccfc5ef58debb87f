// The fast inflater of the image data: ISA-L's, over a chunk run, refusing what zlib should judge.
#include "png/codec/FastInflate.h"

#include <atomic>
#include <cstring>
#include <new>


#if PNGBLACK_FAST_INFLATE
#include <isa-l/igzip_lib.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#endif

namespace {

std::atomic<bool> fastInflateEnabled{true};

// Compressed input is read in blocks of at most this size, never past the current chunk's data.
constexpr std::uint32_t kInputBlockBytes = 65536;

// The two header bytes zlib's inflate accepts without a word: deflate, a window of at most 32 KB,
// the check bits right, no preset dictionary (which PNG does not allow and zlib fails on).
bool ZlibTakesHeader(std::uint8_t cmf, std::uint8_t flg) {
  const bool isDeflate = (cmf & 0x0F) == 8;
  const bool windowFits = (cmf >> 4) <= 7;
  const bool checkBitsRight = ((unsigned{cmf} << 8) | flg) % 31 == 0;
  const bool hasDictionary = (flg & 0x20) != 0;
  return isDeflate && windowFits && checkBitsRight && !hasDictionary;
}

}  // namespace

bool FastInflateEnabled() { return HasFastInflater() && fastInflateEnabled.load(std::memory_order_relaxed); }
void SetFastInflateEnabled(bool enabled) { fastInflateEnabled.store(enabled, std::memory_order_relaxed); }

#if PNGBLACK_FAST_INFLATE

bool HasFastInflater() { return true; }

namespace {

#if defined(__x86_64__)
__attribute__((target("avx"))) void ClearUpperVectorHalves() { _mm256_zeroupper(); }
#endif

// ISA-L's AVX2 and AVX-512 code returns with the upper halves of the vector registers still in use.
// Until they are cleared, every SSE instruction after it (our row filters, zlib's deflate) waits on
// them: a later encode in the same thread ran about a third slower.
int RunIsalInflate(inflate_state& inflater) {
  const int result = isal_inflate(&inflater);
#if defined(__x86_64__)
  static const bool hasAvx = __builtin_cpu_supports("avx");
  if (hasAvx) ClearUpperVectorHalves();
#endif
  return result;
}

}  // namespace

struct TFastRunInflater::State {
  inflate_state inflater;
  std::uint8_t input[kInputBlockBytes];
};

TFastRunInflater::TFastRunInflater(TChunkRunReader& reader)
    : stateBlock_(MakeBlock(sizeof(State))), reader_(reader), rowsChunkEnd_(reader.DataEnd()) {
  state_ = new (stateBlock_.get()) State;  // plain C data: nothing to destroy
  isal_inflate_init(&state_->inflater);
  // ISA-L reads the zlib header itself and checks the Adler-32 at the end.
  state_->inflater.crc_flag = ISAL_ZLIB;
}

TFastRunInflater::~TFastRunInflater() = default;

// More input, crossing into the next chunk of the run when this one's data is used up.
FastInflateStatus TFastRunInflater::Refill() {
  std::uint32_t got = 0;
  if (reader_.Read(state_->input, kInputBlockBytes, got) != TRunStatus::Delivered) return FastInflateStatus::HandToZlib;
  if (isFirstRead_) {
    isFirstRead_ = false;
    if (got < 2 || !ZlibTakesHeader(state_->input[0], state_->input[1])) return FastInflateStatus::HandToZlib;
  }
  state_->inflater.next_in = state_->input;
  state_->inflater.avail_in = got;
  return FastInflateStatus::Delivered;
}

FastInflateStatus TFastRunInflater::Pull(std::uint8_t* destination, std::uint32_t count) {
  inflate_state& inflater = state_->inflater;
  inflater.next_out = destination;
  inflater.avail_out = count;
  while (inflater.avail_out > 0) {
    if (inflater.block_state == ISAL_BLOCK_FINISH) return FastInflateStatus::HandToZlib;  // ended early
    // More input only once what is there cannot give the output asked for, as PullFromRun reads: so
    // the next chunk is opened exactly when zlib would open it.
    if (inflater.avail_in == 0 && !isFirstRead_) {
      const std::uint32_t outputBefore = inflater.avail_out;
      if (RunIsalInflate(inflater) != ISAL_DECOMP_OK) return FastInflateStatus::HandToZlib;
      if (inflater.avail_out != outputBefore || inflater.avail_out == 0) continue;
      if (inflater.block_state == ISAL_BLOCK_FINISH) continue;
    }
    if (inflater.avail_in == 0 && Refill() != FastInflateStatus::Delivered) return FastInflateStatus::HandToZlib;
    const std::uint32_t inputBefore = inflater.avail_in;
    const std::uint32_t outputBefore = inflater.avail_out;
    if (RunIsalInflate(inflater) != ISAL_DECOMP_OK) return FastInflateStatus::HandToZlib;
    // A call that neither reads nor writes would repeat for ever.
    const bool isStuck = inflater.avail_in == inputBefore && inflater.avail_out == outputBefore &&
                         inflater.block_state != ISAL_BLOCK_FINISH;
    if (isStuck) return FastInflateStatus::HandToZlib;
  }
  rowsChunkEnd_ = reader_.DataEnd();
  rowsChunkIndex_ = reader_.ChunkIndex();
  return FastInflateStatus::Delivered;
}

FastInflateStatus TFastRunInflater::Finish() {
  inflate_state& inflater = state_->inflater;
  // No room for output: a stream with more to give than the image holds goes to zlib.
  std::uint8_t spare = 0;
  while (inflater.block_state != ISAL_BLOCK_FINISH) {
    inflater.next_out = &spare;
    inflater.avail_out = 1;
    const std::uint32_t inputBefore = inflater.avail_in;
    // What ISA-L holds already may end the stream; more input only when it does not.
    if (RunIsalInflate(inflater) != ISAL_DECOMP_OK || inflater.avail_out == 0) return FastInflateStatus::HandToZlib;
    if (inflater.block_state == ISAL_BLOCK_FINISH) break;
    if (inflater.avail_in == 0) {
      if (Refill() != FastInflateStatus::Delivered) return FastInflateStatus::HandToZlib;
    } else if (inflater.avail_in == inputBefore) {
      return FastInflateStatus::HandToZlib;  // neither reads nor ends
    }
  }
  // The rest of this chunk's data, which only its CRC covers.
  if (reader_.FinishChunk() != TRunStatus::Delivered) return FastInflateStatus::HandToZlib;
  // zlib stops in the chunk that gave the last row its last bits and leaves the sound chunks
  // after it to the chunk loop; so does this reader. No rows: the first chunk.
  if (rowsChunkEnd_ != reader_.DataEnd()) reader_.ReturnAfterChunk(rowsChunkEnd_, rowsChunkIndex_);
  return FastInflateStatus::Delivered;
}

#else

bool HasFastInflater() { return false; }

struct TFastRunInflater::State {};

TFastRunInflater::TFastRunInflater(TChunkRunReader& reader) : reader_(reader), rowsChunkEnd_(reader.DataEnd()) {}
TFastRunInflater::~TFastRunInflater() = default;
FastInflateStatus TFastRunInflater::Refill() { return FastInflateStatus::HandToZlib; }
FastInflateStatus TFastRunInflater::Pull(std::uint8_t*, std::uint32_t) { return FastInflateStatus::HandToZlib; }
FastInflateStatus TFastRunInflater::Finish() { return FastInflateStatus::HandToZlib; }

#endif
