// libpng doing the same work, as the benchmark's point of comparison.
#pragma once

#include <cstdint>
#include <vector>

// Encodes RGBA rows (top-down, 4 bytes per pixel) with the Paeth filter at the given level.
std::vector<unsigned char> EncodeRgbaWithLibpng(const std::vector<unsigned char>& rgba, std::uint32_t width,
                                                std::uint32_t height, int level);
// Decodes a PNG file to its rows; returns the number of bytes decoded.
std::size_t DecodeWithLibpng(const std::vector<unsigned char>& file);
