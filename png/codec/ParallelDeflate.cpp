// Deflating the encoder's rows on several threads into one zlib stream cut into a run of chunks.
#include "png/codec/ParallelDeflate.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <system_error>

#include "png/ByteOrder.h"
#include "png/codec/ZlibAdapter.h"

namespace {

// deflate looks back at most this far, so this much of the previous segment is all it can use.
constexpr std::size_t kDictionaryBytes = std::size_t{1} << 15;
// Besides zlib's bound for one Z_FINISH call: the empty stored block a sync flush ends with and the
// bits that align it to a byte.
constexpr std::size_t kFlushBytes = 16;
// Segments the calling thread may fill ahead of the workers: one done early, or the filling of the
// next, then never leaves a core idle.
constexpr unsigned kSegmentsAhead = 2;

}  // namespace

unsigned DeflateThreadCount(std::uint32_t setting) {
  unsigned count = setting == 0 ? std::thread::hardware_concurrency() : static_cast<unsigned>(setting);
  if (count == 0) count = 1;  // the number of cores is unknown
  return std::min(count, kMaxDeflateThreads);
}

ParallelDeflate::ParallelDeflate(TStream& stream, const TChunkRun& run, std::uint8_t level, std::uint32_t chunkLimit,
                                 unsigned threads, std::size_t maxRowBytes)
    : output_(stream, run, chunkLimit),
      level_(level),
      // A segment is cut once it holds kDeflateSegmentBytes, so the row that crosses the mark is its last.
      inputCapacity_(kDictionaryBytes + kDeflateSegmentBytes - 1 + maxRowBytes),
      threads_(threads),
      slots_(threads + kSegmentsAhead),
      adler_(kAdler32Start) {
  assert(threads > 1);
  Current().input = MakeBlock(inputCapacity_);
  std::uint8_t header[2];
  PutZlibHeader(level_, header);
  output_.Append(header, 2);
}

ParallelDeflate::~ParallelDeflate() { StopWorkers(); }

void ParallelDeflate::PushRow(std::uint8_t filterType, const std::uint8_t* row, std::uint32_t rowLength) {
  // Segments end only between rows.
  if (Current().dataLength >= kDeflateSegmentBytes) {
    Launch(Current());
    MoveToNextSlot();
  }
  Segment& segment = Current();
  assert(segment.dictionaryLength + segment.dataLength + 1 + rowLength <= inputCapacity_);
  std::uint8_t* at = segment.input.get() + segment.dictionaryLength + segment.dataLength;
  at[0] = filterType;
  if (rowLength > 0) std::memcpy(at + 1, row, rowLength);
  segment.dataLength += std::size_t{1} + rowLength;
}

void ParallelDeflate::Finish() {
  Segment& last = Current();
  last.isLast = true;
  // Here rather than on a thread of its own: this thread would only wait.
  Launch(last);
  // In segment order: the slots after the current one hold the older segments.
  for (std::size_t i = 1; i <= slots_.size(); ++i) {
    Segment& segment = slots_[(current_ + i) % slots_.size()];
    if (segment.isPending) WriteOut(segment);
  }
  StopWorkers();
  std::uint8_t trailer[4];
  WriteBigEndian32(trailer, adler_);
  output_.Append(trailer, 4);
  output_.Finish();
}

void ParallelDeflate::MoveToNextSlot() {
  const Segment& previous = Current();
  current_ = (current_ + 1) % slots_.size();
  Segment& next = Current();
  if (next.isPending) WriteOut(next);
  // A slot costs memory only once a segment needs it.
  if (!next.input) next.input = MakeBlock(inputCapacity_);
  // The previous segment's worker only reads its input, so this copy may run beside it.
  const std::size_t tail = std::min(kDictionaryBytes, previous.dataLength);
  std::memcpy(next.input.get(), previous.input.get() + previous.dictionaryLength + previous.dataLength - tail, tail);
  next.dictionaryLength = tail;
  next.dataLength = 0;
}

void ParallelDeflate::Launch(Segment& segment) {
  const std::size_t outputBound = DeflateBound(segment.dataLength) + kFlushBytes;
  if (segment.outputCapacity < outputBound) {
    segment.output.reset();
    segment.output = MakeBlock(outputBound);
    segment.outputCapacity = outputBound;
  }
  segment.isPending = true;
  segment.isDeflated = false;
  if (segment.isLast) {
    CompressSegment(segment, level_);
    segment.isDeflated = true;
    return;
  }
  if (workers_.size() < threads_) {
    try {
      workers_.emplace_back(&ParallelDeflate::Work, this);
    } catch (const std::system_error&) {
      // No thread to be had (a process or container limit): the workers there are take it, or,
      // without any, it is deflated here, to the same bytes.
      if (workers_.empty()) {
        CompressSegment(segment, level_);
        segment.isDeflated = true;
        return;
      }
    }
  }
  {
    const std::lock_guard lock(mutex_);
    waiting_.push_back(&segment);
  }
  segmentWaiting_.notify_one();
}

void ParallelDeflate::Work() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    segmentWaiting_.wait(lock, [this] { return isStopping_ || !waiting_.empty(); });
    if (isStopping_) return;
    Segment& segment = *waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    CompressSegment(segment, level_);
    lock.lock();
    segment.isDeflated = true;
    segmentDeflated_.notify_all();
  }
}

void ParallelDeflate::WriteOut(Segment& segment) {
  {
    std::unique_lock lock(mutex_);
    segmentDeflated_.wait(lock, [&segment] { return segment.isDeflated; });
  }
  segment.isPending = false;
  if (segment.zlibResult != Z_OK) {
    StopWorkers();
    RaiseZlibError(segment.zlibResult);
  }
  adler_ = Adler32Combine(adler_, segment.adler, segment.dataLength);
  output_.Append(segment.output.get(), segment.outputLength);
}

void ParallelDeflate::StopWorkers() {
  {
    const std::lock_guard lock(mutex_);
    isStopping_ = true;
    waiting_.clear();
  }
  segmentWaiting_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void ParallelDeflate::CompressSegment(Segment& segment, int level) noexcept {
  const std::uint8_t* data = segment.input.get() + segment.dictionaryLength;
  segment.adler = Adler32Of(data, segment.dataLength);
  segment.zlibResult = DeflatePiece(level, segment.input.get(), segment.dictionaryLength, data, segment.dataLength,
                                    segment.isLast, segment.output, segment.outputCapacity, segment.outputLength);
}
