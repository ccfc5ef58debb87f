// The image the benchmarks encode: RGBA, 4096 x 4096 unless a benchmark asks for another size, built in memory.
#pragma once

#include <cstdint>
#include <vector>

class TPNGObject;

inline constexpr std::uint32_t kBenchSide = 4096;

// Fills an empty image with the picture, side x side pixels (a multiple of 256); the gamma tables
// must be the identity. A gamma value other than 0 adds a gAMA chunk holding it.
void FillBenchImage(TPNGObject& image, std::uint32_t side = kBenchSide, std::uint32_t gamma = 0);
// The stored image as top-down RGBA rows, for the peer library.
std::vector<unsigned char> RgbaRows(TPNGObject& image);
