// The prefix codes of a zlib stream's deflate blocks, read back with the stretch of data each codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One block of a deflate stream: the inflated bytes it gives, [start, end), and the code length of
// each of its literal/length symbols (0 to 287) and distance symbols (0 to 29), 0 for a symbol its
// code leaves out. A fixed-code block has the fixed code's lengths; a stored block has those too,
// as the price its bytes would have in the cheapest block any deflater writes for them.
struct TBlockCodes {
  std::size_t start = 0;
  std::size_t end = 0;
  std::array<std::uint8_t, 288> litLengths{};
  std::array<std::uint8_t, 32> distLengths{};
};

// The blocks of a zlib stream (RFC 1950) in order, without inflating its bytes. Empty where the
// stream is not whole and well formed: a caller then has no codes to go by.
std::vector<TBlockCodes> ReadBlockCodes(const std::vector<std::uint8_t>& zlibStream);
