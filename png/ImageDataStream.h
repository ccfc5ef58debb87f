// A run of image-data chunks read as one stream and one stream written as such a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/Heap.h"
#include "png/Chunk.h"

class TStream;

// The chunks a stream of image data is cut into: all of one type, each payload starting with
// PrefixBytes of its own before the stream's bytes (an animation frame's chunks carry a sequence
// number there; the still image's carry nothing).
struct TChunkRun {
  TChunkCode Type{};
  std::uint32_t PrefixBytes = 0;
  // Reading: the prefix of the run's chunk number index (0 the first), which false refuses (a
  // sequence number out of order). Called again from 0 when a decode starts over.
  std::function<bool(const std::uint8_t* prefix, std::uint32_t index)> TakesPrefix;
  // Writing: fills the prefix of the run's chunk number index as it is written.
  std::function<void(std::uint8_t* prefix, std::uint32_t index)> MakePrefix;
  // Writing: the stream's bytes alone, neither framed nor prefixed, for a stream kept in memory
  // and framed as chunks later.
  bool IsBare = false;
};

// The still image's run: chunks of this type and nothing before the stream's bytes.
TChunkRun PlainChunkRun(const TChunkCode& type);

// How reading the run went. Only Delivered carries bytes; the rest say why the stream stopped.
enum class [[nodiscard]] TRunStatus {
  Delivered,
  Ended,         // the input ended inside the run
  BadCrc,        // a chunk's CRC does not match its bytes
  NotContinued,  // the data needs more, and the next chunk is not one of the run
  TooLong,       // the next chunk claims a length beyond the PNG limit
  BadPrefix,     // a payload shorter than its prefix, or a prefix the run refused
};

// Reads the stream of a run, chunk after chunk, checking each chunk's CRC before the next one is
// opened. Raises nothing for the data: each caller decides what a status means to it.
class TChunkRunReader {
 public:
  // stream stands at the start of the first chunk's data, which holds firstLength bytes (the
  // prefix included); the chunk's type is the run's.
  TChunkRunReader(TStream& stream, const TChunkRun& run, std::uint32_t firstLength);
  // Resumes inside a chunk of the run whose data ends at dataEnd, its prefix read, crc covering
  // its type and what was read of its data.
  TChunkRunReader(TStream& stream, const TChunkRun& run, std::int64_t dataEnd, std::uint32_t crc);

  // At most count (> 0) bytes of the stream from the current chunk, opening the next chunk first
  // when this one's data is used up; got is 0 unless Delivered.
  TRunStatus Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got);
  // Reads what is left of the current chunk's data and checks its CRC; the stream then stands after it.
  TRunStatus FinishChunk();
  // Where the current chunk's data ends (its CRC starts), and its number in the run (0 the first).
  std::int64_t DataEnd() const { return dataEnd_; }
  std::uint32_t ChunkIndex() const { return chunkIndex_; }
  // The CRC register of the current chunk so far.
  std::uint32_t Crc() const { return crc_; }
  // Steps back to just after the CRC of an earlier chunk of the run, number index, whose data ended
  // at dataEnd and whose CRC was checked when the chunk after it was opened.
  void ReturnAfterChunk(std::int64_t dataEnd, std::uint32_t index);

 private:
  TRunStatus OpenNextChunk();
  TRunStatus ReadPrefix();

  TStream& stream_;
  TChunkRun run_;
  std::int64_t dataEnd_;
  std::uint32_t crc_;
  std::uint32_t chunkIndex_ = 0;
  bool isPrefixPending_;
};

// Writes a stream as a run of chunks, each holding ChunkLimit bytes of it but the last.
class TChunkRunWriter {
 public:
  TChunkRunWriter(TStream& stream, const TChunkRun& run, std::uint32_t chunkLimit);

  // One chunk holding these bytes of the stream, now (the caller cuts the stream itself).
  void WriteChunk(const std::uint8_t* bytes, std::uint32_t count);
  // More of the stream: every chunk that fills is written, the rest waits for more or for Finish.
  void Append(const std::uint8_t* bytes, std::size_t count);
  // Writes what waits as the last chunk; nothing when the stream ended on a full chunk.
  void Finish();
  std::uint32_t ChunkLimit() const { return chunkLimit_; }
  std::uint32_t ChunksWritten() const { return chunksWritten_; }

 private:
  TStream& stream_;
  TChunkRun run_;
  std::uint32_t chunkLimit_;
  HeapBlock waiting_;  // allocated on the first Append that leaves bytes waiting
  std::uint32_t waitingLength_ = 0;
  std::uint32_t chunksWritten_ = 0;
};
