// Re-framing an animation: each frame's rectangle, blend and dispose operation derived anew from
// the canvases it shows, so that a frame stores only what changed.
#pragma once

#include <cstdint>

class TPNGObject;

enum class [[nodiscard]] TReframeOutcome : std::uint8_t {
  Reframed,    // the frames were derived anew
  NotAnimated, // a still image, or one frame: nothing to do
  Refused,     // left as it was: a frame cannot be made exact (see ReframeAnimation)
};

// Works on an image read with ReadFrames. Every frame is composed as a viewer composes it; then each
// frame gets the smallest rectangle in which its canvas differs from what the frame before leaves
// (after the dispose operation chosen for that frame: none, background or previous). Blend "over"
// is exact where every pixel of the rectangle that changes becomes fully opaque; the pixels that
// stay are then stored fully transparent black, or the opaque ones as themselves; "source" stores
// the canvas. Of these ways, over each base the dispose operations leave, the one whose data
// deflates to the fewest bytes (one encoding: least-sum filters, zlib level 9) is taken. A frame whose canvas cannot be reached
// that way (a pixel would have to be stored transparent where the image has no transparent black)
// keeps its own rectangle and data when those still give its canvas. Frame count, delays and a
// default image that is the first frame stay as they were; stored fully transparent pixels are
// black. Refused, and nothing changes, when a frame draws a partly transparent pixel "over" a pixel
// that is not fully transparent (the blend is not exact in integers), when a grey or truecolour
// image has a tRNS key, or when some frame cannot be kept either.
TReframeOutcome ReframeAnimation(TPNGObject& image);
