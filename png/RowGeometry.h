// Sizes of unfiltered PNG rows.
#pragma once

#include <cstdint>

// Bytes that n pixels occupy in an unfiltered PNG row, without the filter-type byte; 0 for an
// unknown colour type. Signed 32-bit arithmetic as the datastream's widths (at most 65535) allow.
inline std::int32_t PackedRowBytes(std::int32_t pixels, int colorType, int bitDepth) {
  switch (colorType) {
    case 0:
    case 3: return (pixels * bitDepth + 7) / 8;
    case 2: return pixels * bitDepth * 3 / 8;
    case 4: return pixels * bitDepth * 2 / 8;
    case 6: return pixels * bitDepth * 4 / 8;
    default: return 0;
  }
}
