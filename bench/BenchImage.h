// The image the benchmarks encode: 4096 x 4096 RGBA, built in memory.
#pragma once

#include <cstdint>
#include <vector>

class TPNGObject;

inline constexpr std::uint32_t kBenchSide = 4096;

// Fills an empty image with the picture; the gamma tables must be the identity.
void FillBenchImage(TPNGObject& image);
// The stored image as top-down RGBA rows, for the peer library.
std::vector<unsigned char> RgbaRows(TPNGObject& image);
