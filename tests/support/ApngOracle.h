// The frames of an animated PNG, found by reading its chunks here and decoded each by libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ApngWriter.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngRgba16.h"

struct TApngFrame {
  TFrameControl control;
  bool isDefaultImage = false;  // its data is the IDAT image's
  int dataChunks = 0;           // the IDAT or fdAT chunks its data came in
  // The frame as a still PNG: IHDR of the frame's size with the file's depth, colour type and
  // interlace, the file's PLTE and tRNS, its data in IDAT chunks, IEND.
  std::vector<std::uint8_t> stillPng;
  Rgba16Image rgba;     // libpng's 16-bit RGBA: compares any colour type's pixels
  FullImage samples;    // libpng's samples as stored: palette indices, raw 16-bit values
  std::string libpngComplaint;  // libpng's first error or warning on stillPng; empty when silent
};

struct TApngFile {
  bool ok = false;
  std::string error;  // the first fault in the file's structure, or libpng's on a frame
  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  std::uint32_t numFrames = 0, numPlays = 0;  // from acTL
  bool defaultIsFirstFrame = false;
  std::vector<TApngFrame> frames;  // in file order; the default image only when it is a frame
};

// Checks the animation's structure as it is read: one acTL before the image data, sequence numbers
// of fcTL and fdAT counting up from 0 without a gap, fdAT only after its frame's fcTL, every frame
// with data and inside the canvas, a first frame from IDAT covering the canvas, dispose and blend
// operations known, and as many frames as acTL counts. Frames are decoded once the whole file passes.
TApngFile ReadApngFramesWithLibpng(const std::vector<std::uint8_t>& file);
