// A run of image-data chunks read as one stream and one stream written as such a run.
#include "png/ImageDataStream.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "platform/Streams.h"
#include "png/ChunkFraming.h"

namespace {

// The rest of a chunk's data, which only its CRC still covers, is read in steps of this size.
constexpr std::int64_t kTailBlockBytes = 4096;
// No prefix of a known run is longer; a longer one would need a buffer of its own.
constexpr std::uint32_t kMaxPrefixBytes = 16;

}  // namespace

TChunkRun PlainChunkRun(const TChunkCode& type) {
  TChunkRun run;
  run.Type = type;
  return run;
}

TChunkRunReader::TChunkRunReader(TStream& stream, const TChunkRun& run, std::uint32_t firstLength)
    : stream_(stream),
      run_(run),
      dataEnd_(stream.Position() + firstLength),
      crc_(ChunkCrcStart(run.Type.data())),
      isPrefixPending_(run.PrefixBytes > 0) {
  assert(run.PrefixBytes <= kMaxPrefixBytes);
}

TChunkRunReader::TChunkRunReader(TStream& stream, const TChunkRun& run, std::int64_t dataEnd, std::uint32_t crc)
    : stream_(stream), run_(run), dataEnd_(dataEnd), crc_(crc), isPrefixPending_(false) {
  assert(run.PrefixBytes <= kMaxPrefixBytes);
}

TRunStatus TChunkRunReader::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
  assert(count > 0);
  got = 0;
  // Repeats so that chunks with no stream bytes are closed at once.
  for (;;) {
    if (isPrefixPending_) {
      if (const TRunStatus status = ReadPrefix(); status != TRunStatus::Delivered) return status;
    }
    if (stream_.Position() != dataEnd_) break;
    if (const TRunStatus status = OpenNextChunk(); status != TRunStatus::Delivered) return status;
  }
  const std::int64_t wanted = std::min<std::int64_t>(count, dataEnd_ - stream_.Position());
  const std::int64_t read = wanted > 0 ? stream_.Read(buffer, wanted) : 0;
  if (read <= 0) return TRunStatus::Ended;
  crc_ = CrcUpdate(crc_, buffer, read);
  got = static_cast<std::uint32_t>(read);
  return TRunStatus::Delivered;
}

TRunStatus TChunkRunReader::FinishChunk() {
  std::uint8_t tail[kTailBlockBytes];
  for (std::int64_t left = dataEnd_ - stream_.Position(); left > 0;) {
    const std::int64_t read = stream_.Read(tail, std::min(left, kTailBlockBytes));
    if (read <= 0) break;  // the CRC field is then missing too
    crc_ = CrcUpdate(crc_, tail, read);
    left -= read;
  }
  isPrefixPending_ = false;
  return CrcFieldMatches(stream_, crc_) ? TRunStatus::Delivered : TRunStatus::BadCrc;
}

void TChunkRunReader::ReturnAfterChunk(std::int64_t dataEnd, std::uint32_t index) {
  dataEnd_ = dataEnd;
  chunkIndex_ = index;
  isPrefixPending_ = false;
  stream_.SetPosition(dataEnd + 4);
}

// The data of the current chunk is all read: its CRC, then the next chunk's head.
TRunStatus TChunkRunReader::OpenNextChunk() {
  if (!CrcFieldMatches(stream_, crc_)) return TRunStatus::BadCrc;
  // A length or type cut short by the end of the stream is no chunk of the run.
  const TChunkHead head = ReadChunkHead(stream_);
  if (!head.IsWhole() || head.Type != run_.Type) return TRunStatus::NotContinued;
  if (head.Length > kMaxChunkLength) return TRunStatus::TooLong;
  crc_ = ChunkCrcStart(head.Type.data());
  dataEnd_ = stream_.Position() + head.Length;
  ++chunkIndex_;
  isPrefixPending_ = run_.PrefixBytes > 0;
  return TRunStatus::Delivered;
}

TRunStatus TChunkRunReader::ReadPrefix() {
  isPrefixPending_ = false;
  const std::uint32_t length = run_.PrefixBytes;
  if (dataEnd_ - stream_.Position() < length) return TRunStatus::BadPrefix;
  std::array<std::uint8_t, kMaxPrefixBytes> prefix{};
  if (stream_.Read(prefix.data(), length) != length) return TRunStatus::Ended;
  crc_ = CrcUpdate(crc_, prefix.data(), length);
  if (run_.TakesPrefix && !run_.TakesPrefix(prefix.data(), chunkIndex_)) return TRunStatus::BadPrefix;
  return TRunStatus::Delivered;
}

TChunkRunWriter::TChunkRunWriter(TStream& stream, const TChunkRun& run, std::uint32_t chunkLimit)
    : stream_(stream), run_(run), chunkLimit_(chunkLimit) {
  assert(chunkLimit > 0 && run.PrefixBytes <= kMaxPrefixBytes);
  assert(chunkLimit <= kMaxChunkLength - run.PrefixBytes);
}

void TChunkRunWriter::WriteChunk(const std::uint8_t* bytes, std::uint32_t count) {
  if (run_.IsBare) {
    static_cast<void>(stream_.Write(bytes, count));  // a memory stream takes every byte
    ++chunksWritten_;
    return;
  }
  std::array<std::uint8_t, kMaxPrefixBytes> prefix{};
  if (run_.PrefixBytes > 0 && run_.MakePrefix) run_.MakePrefix(prefix.data(), chunksWritten_);
  ::WriteChunk(stream_, run_.Type.data(), prefix.data(), run_.PrefixBytes, bytes, count);
  ++chunksWritten_;
}

void TChunkRunWriter::Append(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    // Whole chunks straight from the caller's bytes when nothing waits before them.
    if (waitingLength_ == 0 && count >= chunkLimit_) {
      WriteChunk(bytes, chunkLimit_);
      bytes += chunkLimit_;
      count -= chunkLimit_;
      continue;
    }
    if (!waiting_) waiting_ = MakeBlock(chunkLimit_);
    const std::size_t piece = std::min<std::size_t>(chunkLimit_ - waitingLength_, count);
    std::memcpy(waiting_.get() + waitingLength_, bytes, piece);
    waitingLength_ += static_cast<std::uint32_t>(piece);
    bytes += piece;
    count -= piece;
    if (waitingLength_ == chunkLimit_) {
      WriteChunk(waiting_.get(), waitingLength_);
      waitingLength_ = 0;
    }
  }
}

void TChunkRunWriter::Finish() {
  if (waitingLength_ > 0) WriteChunk(waiting_.get(), waitingLength_);
  waitingLength_ = 0;
}
