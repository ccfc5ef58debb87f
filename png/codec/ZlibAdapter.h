// The one place that talks to zlib: IDAT streaming in both directions and whole-buffer (de)compression.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Heap.h"
#include "png/PngZlib.h"

class TStream;
class TPNGObject;

// A zlib stream with its scratch buffer and the stream it reads or writes; lives for one call.
struct ZContext {
  z_stream ZStream{};
  HeapBlock Scratch;
  std::uint32_t ScratchSize = 0;
  TStream* IoStream = nullptr;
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
void StartDeflate(TStream& stream, std::uint8_t level, std::uint32_t scratchSize, ZContext& context);
void EndDeflate(ZContext& context);

// Inflates count bytes of image data to destination, crossing into further IDAT chunks and checking
// each finished chunk's CRC. Returns count, or fewer only when the input stream or the zlib
// stream has ended.
std::int32_t PullIdat(TPNGObject& owner, std::int64_t& idatDataEnd, ZContext& context, std::uint8_t* destination,
                      std::int32_t count, std::uint32_t& crc);
// Deflates count bytes, emitting an IDAT chunk of IdatChunkLimit bytes whenever the buffer fills.
void PushIdat(TPNGObject& owner, ZContext& context, const std::uint8_t* source, std::uint32_t count);
// Finishes the zlib stream and emits the rest as the last, never empty, IDAT chunk.
void FlushIdat(TPNGObject& owner, ZContext& context);
void EmitIdatChunk(TStream& stream, const std::uint8_t* data, std::uint32_t length);

// Whole-buffer inflate and deflate. The caller owns output before and after; on failure it may
// hold the bytes produced so far and errorText holds zlib's message (possibly empty). zlib running
// out of memory raises EOutOfMemory here too, as in every call above.
bool InflateWhole(const std::uint8_t* input, std::size_t inputLength, HeapBlock& output, std::size_t& outputLength,
                  std::string& errorText);
bool DeflateWhole(const std::uint8_t* input, std::size_t inputLength, int level, HeapBlock& output,
                  std::size_t& outputLength, std::string& errorText);
