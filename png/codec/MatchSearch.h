// What the codec's match searches share: deflate's window and match lengths, the hash chains' hash
// of a position's first three bytes, and how far two stretches of bytes agree.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr std::size_t kMatchWindow = 32768;  // deflate's farthest match
inline constexpr std::uint32_t kMinMatchLength = 3;
inline constexpr std::uint32_t kMaxMatchLength = 258;
inline constexpr int kChainHashBits = 15;

// The hash chains' hash of the three bytes from bytes on.
inline std::uint32_t ChainHash(const std::uint8_t* bytes) {
  const std::uint32_t key = std::uint32_t{bytes[0]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[2];
  return (key * 2654435761u) >> (32 - kChainHashBits);
}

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
