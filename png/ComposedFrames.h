// The canvases an animation shows: each frame drawn and disposed as a viewer does it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "png/Animation.h"

class TPNGObject;

// One frame's canvas: width * height pixels of 16-bit R, G, B, A, rows top-down, samples as the file
// holds them (8-bit values widened v * 257, grey below 8 bits scaled to 65535, palette entries
// looked up, tRNS applied).
using TComposedCanvas = std::vector<std::uint16_t>;

// Steps through an image's frames (read with ReadFrames), one canvas at a time, so that a check of
// two animations holds two canvases, not every frame's. The canvas starts fully transparent black;
// "previous" on the first frame acts as "background". Over is composited in floating point with the
// PNG standard's formula and rounded to the nearest 16-bit value, which is exact wherever the source
// pixel is fully opaque or fully transparent, or the canvas under it fully transparent.
class TFrameComposer {
 public:
  explicit TFrameComposer(const TPNGObject& image);

  // Draws the next frame; false after the last.
  bool Next();
  // The canvas as shown after the frame drawn last, before its dispose operation.
  const TComposedCanvas& Canvas() const { return canvas_; }

 private:
  const TPNGObject& image_;
  std::vector<TFrame> frames_;
  std::size_t next_ = 0;
  TComposedCanvas canvas_;
  TComposedCanvas beforeFrame_;  // for "previous"
};

// Every frame's canvas, in order; none for a still image.
std::vector<TComposedCanvas> ComposedFrames(const TPNGObject& image);

// Raises EPngVerifyFailed naming the first frame and pixel where got's canvases differ from want's,
// or their sizes or frame counts differ. A fully transparent pixel equals any other, whatever colour
// it holds: a viewer shows neither.
void CheckSameComposition(const TPNGObject& want, const TPNGObject& got);
