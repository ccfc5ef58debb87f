// Cells of the colour plane below 8 bits per pixel: reading and writing one pixel's bits.
#pragma once

#include <cstdint>

// Pixel x of a row at 1, 4 or 8 bits per pixel; the leftmost pixel sits in the high bits.
inline std::uint32_t CellAt(const unsigned char* row, int bitCount, std::int64_t x) {
  if (bitCount == 8) return row[x];  // spares a division per pixel in the common case
  const int perByte = 8 / bitCount;
  const int shift = 8 - bitCount - bitCount * static_cast<int>(x % perByte);
  return (row[x / perByte] >> shift) & ((1u << bitCount) - 1);
}

// Stores value in pixel x's bits; the other cells of the byte stay.
inline void SetCellAt(unsigned char* row, int bitCount, std::int64_t x, std::uint32_t value) {
  if (bitCount == 8) {
    row[x] = static_cast<unsigned char>(value);
    return;
  }
  const int perByte = 8 / bitCount;
  const int shift = 8 - bitCount - bitCount * static_cast<int>(x % perByte);
  const unsigned mask = ((1u << bitCount) - 1) << shift;
  unsigned char& cell = row[x / perByte];
  cell = static_cast<unsigned char>((cell & ~mask) | ((value << shift) & mask));
}

inline bool IsCellDepth(int bitCount) { return bitCount == 1 || bitCount == 4 || bitCount == 8; }
