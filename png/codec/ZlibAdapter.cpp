// The zlib adapter: the image data's inflater, streaming through chunk runs, parallel deflate's pieces, whole buffers.
#include "png/codec/ZlibAdapter.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/ByteOrder.h"
#include "png/ChunkFraming.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"
#include "png/chunks/ChunkIDAT.h"

namespace {

// Compressed input is read in blocks of at most this size, never past the current chunk's data.
constexpr std::uint32_t kInflateBlockSize = 65535;
// InflateWhole and DeflateWhole give zlib at most this much output room per call.
constexpr uInt kWholeStepSize = 256;

// Indexed by -1 - result for zlib's results -1 to -6.
constexpr const char* kZlibErrorTexts[6] = {
    "file error (-1)",          "stream error (-2)", "data error (-3)",
    "insufficient memory (-4)", "buffer error (-5)", "incompatible version (-6)",
};

// zlib's own allocations fail like every other one: with the platform's out-of-memory error.
void RaiseIfOutOfMemory(int zlibResult) {
  if (zlibResult == Z_MEM_ERROR) RaiseOutOfMemory();
}

// A failed init leaves nothing to end, so the caller marks its context open only after this.
void CheckInitResult(int zlibResult) {
  if (zlibResult != Z_OK) RaiseZlibError(zlibResult);
}

void ResetContext(ZContext& context) {
  assert(!context.IsOpen && "a ZContext is opened once per call");
  context.ZStream = z_stream{};
  context.Scratch.reset();
  context.ScratchSize = 0;
  context.IoStream = nullptr;
  context.Output.reset();
  context.IsInflating = false;
  context.HasEnded = false;
}

// PullFromRun inflates with zlib; the fast inflater is tried in the decoder, before it comes here.
void ChooseImageInflater(ZContext& context) { context.Inflater.emplace<ZlibImageInflater>(); }

// Whole-buffer calls own their zlib stream for one call and end it however they leave.
struct WholeStream {
  z_stream z{};
  bool isInflating = false;
  bool isOpen = false;

  explicit WholeStream(bool inflating) : isInflating(inflating) {}
  ~WholeStream() {
    // Its output is already delivered or abandoned; the end result has nothing to add.
    if (isOpen) static_cast<void>(isInflating ? inflateEnd(&z) : deflateEnd(&z));
  }
  WholeStream(const WholeStream&) = delete;
  WholeStream& operator=(const WholeStream&) = delete;
};

void EmitScratch(ZContext& context, std::uint32_t length) {
  context.Output->WriteChunk(context.Scratch.get(), length);
  context.ZStream.next_out = context.Scratch.get();
  context.ZStream.avail_out = context.ScratchSize;
}

// Result of InflateWhole and DeflateWhole: grows by doubling so that long texts stay linear,
// and is trimmed to the exact length at the end.
class GrowingOutput {
 public:
  GrowingOutput(HeapBlock& block, std::size_t& length) : block_(block), length_(length) { length_ = 0; }

  void Append(const unsigned char* bytes, std::size_t count) {
    if (length_ + count > capacity_) Resize(std::max({capacity_ * 2, length_ + count, std::size_t{kWholeStepSize}}));
    if (count > 0) std::memcpy(block_.get() + length_, bytes, count);
    length_ += count;
  }
  // Also allocates when nothing was appended, so a successful result always has a block.
  void Trim() { Resize(length_); }
  std::size_t Length() const { return length_; }

 private:
  void Resize(std::size_t capacity) {
    ResizeBlock(block_, capacity);
    capacity_ = capacity;
  }

  HeapBlock& block_;
  std::size_t& length_;
  std::size_t capacity_ = 0;
};

// zlib counts input in uInt; a longer buffer is handed over in pieces.
void FeedInput(z_stream& z, const std::uint8_t*& next, std::size_t& remaining) {
  if (z.avail_in != 0 || remaining == 0) return;
  const std::size_t piece = std::min<std::size_t>(remaining, std::numeric_limits<uInt>::max());
  z.next_in = const_cast<Bytef*>(next);  // zlib only reads its input
  z.avail_in = static_cast<uInt>(piece);
  next += piece;
  remaining -= piece;
}

std::string MessageOf(const z_stream& z) { return z.msg != nullptr ? z.msg : ""; }

// The loop shared by InflateWhole and DeflateWhole: at most kWholeStepSize bytes of output per
// call of process(z, isAllInput) until Z_STREAM_END. A failing result, or a call that neither takes
// input nor gives output (truncated data), ends it with false and zlib's message. Output past
// maxOutputLength ends it too, with false and isTooLong set, one step past the limit at most.
template <class Process>
bool RunWhole(z_stream& z, const std::uint8_t* input, std::size_t inputLength, GrowingOutput& result,
              std::string& errorText, Process process, std::size_t maxOutputLength, bool& isTooLong) {
  isTooLong = false;
  unsigned char step[kWholeStepSize];
  const std::uint8_t* nextInput = input;
  std::size_t remainingInput = inputLength;
  for (;;) {
    FeedInput(z, nextInput, remainingInput);
    if (z.avail_out == 0) {
      z.next_out = step;
      z.avail_out = kWholeStepSize;
    }
    unsigned char* const callOutput = z.next_out;
    const uInt inputBefore = z.avail_in;
    // Negative results and Z_NEED_DICT fail; truncated inflate data ends in Z_BUF_ERROR.
    const int zlibResult = process(z, remainingInput == 0);
    // inflate allocates its window on first use; that failing is no fault of the data.
    RaiseIfOutOfMemory(zlibResult);
    if (zlibResult != Z_OK && zlibResult != Z_STREAM_END) break;
    result.Append(callOutput, static_cast<std::size_t>(z.next_out - callOutput));
    if (result.Length() > maxOutputLength) {
      isTooLong = true;
      return false;
    }
    if (zlibResult == Z_STREAM_END) {
      result.Trim();
      return true;
    }
    if (z.next_out == callOutput && z.avail_in == inputBefore) break;
  }
  errorText = MessageOf(z);
  return false;
}

}  // namespace

void ZlibImageInflater::Start() {
  z_ = z_stream{};
  // Input stays empty, so the first PullIdat starts by reading.
  CheckInitResult(inflateInit_(&z_, kZlibVersionText, static_cast<int>(sizeof(z_stream))));
  isOpen_ = true;
}

void ZlibImageInflater::End() {
  if (!isOpen_) return;
  isOpen_ = false;
  static_cast<void>(inflateEnd(&z_));  // fails only for a stream never opened
}

void ZlibImageInflater::SetInput(const std::uint8_t* bytes, std::uint32_t count) {
  z_.next_in = const_cast<Bytef*>(bytes);  // zlib only reads its input
  z_.avail_in = count;
}

std::uint32_t ZlibImageInflater::Inflate(std::uint8_t* output, std::uint32_t count, bool& hasEnded) {
  z_.next_out = output;
  z_.avail_out = count;
  const int result = inflate(&z_, Z_NO_FLUSH);
  hasEnded = result == Z_STREAM_END;
  // Negative results, and Z_NEED_DICT: PNG allows no preset dictionary.
  if (result != Z_OK && result != Z_STREAM_END) RaiseZlibError(result);
  return count - z_.avail_out;
}

ZContext::~ZContext() {
  // The inflater ends itself; its output is already delivered or abandoned.
  if (IsOpen && !IsInflating) static_cast<void>(deflateEnd(&ZStream));  // the end result has nothing to add
}

void RaiseZlibError(int zlibResult) {
  RaiseIfOutOfMemory(zlibResult);
  RaisePngError<EPNGZLIBError>(std::string(PngLang::kZlibError) + ZlibErrorText(zlibResult));
}

const char* ZlibErrorText(int zlibResult) {
  if (zlibResult == Z_NEED_DICT) return "need dictionary (2)";  // zlib's own text for this result
  if (zlibResult <= -1 && zlibResult >= -6) return kZlibErrorTexts[-1 - zlibResult];
  return "";
}

void StartInflate(TStream& stream, ZContext& context) {
  ResetContext(context);
  context.Scratch = MakeBlock(kInflateBlockSize);
  context.ScratchSize = kInflateBlockSize;
  context.IoStream = &stream;
  context.IsInflating = true;
  ChooseImageInflater(context);
  std::visit([](auto& inflater) { inflater.Start(); }, context.Inflater);
  context.IsOpen = true;
}

void EndInflate(ZContext& context) {
  context.IsOpen = false;
  std::visit([](auto& inflater) { inflater.End(); }, context.Inflater);
  context.Scratch.reset();
}

void StartDeflate(TStream& stream, std::uint8_t level, std::uint32_t scratchSize, ZContext& context) {
  StartDeflate(stream, TChunkIDAT::ImageDataRun(), level, scratchSize, context);
}

void StartDeflate(TStream& stream, const TChunkRun& run, std::uint8_t level, std::uint32_t scratchSize,
                  ZContext& context) {
  assert(scratchSize > 0 && "an empty output buffer could never fill or drain");
  ResetContext(context);
  context.Scratch = MakeBlock(scratchSize);
  context.ScratchSize = scratchSize;
  context.IoStream = &stream;
  context.Output.emplace(stream, run, scratchSize);
  // A level outside 0..9 fails here (Z_STREAM_ERROR) rather than later in PushIdat.
  CheckInitResult(deflateInit_(&context.ZStream, level, kZlibVersionText, static_cast<int>(sizeof(z_stream))));
  context.IsOpen = true;
  context.ZStream.next_out = context.Scratch.get();
  context.ZStream.avail_out = scratchSize;
}

void EndDeflate(ZContext& context) {
  if (context.IsOpen) {
    context.IsOpen = false;
    static_cast<void>(deflateEnd(&context.ZStream));  // Z_DATA_ERROR only says the stream was unfinished
  }
  context.Scratch.reset();
  context.Output.reset();
}

void RaiseIfRunFailed(TRunStatus status) {
  switch (status) {
    case TRunStatus::Delivered:
    case TRunStatus::Ended:
      return;
    case TRunStatus::BadCrc:
    case TRunStatus::TooLong:  // a length the PNG limit forbids: the data is corrupt
      RaisePngError<EPngInvalidCRC>(PngLang::kInvalidCRC);
    case TRunStatus::NotContinued:
    case TRunStatus::BadPrefix:
      RaisePngError<EPNGMissingMultipleIDAT>(PngLang::kMissingMultipleIDAT);
  }
}

std::int32_t PullFromRun(TChunkRunReader& run, ZContext& context, std::uint8_t* destination, std::int32_t count) {
  assert(context.IsOpen && context.IsInflating && count >= 0);
  // After the end of the zlib stream nothing more is read: the caller finishes the chunk itself.
  if (context.HasEnded) return 0;
  return std::visit(
      [&](auto& inflater) {
        std::int32_t delivered = 0;
        while (delivered < count) {
          if (inflater.InputLeft() == 0) {
            std::uint32_t got = 0;
            const TRunStatus status = run.Read(context.Scratch.get(), context.ScratchSize, got);
            RaiseIfRunFailed(status);
            if (status == TRunStatus::Ended) break;
            inflater.SetInput(context.Scratch.get(), got);
          }
          delivered += static_cast<std::int32_t>(inflater.Inflate(
              destination + delivered, static_cast<std::uint32_t>(count - delivered), context.HasEnded));
          if (context.HasEnded) break;
        }
        return delivered;
      },
      context.Inflater);
}

void FinishRunChunk(TChunkRunReader& run) { RaiseIfRunFailed(run.FinishChunk()); }

std::int32_t PullIdat(std::int64_t& idatDataEnd, ZContext& context, std::uint8_t* destination, std::int32_t count,
                      std::uint32_t& crc) {
  TChunkRunReader run(*context.IoStream, TChunkIDAT::ImageDataRun(), idatDataEnd, crc);
  const std::int32_t delivered = PullFromRun(run, context, destination, count);
  idatDataEnd = run.DataEnd();
  crc = run.Crc();
  return delivered;
}

void FinishIdatChunk(TStream& stream, std::int64_t idatDataEnd, std::uint32_t& crc) {
  TChunkRunReader run(stream, TChunkIDAT::ImageDataRun(), idatDataEnd, crc);
  FinishRunChunk(run);
}

void EmitIdatChunk(TStream& stream, const std::uint8_t* data, std::uint32_t length) {
  TChunkRunWriter(stream, TChunkIDAT::ImageDataRun(), kMaxChunkLength).WriteChunk(data, length);
}

void PushIdat(ZContext& context, const std::uint8_t* source, std::uint32_t count) {
  assert(context.IsOpen && !context.IsInflating);
  z_stream& z = context.ZStream;
  z.next_in = const_cast<Bytef*>(source);  // zlib only reads its input
  z.avail_in = count;
  while (z.avail_in > 0) {
    // With input and output room deflate always progresses; anything else is a broken stream.
    const int result = deflate(&z, Z_NO_FLUSH);
    if (result != Z_OK) RaiseZlibError(result);
    // Never left full between calls, so every chunk emitted here carries exactly the limit.
    if (z.avail_out == 0) EmitScratch(context, context.ScratchSize);
  }
}

void FlushIdat(ZContext& context) {
  assert(context.IsOpen && !context.IsInflating);
  z_stream& z = context.ZStream;
  z.next_in = nullptr;
  z.avail_in = 0;
  for (;;) {
    const int result = deflate(&z, Z_FINISH);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) RaiseZlibError(result);
    // Z_OK under Z_FINISH: the buffer filled before the stream could end.
    if (z.avail_out == 0) EmitScratch(context, context.ScratchSize);
  }
  // The last chunk: 1 to ScratchSize bytes, and none at all when the stream ended on a full chunk.
  const std::uint32_t used = context.ScratchSize - z.avail_out;
  if (used > 0) EmitScratch(context, used);
}

TInflateResult InflateBounded(const std::uint8_t* input, std::size_t inputLength, std::size_t maxOutputLength,
                              HeapBlock& output, std::size_t& outputLength, std::string& errorText) {
  GrowingOutput result(output, outputLength);
  errorText.clear();
  WholeStream whole(/*inflating=*/true);
  const int initResult = inflateInit_(&whole.z, kZlibVersionText, static_cast<int>(sizeof(z_stream)));
  RaiseIfOutOfMemory(initResult);
  if (initResult != Z_OK) {
    errorText = MessageOf(whole.z);
    return TInflateResult::Damaged;
  }
  whole.isOpen = true;
  bool isTooLong = false;
  const bool isWhole = RunWhole(
      whole.z, input, inputLength, result, errorText, [](z_stream& z, bool) { return inflate(&z, Z_NO_FLUSH); },
      maxOutputLength, isTooLong);
  if (isWhole) return TInflateResult::Inflated;
  return isTooLong ? TInflateResult::TooLong : TInflateResult::Damaged;
}

bool InflateWhole(const std::uint8_t* input, std::size_t inputLength, HeapBlock& output, std::size_t& outputLength,
                  std::string& errorText) {
  return InflateBounded(input, inputLength, std::numeric_limits<std::size_t>::max(), output, outputLength,
                        errorText) == TInflateResult::Inflated;
}

bool DeflateWhole(const std::uint8_t* input, std::size_t inputLength, int level, HeapBlock& output,
                  std::size_t& outputLength, std::string& errorText) {
  GrowingOutput result(output, outputLength);
  errorText.clear();
  WholeStream whole(/*inflating=*/false);
  const int initResult = deflateInit_(&whole.z, level, kZlibVersionText, static_cast<int>(sizeof(z_stream)));
  RaiseIfOutOfMemory(initResult);
  if (initResult != Z_OK) {  // a level outside -1..9
    errorText = MessageOf(whole.z);
    return false;
  }
  whole.isOpen = true;
  // Z_FINISH may only be given once all input has been handed over.
  bool isTooLong = false;
  return RunWhole(
      whole.z, input, inputLength, result, errorText,
      [](z_stream& z, bool isAllInput) { return deflate(&z, isAllInput ? Z_FINISH : Z_NO_FLUSH); },
      std::numeric_limits<std::size_t>::max(), isTooLong);
}

void PutZlibHeader(int level, std::uint8_t header[2]) {
  // Deflate with a 32 KiB window, no preset dictionary (the pieces' dictionaries are the stream's
  // own earlier bytes), and the level's speed class.
  const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned value = ((Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8) | (levelFlags << 6);
  value += 31 - value % 31;
  header[0] = static_cast<std::uint8_t>(value >> 8);
  header[1] = static_cast<std::uint8_t>(value);
}

std::uint32_t Adler32Of(const std::uint8_t* data, std::size_t length) {
  return static_cast<std::uint32_t>(adler32_z(adler32(0, nullptr, 0), data, length));
}

std::uint32_t Adler32Combine(std::uint32_t first, std::uint32_t second, std::size_t secondLength) {
  return static_cast<std::uint32_t>(adler32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

std::size_t DeflateBound(std::size_t length) { return compressBound(static_cast<uLong>(length)); }

int DeflatePiece(int level, const std::uint8_t* dictionary, std::size_t dictionaryLength, const std::uint8_t* data,
                 std::size_t dataLength, bool isLast, HeapBlock& output, std::size_t& outputCapacity,
                 std::size_t& outputLength) noexcept {
  outputLength = 0;
  // The header and the Adler-32 are the caller's.
  z_stream z{};
  int result = deflateInit2_(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, kZlibVersionText,
                             static_cast<int>(sizeof(z_stream)));
  if (result != Z_OK) return result;
  if (dictionaryLength > 0) {
    result = deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryLength));
  }
  z.next_in = const_cast<Bytef*>(data);  // zlib only reads its input
  z.avail_in = static_cast<uInt>(dataLength);
  z.next_out = output.get();
  z.avail_out = static_cast<uInt>(outputCapacity);
  // Every piece but the last ends on a byte boundary, without the final-block bit, so that the
  // next piece's blocks can follow it.
  const int flush = isLast ? Z_FINISH : Z_SYNC_FLUSH;
  while (result == Z_OK) {
    result = deflate(&z, flush);
    const bool isDone = isLast ? result == Z_STREAM_END : result == Z_OK && z.avail_out > 0;
    if (isDone) {
      result = Z_OK;
      break;
    }
    // Z_BUF_ERROR is no failure while the output is full: deflate wants more room.
    if (z.avail_out > 0 || (result != Z_OK && result != Z_BUF_ERROR)) {
      if (result == Z_OK) result = Z_BUF_ERROR;  // room left and still not done: no progress to hope for
      break;
    }
    // Beyond zlib's bound; realloc directly, as a worker raises nothing.
    const std::size_t used = outputCapacity;
    const std::size_t grown = used * 2;
    void* block = std::realloc(output.get(), grown);
    if (block == nullptr) {
      result = Z_MEM_ERROR;
      break;
    }
    static_cast<void>(output.release());  // realloc has taken care of the old block
    output.reset(static_cast<std::uint8_t*>(block));
    outputCapacity = grown;
    z.next_out = output.get() + used;
    z.avail_out = static_cast<uInt>(grown - used);
  }
  outputLength = static_cast<std::size_t>(z.next_out - output.get());
  static_cast<void>(deflateEnd(&z));  // Z_DATA_ERROR only says a failed stream was unfinished
  return result;
}
