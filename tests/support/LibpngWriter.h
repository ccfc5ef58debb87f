// Encoding through libpng: test images made by an independent writer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What libpng writes: the samples of every colour type and depth (16-bit whole, sub-byte samples one
// per entry) and the ancillary chunks asked for, in libpng's own chunk order.
struct LibpngFixture {
  std::uint32_t width = 0, height = 0;
  int bitDepth = 8, colorType = 6, interlace = 0;
  std::vector<std::uint16_t> samples;  // rows top-down, channels interleaved
  std::vector<std::uint8_t> palette;   // R, G, B per entry
  std::vector<std::uint8_t> paletteAlpha;
  std::uint32_t gammaTimes100000 = 0;  // 0: no gAMA chunk
  bool hasChromaticities = false;      // a cHRM chunk with the sRGB primaries
  bool hasTime = false;                // a tIME chunk
  std::vector<std::pair<std::string, std::string>> texts;            // tEXt chunks
  std::vector<std::pair<std::string, std::string>> compressedTexts;  // zTXt chunks
};

// The datastream; fails the test and returns nothing when libpng refuses.
std::vector<std::uint8_t> EncodeWithLibpng(const LibpngFixture& fixture);
