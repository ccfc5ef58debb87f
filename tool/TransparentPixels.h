// The pass that blackens every fully transparent pixel of a decoded image and of its frames.
#pragma once

#include <cstdint>

class TPNGObject;

enum class [[nodiscard]] TPassOutcome { Done, NoAlpha };

// Sets the colour of every pixel whose alpha is 0 to black, in the image and in every frame read
// into storage of its own (AnimationFrames). An image without an alpha plane is left
// as it is and answered NoAlpha; the pass reads and writes no console. blackenedPixels, when given,
// receives the number of pixels whose colour changed (those already black do not count).
TPassOutcome BlackenTransparentPixels(TPNGObject& image, std::int64_t* blackenedPixels = nullptr);
