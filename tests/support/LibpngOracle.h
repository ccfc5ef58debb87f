// Decoding through libpng, the independent reference the tests compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An image as libpng decodes it without colour transforms: one byte per sample, 16-bit samples
// cut to their high byte, sub-byte samples unpacked, interlacing undone.
struct OracleImage {
  bool ok = false;
  std::string error;
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0, channels = 0;
  std::vector<std::uint8_t> samples;  // rows top-down, width * channels bytes each
  std::vector<std::uint8_t> palette;  // R, G, B per entry
  std::vector<std::uint8_t> paletteAlpha;
  bool hasGamma = false;
  std::uint32_t gammaTimes100000 = 0;
  // tRNS of a grey or RGB image: the samples as stored, grey in red, green and blue alike.
  bool hasKeyColour = false;
  std::uint16_t keyRed = 0, keyGreen = 0, keyBlue = 0, keyGrey = 0;
  struct Text {
    std::string type;  // tEXt or zTXt
    std::string keyword, text;
  };
  std::vector<Text> texts;  // in file order, also those after the image data
  bool hasTime = false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

  const std::uint8_t* Row(std::uint32_t y) const { return samples.data() + std::size_t{y} * width * channels; }
};

OracleImage DecodeWithLibpng(const std::vector<std::uint8_t>& file);

// An image as libpng decodes it at full precision: no transforms at all (16-bit samples whole, no
// gamma, tRNS not expanded), sub-byte samples unpacked to their raw values, interlacing undone.
struct FullImage {
  bool ok = false;
  std::string error;
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0, channels = 0;
  std::vector<std::uint16_t> samples;  // rows top-down, width * channels samples each

  const std::uint16_t* Pixel(std::uint32_t x, std::uint32_t y) const {
    return samples.data() + (std::size_t{y} * width + x) * channels;
  }
};

FullImage DecodeFullWithLibpng(const std::vector<std::uint8_t>& file);

// libpng's first complaint about a whole file, image data and chunks after it included: an error,
// a benign error (counted as an error) or a warning. Empty when libpng reads the file in silence.
std::string LibpngComplaint(const std::vector<std::uint8_t>& file);
