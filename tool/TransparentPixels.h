// The pass that blackens every fully transparent pixel of a decoded image.
#pragma once

#include <cstdint>

class TPNGObject;

enum class [[nodiscard]] TPassOutcome { Done, NoAlpha };

// Sets the colour of every pixel whose alpha is 0 to black. An image without an alpha plane is left
// as it is and answered NoAlpha; the pass reads and writes no console. blackenedPixels, when given,
// receives the number of pixels whose colour changed (those already black do not count).
TPassOutcome BlackenTransparentPixels(TPNGObject& image, std::int64_t* blackenedPixels = nullptr);
