// Decoding through libpng to 16-bit RGBA: the value of every pixel, whatever form the file holds it in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Palette, grey and low depths expanded, tRNS made alpha, every sample widened to 16 bits as
// libpng does (v x 257 for 8 bits), alpha 65535 where the file has none; no gamma applied.
struct Rgba16Image {
  bool ok = false;
  std::string error;
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0;  // of the file
  std::vector<std::uint16_t> samples;  // rows top-down, R, G, B, A per pixel

  const std::uint16_t* Pixel(std::uint32_t x, std::uint32_t y) const {
    return samples.data() + (std::size_t{y} * width + x) * 4;
  }
};

Rgba16Image DecodeRgba16WithLibpng(const std::vector<std::uint8_t>& file);
