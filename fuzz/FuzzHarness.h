// What the fuzz targets share: CRC repair of their input, loading it, and reporting a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TPNGObject;

// Every IHDR chunk of a prepared input declares at most this many pixels. Larger images are legal
// but the sanitizers' bookkeeping of their multi-gigabyte planes outgrows the fuzzer's memory limit;
// bench/linearity.sh measures them in an ordinary build instead.
inline constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{1} << 24;
// Every image is read with this text limit, so a zTXt bomb costs a megabyte and takes the path
// that keeps its chunk as read.
inline constexpr std::uint64_t kMaxFuzzTextBytes = std::uint64_t{1} << 20;

struct PreparedInput {
  std::vector<std::uint8_t> bytes;  // the input with every chunk CRC rewritten
  bool isTooLarge = false;          // an IHDR chunk declares more than kMaxFuzzPixels
};

// Walks the chunks from offset 8 and rewrites each CRC from its type and data, so that mutations
// reach the chunk parsers instead of stopping at the CRC check. Stops at a chunk cut short.
PreparedInput PrepareInput(const std::uint8_t* data, std::size_t size);

// Reads the bytes into the image, with kMaxFuzzTextBytes as its text limit. True when it loaded;
// false when the library raised one of its own errors (every one derives from Exception), which
// is a normal outcome for hostile input. Anything else escapes and is a finding.
bool LoadImage(TPNGObject& image, const std::vector<std::uint8_t>& bytes);

// The opening every target shares: repair the CRCs, load. An input with an oversized header is
// read with an image limit that refuses it before any storage is made. True when the image loaded
// and the target should go on with it.
bool PrepareAndLoad(TPNGObject& image, const std::uint8_t* data, std::size_t size);

// A broken expectation: says what, then aborts so that the fuzzer or the replay stops on the input.
[[noreturn]] void ReportFinding(const char* what);

#define FUZZ_CHECK(condition, what)       \
  do {                                    \
    if (!(condition)) ReportFinding(what); \
  } while (false)
