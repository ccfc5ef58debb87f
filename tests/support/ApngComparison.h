// What blackening may change in an animation, checked on two read files: "" when all holds, else
// the first few faults with the count of them.
#pragma once

#include <string>

#include "tests/support/ApngOracle.h"

// Frame by frame, as when the frames keep their rectangles: the same count and fcTL fields (the
// sequence numbers aside), and in every frame each visible pixel the same 16-bit RGBA, each fully
// transparent pixel (0, 0, 0, 0).
std::string FrameBlackeningFaults(const TApngFile& before, const TApngFile& after);

// On the composed canvases, as when frames may be cut or blended anew: the same canvas size and
// frame count, and after each frame each visible pixel the same 16-bit RGBA, each fully transparent
// pixel fully transparent in both.
std::string ComposedFaults(const TApngFile& before, const TApngFile& after);
