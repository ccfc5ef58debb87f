// Animated PNG files written chunk by chunk from a recipe, with zlib and without the project's library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The fields of an fcTL chunk. Dispose: 0 none, 1 background, 2 previous; blend: 0 source, 1 over.
struct TFrameControl {
  std::uint32_t sequence = 0;  // as read; the writer numbers the chunks itself
  std::uint32_t width = 0, height = 0, xOffset = 0, yOffset = 0;
  std::uint16_t delayNum = 1, delayDen = 10;
  std::uint8_t disposeOp = 0, blendOp = 0;
};

struct TRecipeFrame {
  TFrameControl control;
  // Samples as stored (palette indices, grey, RGB, alpha), control.width * height * channels,
  // rows top-down, each below 2^bitDepth.
  std::vector<std::uint16_t> samples;
  // Payload bytes of image data per fdAT (or IDAT) chunk, the last one shorter; 0: one chunk.
  std::size_t chunkBytes = 0;
};

// Faults written on purpose, for readers that must refuse or survive them.
enum class EAnimationFault {
  kNone,
  kSequenceGap,         // a number skipped before the second frame's fcTL
  kFdatBeforeFctl,      // the second frame's fdAT chunks come before its fcTL
  kFrameOutsideCanvas,  // the last frame reaches one pixel past the canvas's right edge
  kFrameCountTooHigh,   // acTL announces one frame more than there are
  kHugeFrameCount,      // acTL announces 2^31 - 1 frames
};

struct TAnimationRecipe {
  std::string name;
  std::uint32_t width = 0, height = 0;  // the canvas
  std::uint8_t bitDepth = 8, colorType = 6, interlace = 0;
  std::vector<std::uint8_t> palette;       // R, G, B per entry
  std::vector<std::uint8_t> paletteAlpha;  // tRNS of a palette image
  // The IDAT image is the first frame (its fcTL before it), or a still image the animation leaves out.
  bool defaultIsFirstFrame = true;
  std::vector<std::uint16_t> hiddenDefault;  // canvas-sized samples, when it is left out
  std::vector<TRecipeFrame> frames;
  std::uint32_t numPlays = 0;
  EAnimationFault fault = EAnimationFault::kNone;
};

std::vector<std::uint8_t> MakeAnimation(const TAnimationRecipe& recipe);

// A frame's pixels as 16-bit RGBA, widened as libpng widens them (8 bits: v * 257; grey below
// 8 bits: bits repeated), palette entries looked up, alpha 65535 where the file has none.
std::vector<std::uint16_t> RecipeRgba16(const TAnimationRecipe& recipe, const std::vector<std::uint16_t>& samples);

// The zlib-compressed image data of one image: rows filtered (None, Sub, Up, Average, Paeth in
// turn), Adam7 passes when interlaced.
std::vector<std::uint8_t> CompressedImageData(const TAnimationRecipe& recipe, std::uint32_t width,
                                              std::uint32_t height, const std::vector<std::uint16_t>& samples);
