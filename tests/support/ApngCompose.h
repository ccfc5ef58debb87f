// The canvas an animation shows after each frame: frames drawn with their blend, then disposed.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/ApngOracle.h"
#include "tests/support/ApngWriter.h"

struct TComposerFrame {
  TFrameControl control;
  std::vector<std::uint16_t> rgba;  // control.width * height pixels, 16-bit R, G, B, A
};

// One canvas per frame, width * height 16-bit RGBA pixels, as shown once the frame is drawn and
// before its dispose operation. The canvas starts transparent black; "previous" on the first frame
// acts as "background". Over: alpha composited in floating point, rounded to the nearest 16-bit
// value; a fully transparent source pixel leaves the canvas as it is, an opaque one replaces it.
// partlyBlended, when given, receives per frame the canvas pixels whose value came from a partly
// transparent source pixel drawn over, where readers' arithmetic may differ.
std::vector<std::vector<std::uint16_t>> ComposeFrames(std::uint32_t width, std::uint32_t height,
                                                      const std::vector<TComposerFrame>& frames,
                                                      std::vector<std::vector<bool>>* partlyBlended = nullptr);

std::vector<std::vector<std::uint16_t>> ComposeRecipe(const TAnimationRecipe& recipe,
                                                      std::vector<std::vector<bool>>* partlyBlended = nullptr);
std::vector<std::vector<std::uint16_t>> ComposeRead(const TApngFile& file,
                                                    std::vector<std::vector<bool>>* partlyBlended = nullptr);
