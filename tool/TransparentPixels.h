// The pass that blackens every fully transparent pixel of a decoded image.
#pragma once

class TPNGObject;

enum class [[nodiscard]] TPassOutcome { Done, NoAlpha };

// Sets the colour of every pixel whose alpha is 0 to black. An image without an alpha plane
// is answered with "Not found alpha" and a wait for one line of standard input.
TPassOutcome BlackenTransparentPixels(TPNGObject& image);
