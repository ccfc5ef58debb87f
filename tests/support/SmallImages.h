// Small hand-built images the tool tests start from, each with fully transparent pixels under a colour.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/PngBuilder.h"

// 4 x 3 RGBA: the pixels where (x + y) % 3 == 0, four of them, are fully transparent under a colour
// that is not black; shade tells files apart.
inline std::vector<std::uint8_t> SmallRgbaFile(std::uint8_t shade = 200) {
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < 3; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 4; ++x) {
      raw.insert(raw.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3), shade,
                             static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : 255)});
    }
  }
  return PngBuilder().Signature().Ihdr(4, 3, 8, 6).Idat(Zlib(raw)).Iend().Bytes();
}
