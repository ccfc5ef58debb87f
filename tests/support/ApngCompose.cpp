// The canvas an animation shows after each frame: frames drawn with their blend, then disposed.
#include "tests/support/ApngCompose.h"

#include <cassert>
#include <cmath>

namespace {

// ComposeFrames plays an animation on one 16-bit RGBA canvas; ComposeRecipe and ComposeRead only
// turn their frames into its input. For each frame it saves the canvas, draws the frame's
// rectangle, stores a copy as the shown result, and then disposes of the rectangle. That order is
// needed: a later save would hold the frame itself, and a later copy would show the canvas after
// disposal. A second map, blended, goes through the same steps to mark pixels that came from
// inexact arithmetic.
std::uint16_t Rounded(double value) { return static_cast<std::uint16_t>(std::lround(value)); }

void DrawOver(std::uint16_t* canvas, const std::uint16_t* source) {
  const double sourceAlpha = source[3] / 65535.0, canvasAlpha = canvas[3] / 65535.0;
  // Leaving here also keeps the division below from 0 / 0: once the source alpha is above zero, so
  // is outAlpha.
  if (source[3] == 0) return;
  if (source[3] == 65535) {
    for (int c = 0; c < 4; ++c) canvas[c] = source[c];
    return;
  }
  // Colours are not premultiplied, so the weighted sum is divided by the resulting alpha. White at
  // alpha 32768 over opaque black gives outAlpha 1 and colour 32768.
  const double outAlpha = sourceAlpha + canvasAlpha * (1 - sourceAlpha);
  for (int c = 0; c < 3; ++c) {
    canvas[c] = Rounded((source[c] * sourceAlpha + canvas[c] * canvasAlpha * (1 - sourceAlpha)) / outAlpha);
  }
  canvas[3] = Rounded(outAlpha * 65535.0);
}

}  // namespace

std::vector<std::vector<std::uint16_t>> ComposeFrames(std::uint32_t width, std::uint32_t height,
                                                      const std::vector<TComposerFrame>& frames,
                                                      std::vector<std::vector<bool>>* partlyBlended) {
  std::vector<std::uint16_t> canvas(std::size_t{width} * height * 4, 0);
  std::vector<bool> blended(std::size_t{width} * height, false);
  std::vector<std::vector<std::uint16_t>> shown;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const TComposerFrame& frame = frames[index];
    const TFrameControl& control = frame.control;
    // Four samples per pixel are needed by the indexing below. The frame's rectangle must also lie
    // inside the canvas, since nothing here clips it.
    assert(frame.rgba.size() == std::size_t{control.width} * control.height * 4);
    // Both maps are saved before drawing, so that "previous" brings back the pixels together with
    // what was known of them.
    const std::vector<std::uint16_t> before = canvas;
    const std::vector<bool> blendedBefore = blended;
    for (std::uint32_t y = 0; y < control.height; ++y) {
      for (std::uint32_t x = 0; x < control.width; ++x) {
        // The index of the frame pixel on the canvas: on a canvas 6 wide, pixel (0, 0) of a frame
        // at offset (2, 1) is 1 * 6 + 2 = 8. Widening to size_t first keeps large sizes from
        // wrapping at 32 bits.
        const std::size_t at = (std::size_t{y} + control.yOffset) * width + x + control.xOffset;
        std::uint16_t* to = canvas.data() + at * 4;
        const std::uint16_t* from = frame.rgba.data() + (std::size_t{y} * control.width + x) * 4;
        if (control.blendOp == 1) {
          // A transparent source pixel leaves the canvas, and what it knew, as they are.
          if (from[3] != 0) blended[at] = from[3] != 65535;
          DrawOver(to, from);
        } else {
          // Source blending copies alpha as well, so a transparent pixel erases what was there,
          // and the value is exact again.
          for (int c = 0; c < 4; ++c) to[c] = from[c];
          blended[at] = false;
        }
      }
    }
    shown.push_back(canvas);
    if (partlyBlended != nullptr) partlyBlended->push_back(blended);
    // Operation 0 sets neither flag, and the loop condition then leaves the drawn frame on the
    // canvas.
    const bool previous = control.disposeOp == 2 && index > 0;
    const bool background = control.disposeOp == 1 || (control.disposeOp == 2 && index == 0);
    for (std::uint32_t y = 0; y < control.height && (previous || background); ++y) {
      for (std::uint32_t x = 0; x < control.width; ++x) {
        const std::size_t at = (std::size_t{y} + control.yOffset) * width + x + control.xOffset;
        for (int c = 0; c < 4; ++c) canvas[at * 4 + c] = previous ? before[at * 4 + c] : 0;
        blended[at] = previous && blendedBefore[at];
      }
    }
  }
  return shown;
}

std::vector<std::vector<std::uint16_t>> ComposeRecipe(const TAnimationRecipe& recipe,
                                                      std::vector<std::vector<bool>>* partlyBlended) {
  std::vector<TComposerFrame> frames;
  // Samples of any depth or colour type become 16-bit RGBA here, so recipes and read files meet in
  // one format.
  for (const TRecipeFrame& frame : recipe.frames) frames.push_back({frame.control, RecipeRgba16(recipe, frame.samples)});
  return ComposeFrames(recipe.width, recipe.height, frames, partlyBlended);
}

std::vector<std::vector<std::uint16_t>> ComposeRead(const TApngFile& file,
                                                    std::vector<std::vector<bool>>* partlyBlended) {
  std::vector<TComposerFrame> frames;
  for (const TApngFrame& frame : file.frames) frames.push_back({frame.control, frame.rgba.samples});
  return ComposeFrames(file.width, file.height, frames, partlyBlended);
}
