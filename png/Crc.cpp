// CRC-32 over the PNG byte-at-a-time table, sped up by zlib's crc32 which gives the same values.
#include "png/Crc.h"

#include <zlib.h>

#include <array>
#include <limits>

namespace {

std::array<std::uint32_t, 256> BuildCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace

const std::uint32_t* CrcTable() {
  static const std::array<std::uint32_t, 256> table = BuildCrcTable();
  return table.data();
}

std::uint32_t CrcUpdate(std::uint32_t crc, const void* bytes, std::int64_t length) {
  // zlib keeps the register complemented between calls; ours is not, so complement around it.
  const auto* data = static_cast<const Bytef*>(bytes);
  while (length > 0) {
    const auto step = static_cast<uInt>(
        length > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max() : length);
    crc = static_cast<std::uint32_t>(crc32(crc ^ 0xFFFFFFFFu, data, step)) ^ 0xFFFFFFFFu;
    data += step;
    length -= step;
  }
  return crc;
}
