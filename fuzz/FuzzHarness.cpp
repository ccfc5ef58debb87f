// Shared harness of the fuzz targets.
#include "fuzz/FuzzHarness.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/PngImage.h"

namespace {

constexpr std::size_t kSignatureBytes = 8;
// Length, type, CRC.
constexpr std::size_t kFramingBytes = 12;

std::uint32_t ReadField(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

void WriteField(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value >> 24);
  bytes[1] = static_cast<std::uint8_t>(value >> 16);
  bytes[2] = static_cast<std::uint8_t>(value >> 8);
  bytes[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

PreparedInput PrepareInput(const std::uint8_t* data, std::size_t size) {
  PreparedInput input;
  input.bytes.assign(data, data + size);
  std::uint8_t* bytes = input.bytes.data();
  // zlib's crc32 rather than the library's own, so a fault there cannot hide itself.
  for (std::size_t at = kSignatureBytes; at + kFramingBytes <= size;) {
    const std::uint64_t length = ReadField(bytes + at);
    if (length > size - at - kFramingBytes) break;  // cut short: left for the reader to find
    const std::uint8_t* type = bytes + at + 4;
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 8) {
      const std::uint64_t pixels = std::uint64_t{ReadField(type + 4)} * ReadField(type + 8);
      if (pixels > kMaxFuzzPixels) input.isTooLarge = true;
    }
    const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), type, static_cast<uInt>(length + 4)));
    WriteField(bytes + at + 8 + length, crc);
    at += kFramingBytes + length;
  }
  return input;
}

bool LoadImage(TPNGObject& image, const std::vector<std::uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  image.MaxTextBytes = kMaxFuzzTextBytes;
  try {
    image.ReadPng(stream);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void ReportFinding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

bool PrepareAndLoad(TPNGObject& image, const std::uint8_t* data, std::size_t size) {
  const PreparedInput input = PrepareInput(data, size);
  // Storage takes at least a byte per 8 pixels, so no header of more pixels than the bound passes
  // this limit; an image within the bound may be refused too, when its file holds a larger one.
  if (input.isTooLarge) image.MaxImageBytes = kMaxFuzzPixels / 8;
  return LoadImage(image, input.bytes);
}
