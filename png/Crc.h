// CRC-32 of the PNG standard (ISO 3309): start with all ones, complement the final value.
#pragma once

#include <cstdint>

// The byte-at-a-time table, entry n being the CRC register after feeding n.
const std::uint32_t* CrcTable();

// Continues a CRC over length bytes; a length of 0 or less leaves it unchanged.
std::uint32_t CrcUpdate(std::uint32_t crc, const void* bytes, std::int64_t length);

inline constexpr std::uint32_t kCrcStart = 0xFFFFFFFFu;
