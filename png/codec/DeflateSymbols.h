// Deflate's length and distance symbols and the order its header lists the code-length codes in.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The order of the code-length codes' lengths in a dynamic block's header.
inline constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// The first length of each length symbol (257 to 285), and the extra bits after it.
inline constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The first distance of each distance symbol (0 to 29), and the extra bits after it.
inline constexpr std::uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,     13,    17,    25,
                                                33,   49,   65,   97,   129,  193,  257,   385,   513,   769,
                                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::uint8_t kDistExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The distance symbol (0 to 29) of a distance of 1 to 32768.
inline int DistanceSymbol(std::size_t distance) {
  if (distance <= 4) return static_cast<int>(distance) - 1;
  const int highBit = static_cast<int>(std::bit_width(distance - 1)) - 1;  // at least 2
  return highBit * 2 + static_cast<int>(((distance - 1) >> (highBit - 1)) & 1);
}

// The length of the fixed code's literal/length symbol (its distances all take 5).
inline unsigned FixedLitLength(int symbol) { return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8; }
