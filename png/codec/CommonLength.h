// How far two stretches of bytes agree: the match length of every match search in the codec.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// How many bytes from the start a and b have in common, up to limit: eight at a time, then one.
inline std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
  std::uint32_t length = 0;
  for (; length + 8 <= limit; length += 8) {
    std::uint64_t wordA = 0;
    std::uint64_t wordB = 0;
    std::memcpy(&wordA, a + length, 8);
    std::memcpy(&wordB, b + length, 8);
    if (wordA != wordB) {
      // The first byte in memory is the low one on a little-endian machine, the high one elsewhere.
      const int sameBits = std::endian::native == std::endian::little ? std::countr_zero(wordA ^ wordB)
                                                                      : std::countl_zero(wordA ^ wordB);
      return length + static_cast<std::uint32_t>(sameBits / 8);
    }
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}
