// Animated PNG frames composed by Pillow, and animations written by Pillow (tests/support/apng_frames.py).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Why Pillow cannot be used here (no python3, or no PIL in it); empty when it can. Tests that need
// Pillow skip with this reason.
std::string PillowUnavailable();

struct TPillowFrames {
  bool ok = false;
  std::string error;
  bool defaultLeftOut = false;  // the IDAT image is no frame (Pillow shows it first; not listed)
  std::uint32_t width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> frames;  // the canvas after each frame, 8-bit RGBA
};

TPillowFrames ComposeWithPillow(const std::string& path);

struct TPillowFrame {
  int durationMs = 100;
  int disposal = 0, blend = 0;  // as in fcTL
  std::vector<std::uint8_t> rgba;  // the whole canvas, 8-bit RGBA
};

// Pillow's writer picks each frame's rectangle and may merge equal frames itself. mode: RGBA or LA.
bool WriteWithPillow(const std::string& path, std::uint32_t width, std::uint32_t height, const std::string& mode,
                     const std::vector<TPillowFrame>& frames, std::string& error);
