// Deflating the encoder's rows on several threads into one zlib stream cut into a run of chunks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Heap.h"
#include "png/ImageDataStream.h"

class TStream;

// Non-last segments hold at least this much filtered data, in whole rows.
inline constexpr std::size_t kDeflateSegmentBytes = std::size_t{1} << 20;
// The most segments deflated at once, whatever the setting asks for: each costs about two segments
// of buffers and a zlib stream.
inline constexpr unsigned kMaxDeflateThreads = 64;

// The threads a DeflateThreads setting stands for: 0 is one per core, and at most kMaxDeflateThreads.
// 1 means the single zlib stream.
unsigned DeflateThreadCount(std::uint32_t setting);

// The rows, in writing order, are cut into segments of whole rows; each segment is deflated by its
// own raw zlib stream with the last 32 KiB of the previous segment as preset dictionary and ends on
// a byte boundary, so the pieces joined behind one zlib header, with the Adler-32 of the whole
// combined from theirs, make one valid zlib stream. Its bytes depend on the level and the rows, not
// on the number of threads. Up to `threads` workers deflate segments at once, each taking the oldest
// one waiting; the calling thread fills up to two segments ahead of them meanwhile, so that a worker
// done early finds the next one ready, and writes finished ones in order. Workers touch only zlib and
// the buffers of the segment they hold and raise nothing: a failure is kept as its zlib result and
// raised here, on the calling thread, once every worker has stopped.
class ParallelDeflate {
 public:
  // maxRowBytes: the longest row that will be pushed, its filter-type byte included.
  // The stream goes out as run's chunks of chunkLimit bytes and a shorter last one.
  ParallelDeflate(TStream& stream, const TChunkRun& run, std::uint8_t level, std::uint32_t chunkLimit,
                  unsigned threads, std::size_t maxRowBytes);
  ~ParallelDeflate();  // waits for workers still running when an error left the call
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // One row: its filter-type byte and rowLength filtered bytes. May write chunks.
  void PushRow(std::uint8_t filterType, const std::uint8_t* row, std::uint32_t rowLength);
  // Deflates the last segment, writes everything still pending, the Adler-32 and the last chunk.
  void Finish();

 private:
  // A segment and the buffers of its slot, reused by every segment that comes to the slot.
  struct Segment {
    HeapBlock input;  // the preset dictionary, then the segment's own filtered rows
    std::size_t dictionaryLength = 0;
    std::size_t dataLength = 0;
    HeapBlock output;
    std::size_t outputCapacity = 0;
    std::size_t outputLength = 0;
    bool isLast = false;
    bool isPending = false;  // holds data not yet written out
    bool isDeflated = false;  // under mutex_: its output, adler and result are final
    int zlibResult = 0;      // Z_OK, or the failure to raise
    std::uint32_t adler = 0;  // of the segment's own data
  };

  // Deflates one segment into its output; runs on a worker or, for the last one, on the caller.
  static void CompressSegment(Segment& segment, int level) noexcept;
  // A worker's loop: the oldest waiting segment, until StopWorkers.
  void Work() noexcept;
  Segment& Current() { return slots_[current_]; }
  // Makes the next slot the current one, after writing out the segment it still holds.
  void MoveToNextSlot();
  void Launch(Segment& segment);
  // Waits until the segment is deflated and writes its output; raises its failure after stopping every worker.
  void WriteOut(Segment& segment);
  // Segments still waiting are dropped; returns once every worker has ended.
  void StopWorkers();

  TChunkRunWriter output_;
  int level_;
  std::size_t inputCapacity_;
  unsigned threads_;
  std::vector<Segment> slots_;
  std::vector<std::thread> workers_;  // started as segments come, up to threads_
  std::mutex mutex_;
  std::condition_variable segmentWaiting_;  // to the workers
  std::condition_variable segmentDeflated_;  // to the calling thread
  std::deque<Segment*> waiting_;  // under mutex_, oldest first
  bool isStopping_ = false;       // under mutex_
  std::size_t current_ = 0;
  std::uint32_t adler_;
};
