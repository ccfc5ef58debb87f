// zlib for the image data's stream and for whole buffers: inflating, streaming through chunk runs,
// deflated pieces. The encoding trials call zlib's deflate themselves (ImageDataTrials.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/Heap.h"
#include "png/PngZlib.h"
#include "png/ImageDataStream.h"

class TStream;

// zlib's inflate as the image data's inflater: Start, input handed over with SetInput, Inflate into
// the caller's rows, End.
class ZlibImageInflater {
 public:
  ZlibImageInflater() = default;
  ~ZlibImageInflater() { End(); }
  ZlibImageInflater(const ZlibImageInflater&) = delete;
  ZlibImageInflater& operator=(const ZlibImageInflater&) = delete;

  void Start();  // raises as zlib's init fails; nothing to end then
  void End();
  // bytes stay valid and unchanged until InputLeft() is 0.
  void SetInput(const std::uint8_t* bytes, std::uint32_t count);
  std::uint32_t InputLeft() const { return z_.avail_in; }
  // Inflates into at most count bytes of output, both count and the input being non-empty; returns
  // the bytes written and sets hasEnded at the end of the zlib stream. Damaged data raises.
  std::uint32_t Inflate(std::uint8_t* output, std::uint32_t count, bool& hasEnded);

 private:
  z_stream z_{};
  bool isOpen_ = false;
};

// The inflater behind PullIdat and PullFromRun: always zlib. The decoder tries the fast inflater
// (FastInflate.h) before it and falls back to this one.
using ImageInflater = std::variant<ZlibImageInflater>;

// A zlib stream with its scratch buffer and the stream it reads or the chunk run it writes; lives
// for one call.
struct ZContext {
  z_stream ZStream{};  // deflating
  ImageInflater Inflater;  // inflating
  HeapBlock Scratch;
  std::uint32_t ScratchSize = 0;
  TStream* IoStream = nullptr;
  std::optional<TChunkRunWriter> Output;  // deflating: frames each full scratch buffer as a chunk
  bool IsInflating = false;
  bool IsOpen = false;
  // Inflate reached the end of the zlib stream; PullIdat then delivers nothing more.
  bool HasEnded = false;

  ZContext() = default;
  ~ZContext();  // ends a stream still open when an error left the call
  ZContext(const ZContext&) = delete;
  ZContext& operator=(const ZContext&) = delete;
};

// Texts appended to the zlib error message, for zlib results -1 to -6 and 2 (Z_NEED_DICT).
const char* ZlibErrorText(int zlibResult);
// A failing zlib result as the library reports it: out of memory as the platform's error, any
// other as EPNGZLIBError with the result's text.
[[noreturn]] void RaiseZlibError(int zlibResult);

void StartInflate(TStream& stream, ZContext& context);
void EndInflate(ZContext& context);
// Deflates into chunks of run's type, each holding scratchSize bytes of the stream but the last.
void StartDeflate(TStream& stream, const TChunkRun& run, std::uint8_t level, std::uint32_t scratchSize,
                  ZContext& context);
// The same into IDAT chunks.
void StartDeflate(TStream& stream, std::uint8_t level, std::uint32_t scratchSize, ZContext& context);
void EndDeflate(ZContext& context);

// Raises what a run's status means to the image data: a damaged chunk as a CRC error, a run that
// stops before its stream does as missing image data. Delivered and Ended raise nothing.
void RaiseIfRunFailed(TRunStatus status);
// Inflates count bytes of image data from the run to destination. Returns count, or fewer only
// when the input stream or the zlib stream has ended; a damaged run raises.
std::int32_t PullFromRun(TChunkRunReader& run, ZContext& context, std::uint8_t* destination, std::int32_t count);
// Reads what the inflater did not need of the run's current chunk (such as the zlib stream's
// trailer), then checks the chunk's CRC.
void FinishRunChunk(TChunkRunReader& run);

// PullFromRun over IDAT chunks, the position within them kept by the caller between calls: the
// current chunk's data ends at idatDataEnd and crc covers what was read of it.
std::int32_t PullIdat(std::int64_t& idatDataEnd, ZContext& context, std::uint8_t* destination, std::int32_t count,
                      std::uint32_t& crc);
// FinishRunChunk for the IDAT chunk whose data ends at idatDataEnd.
void FinishIdatChunk(TStream& stream, std::int64_t idatDataEnd, std::uint32_t& crc);
// Deflates count bytes, emitting a chunk of ScratchSize bytes whenever the buffer fills.
void PushIdat(ZContext& context, const std::uint8_t* source, std::uint32_t count);
// Finishes the zlib stream and emits the rest as the last, never empty, chunk.
void FlushIdat(ZContext& context);
// One IDAT chunk holding these bytes.
void EmitIdatChunk(TStream& stream, const std::uint8_t* data, std::uint32_t length);

// Whole-buffer inflate and deflate. The caller owns output before and after; on failure it may
// hold the bytes produced so far and errorText holds zlib's message (possibly empty). zlib running
// out of memory raises EOutOfMemory here too, as in every call above.
bool InflateWhole(const std::uint8_t* input, std::size_t inputLength, HeapBlock& output, std::size_t& outputLength,
                  std::string& errorText);
// InflateWhole that stops once the output passes maxOutputLength bytes: TooLong, with output
// holding the bytes produced so far (a few hundred past the limit at most).
enum class [[nodiscard]] TInflateResult { Inflated, Damaged, TooLong };
TInflateResult InflateBounded(const std::uint8_t* input, std::size_t inputLength, std::size_t maxOutputLength,
                              HeapBlock& output, std::size_t& outputLength, std::string& errorText);
bool DeflateWhole(const std::uint8_t* input, std::size_t inputLength, int level, HeapBlock& output,
                  std::size_t& outputLength, std::string& errorText);

// Pieces of one zlib stream deflated apart (ParallelDeflate): the two header bytes zlib writes at
// this level, Adler-32 sums and a raw deflate of one piece.
void PutZlibHeader(int level, std::uint8_t header[2]);
std::uint32_t Adler32Of(const std::uint8_t* data, std::size_t length);
// The sum of a then b from the sums of each.
std::uint32_t Adler32Combine(std::uint32_t first, std::uint32_t second, std::size_t secondLength);
inline constexpr std::uint32_t kAdler32Start = 1;
// zlib's bound of the deflated size of length bytes in one Z_FINISH call.
std::size_t DeflateBound(std::size_t length);
// Deflates data as a raw stream with zlib's standard window and memory, dictionary (may be empty)
// as preset dictionary. A last piece ends the stream; any other ends on a byte boundary without
// the final-block bit. output holds outputCapacity bytes and grows by realloc when the bound was
// too small. Raises nothing, so a worker thread may call it: returns Z_OK, or the zlib result that
// failed (Z_MEM_ERROR when growing failed).
int DeflatePiece(int level, const std::uint8_t* dictionary, std::size_t dictionaryLength, const std::uint8_t* data,
                 std::size_t dataLength, bool isLast, HeapBlock& output, std::size_t& outputCapacity,
                 std::size_t& outputLength) noexcept;
