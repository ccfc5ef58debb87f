// The image data kept as it was read: the input's IDAT run spliced into a new datastream.
#include "tool/KeptImageData.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "png/ByteOrder.h"
#include "png/PngObject.h"
#include "png/RowGeometry.h"
#include "png/chunks/ChunkIDAT.h"
#include "png/codec/Adam7.h"

namespace {

// Where a datastream's one run of IDAT chunks begins and ends, in bytes.
struct TDataRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Walks the chunks after the signature; nothing when a chunk runs past the end, when bytes follow
// the last whole chunk, or when the IDAT chunks are not one run.
std::optional<TDataRun> FindDataRun(const std::vector<unsigned char>& bytes) {
  constexpr std::size_t kFraming = 12;  // length, type and CRC
  if (bytes.size() < sizeof kPngSignature || std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0) {
    return std::nullopt;
  }
  std::optional<TDataRun> run;
  bool isRunOver = false;
  std::size_t at = sizeof kPngSignature;
  while (at < bytes.size()) {
    if (bytes.size() - at < kFraming) return std::nullopt;
    const std::uint64_t length = ReadBigEndian32(&bytes[at]);
    if (length > bytes.size() - at - kFraming) return std::nullopt;
    const std::size_t next = at + kFraming + static_cast<std::size_t>(length);
    const bool isData = std::memcmp(&bytes[at + 4], TChunkIDAT::kTypeText.data(), 4) == 0;
    if (isData) {
      if (isRunOver) return std::nullopt;
      if (!run) run = TDataRun{at, next};
      run->end = next;
    } else if (run) {
      isRunOver = true;
    }
    at = next;
  }
  return run;
}

// The bytes of filtered rows the header's image takes (filter-type bytes included); 0 when the
// datastream does not start with a header of 13 bytes.
std::uint64_t FilteredBytes(const std::vector<unsigned char>& bytes) {
  constexpr std::size_t kHeaderEnd = sizeof kPngSignature + 8 + 13;
  if (bytes.size() < kHeaderEnd || std::memcmp(&bytes[12], "IHDR", 4) != 0 || ReadBigEndian32(&bytes[8]) != 13) return 0;
  const std::uint32_t width = ReadBigEndian32(&bytes[16]);
  const std::uint32_t height = ReadBigEndian32(&bytes[20]);
  if (width == 0 || height == 0 || width > 65535 || height > 0x7FFFFFFFu) return 0;
  const int bitDepth = bytes[24];
  const int colorType = bytes[25];
  std::uint64_t total = 0;
  for (const ImagePass& pass : ImagePasses(bytes[28] != 0, static_cast<std::int32_t>(width))) {
    if (pass.Width == 0 || static_cast<std::uint32_t>(pass.FirstRow) >= height) continue;
    const std::uint64_t rows = (height - static_cast<std::uint32_t>(pass.FirstRow) + pass.RowStep - 1) / pass.RowStep;
    // The image was read, so its width is one the reader takes (at most 65535): 32 bits suffice.
    total += rows * (1 + static_cast<std::uint64_t>(PackedRowBytes(pass.Width, colorType, bitDepth)));
  }
  return total;
}

// The run's payloads hold one zlib stream that ends where they end and inflates to exactly the
// image's rows: a stream cut short, damaged, or followed by stray bytes is not kept.
bool IsWholeImageData(const std::vector<unsigned char>& bytes, const TDataRun& run) {
  const std::uint64_t expected = FilteredBytes(bytes);
  if (expected == 0) return false;
  // Straight through zlib into a scratch buffer: only the count matters.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  unsigned char scratch[65536];
  int status = Z_OK;
  bool isWhole = true;
  for (std::size_t at = run.begin; at < run.end && isWhole;) {
    const std::uint32_t length = ReadBigEndian32(&bytes[at]);
    z.next_in = const_cast<Bytef*>(&bytes[at + 8]);
    z.avail_in = length;
    while (z.avail_in > 0 && isWhole) {
      if (status == Z_STREAM_END) {
        isWhole = false;  // bytes after the stream's end
        break;
      }
      z.next_out = scratch;
      z.avail_out = sizeof scratch;
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) isWhole = false;
      if (z.total_out > expected) isWhole = false;
    }
    at += 12 + length;
  }
  isWhole = isWhole && status == Z_STREAM_END && z.total_out == expected;
  static_cast<void>(inflateEnd(&z));  // only read from
  return isWhole;
}

}  // namespace

std::optional<std::vector<unsigned char>> WithImageDataOf(const std::vector<unsigned char>& input,
                                                          const std::vector<unsigned char>& written,
                                                          std::size_t smallerThan) {
  const std::optional<TDataRun> kept = FindDataRun(input);
  const std::optional<TDataRun> replaced = FindDataRun(written);
  if (!kept || !replaced) return std::nullopt;
  const std::size_t splicedBytes = written.size() - (replaced->end - replaced->begin) + (kept->end - kept->begin);
  // The size is known before the check, which inflates the whole input.
  if (splicedBytes >= smallerThan || !IsWholeImageData(input, *kept)) return std::nullopt;
  std::vector<unsigned char> spliced;
  spliced.reserve(splicedBytes);
  spliced.insert(spliced.end(), written.begin(), written.begin() + static_cast<std::ptrdiff_t>(replaced->begin));
  spliced.insert(spliced.end(), input.begin() + static_cast<std::ptrdiff_t>(kept->begin),
                 input.begin() + static_cast<std::ptrdiff_t>(kept->end));
  spliced.insert(spliced.end(), written.begin() + static_cast<std::ptrdiff_t>(replaced->end), written.end());
  return spliced;
}
