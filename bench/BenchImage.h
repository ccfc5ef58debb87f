// The image the benchmarks encode: 4096 x 4096 RGBA, built in memory.
#pragma once

#include <cstdint>
#include <vector>

class TPNGObject;

inline constexpr std::uint32_t kBenchSide = 4096;

// Fills an empty image with the picture; the gamma tables must be the identity. A gamma value other
// than 0 adds a gAMA chunk holding it.
void FillBenchImage(TPNGObject& image, std::uint32_t gamma = 0);
// The stored image as top-down RGBA rows, for the peer library.
std::vector<unsigned char> RgbaRows(TPNGObject& image);
