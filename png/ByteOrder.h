// Byte-order reversal for the big-endian fields of the datastream.
#pragma once

#include <cstdint>
#include <cstring>

inline std::uint32_t Swap32(std::uint32_t value) { return __builtin_bswap32(value); }

// The low 16 bits with their two bytes exchanged.
inline std::uint32_t Swap16(std::uint32_t value) {
  return ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
}

inline std::uint32_t ReadBigEndian32(const unsigned char* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, 4);
  return Swap32(value);
}

inline void WriteBigEndian32(unsigned char* bytes, std::uint32_t value) {
  value = Swap32(value);
  std::memcpy(bytes, &value, 4);
}
