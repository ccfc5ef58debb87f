// The zlib adapter: IDAT streaming across chunk boundaries, and whole-buffer (de)compression.
#include "png/codec/ZlibAdapter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/ByteOrder.h"
#include "png/Chunk.h"
#include "png/Crc.h"
#include "png/PngErrors.h"
#include "png/PngLang.h"
#include "png/PngObject.h"

namespace {

// Compressed input is read in blocks of at most this size, never past the current chunk's data.
constexpr std::uint32_t kInflateBlockSize = 65535;
// InflateWhole and DeflateWhole give zlib at most this much output room per call.
constexpr uInt kWholeStepSize = 256;
constexpr unsigned char kIdatType[4] = {'I', 'D', 'A', 'T'};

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
  context.IsInflating = false;
  context.HasEnded = false;
}

// Checks the CRC of the IDAT chunk whose data has all been read and opens the next one, which
// must be an IDAT chunk too: the image data continues in it.
void OpenNextIdatChunk(TStream& stream, std::int64_t& idatDataEnd, std::uint32_t& crc) {
  unsigned char field[4];
  // A CRC, length or type cut short by the end of the stream does not match.
  if (stream.Read(field, 4) != 4 || ReadBigEndian32(field) != (crc ^ 0xFFFFFFFFu)) {
    RaisePngError<EPngInvalidCRC>(PngLang::kInvalidCRC);
  }
  const bool hasLength = stream.Read(field, 4) == 4;
  const std::uint32_t length = ReadBigEndian32(field);
  unsigned char type[4];
  if (!hasLength || stream.Read(type, 4) != 4 || std::memcmp(type, kIdatType, 4) != 0) {
    RaisePngError<EPNGMissingMultipleIDAT>(PngLang::kMissingMultipleIDAT);
  }
  if (length > kMaxChunkLength) RaisePngError<EPngInvalidCRC>(PngLang::kInvalidCRC);
  crc = CrcUpdate(kCrcStart, type, 4);
  idatDataEnd = stream.Position() + length;
}

void EmitScratch(ZContext& context, std::uint32_t length) {
  EmitIdatChunk(*context.IoStream, context.Scratch.get(), length);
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
// input nor gives output (truncated data), ends it with false and zlib's message.
template <class Process>
bool RunWhole(z_stream& z, const std::uint8_t* input, std::size_t inputLength, GrowingOutput& result,
              std::string& errorText, Process process) {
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

ZContext::~ZContext() {
  if (!IsOpen) return;
  // Its output is already delivered or abandoned; the end result has nothing to add.
  static_cast<void>(IsInflating ? inflateEnd(&ZStream) : deflateEnd(&ZStream));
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
  // Input stays empty, so the first PullIdat starts by reading.
  CheckInitResult(inflateInit_(&context.ZStream, kZlibVersionText, static_cast<int>(sizeof(z_stream))));
  context.IsOpen = true;
}

void EndInflate(ZContext& context) {
  if (context.IsOpen) {
    context.IsOpen = false;
    static_cast<void>(inflateEnd(&context.ZStream));  // fails only for a stream never opened
  }
  context.Scratch.reset();
}

void StartDeflate(TStream& stream, std::uint8_t level, std::uint32_t scratchSize, ZContext& context) {
  assert(scratchSize > 0 && "an empty output buffer could never fill or drain");
  ResetContext(context);
  context.Scratch = MakeBlock(scratchSize);
  context.ScratchSize = scratchSize;
  context.IoStream = &stream;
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
}

std::int32_t PullIdat([[maybe_unused]] TPNGObject& owner, std::int64_t& idatDataEnd, ZContext& context,
                      std::uint8_t* destination, std::int32_t count, std::uint32_t& crc) {
  assert(context.IsOpen && context.IsInflating && count >= 0);
  // After the end of the zlib stream nothing more is read: the caller finishes the chunk itself.
  if (context.HasEnded) return 0;
  z_stream& z = context.ZStream;
  TStream& stream = *context.IoStream;
  z.next_out = destination;
  z.avail_out = static_cast<uInt>(count);
  while (z.avail_out > 0) {
    // Repeats so that IDAT chunks with an empty data field are closed at once.
    while (z.avail_in == 0 && stream.Position() == idatDataEnd) OpenNextIdatChunk(stream, idatDataEnd, crc);
    if (z.avail_in == 0) {
      const std::int64_t wanted = std::min<std::int64_t>(kInflateBlockSize, idatDataEnd - stream.Position());
      const std::int64_t got = wanted > 0 ? stream.Read(context.Scratch.get(), wanted) : 0;
      if (got <= 0) break;  // the input stream has ended
      crc = CrcUpdate(crc, context.Scratch.get(), got);
      z.next_in = context.Scratch.get();
      z.avail_in = static_cast<uInt>(got);
    }
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      context.HasEnded = true;
      break;
    }
    // Negative results, and Z_NEED_DICT: PNG allows no preset dictionary.
    if (result != Z_OK) RaiseZlibError(result);
  }
  return count - static_cast<std::int32_t>(z.avail_out);
}

void EmitIdatChunk(TStream& stream, const std::uint8_t* data, std::uint32_t length) {
  unsigned char field[4];
  WriteBigEndian32(field, length);
  stream.Write(field, 4);
  stream.Write(kIdatType, 4);
  if (length > 0) stream.Write(data, length);
  std::uint32_t crc = CrcUpdate(kCrcStart, kIdatType, 4);
  crc = CrcUpdate(crc, data, length) ^ 0xFFFFFFFFu;
  WriteBigEndian32(field, crc);
  stream.Write(field, 4);
}

void PushIdat([[maybe_unused]] TPNGObject& owner, ZContext& context, const std::uint8_t* source,
              std::uint32_t count) {
  assert(context.IsOpen && !context.IsInflating);
  assert(owner.IdatChunkLimit == context.ScratchSize && "the chunk size must not change during one Save");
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

void FlushIdat([[maybe_unused]] TPNGObject& owner, ZContext& context) {
  assert(context.IsOpen && !context.IsInflating);
  assert(owner.IdatChunkLimit == context.ScratchSize && "the chunk size must not change during one Save");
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

bool InflateWhole(const std::uint8_t* input, std::size_t inputLength, HeapBlock& output, std::size_t& outputLength,
                  std::string& errorText) {
  GrowingOutput result(output, outputLength);
  errorText.clear();
  ZContext context;  // only as the guard that ends the stream
  context.IsInflating = true;
  const int initResult = inflateInit_(&context.ZStream, kZlibVersionText, static_cast<int>(sizeof(z_stream)));
  RaiseIfOutOfMemory(initResult);
  if (initResult != Z_OK) {
    errorText = MessageOf(context.ZStream);
    return false;
  }
  context.IsOpen = true;
  return RunWhole(context.ZStream, input, inputLength, result, errorText,
                  [](z_stream& z, bool) { return inflate(&z, Z_NO_FLUSH); });
}

bool DeflateWhole(const std::uint8_t* input, std::size_t inputLength, int level, HeapBlock& output,
                  std::size_t& outputLength, std::string& errorText) {
  GrowingOutput result(output, outputLength);
  errorText.clear();
  ZContext context;  // only as the guard that ends the stream
  const int initResult = deflateInit_(&context.ZStream, level, kZlibVersionText, static_cast<int>(sizeof(z_stream)));
  RaiseIfOutOfMemory(initResult);
  if (initResult != Z_OK) {  // a level outside -1..9
    errorText = MessageOf(context.ZStream);
    return false;
  }
  context.IsOpen = true;
  // Z_FINISH may only be given once all input has been handed over.
  return RunWhole(context.ZStream, input, inputLength, result, errorText,
                  [](z_stream& z, bool isAllInput) { return deflate(&z, isAllInput ? Z_FINISH : Z_NO_FLUSH); });
}
