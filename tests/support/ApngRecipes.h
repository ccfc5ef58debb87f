// Small animations for tests: every kind the animation work must handle, and hostile variants.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/ApngWriter.h"

// Samples for a frame of width x height: where the colour type has alpha, every fourth pixel fully
// transparent over a colour that is not black (partialAlpha: another fourth at a third of full
// alpha); palette indices run over every entry, transparent ones included. seed varies the colours.
std::vector<std::uint16_t> HidingSamples(const TAnimationRecipe& recipe, std::uint32_t width, std::uint32_t height,
                                         int seed, bool partialAlpha = false);

// A frame at an offset, its samples from HidingSamples.
TRecipeFrame HidingFrame(const TAnimationRecipe& recipe, std::uint32_t width, std::uint32_t height,
                         std::uint32_t xOffset, std::uint32_t yOffset, std::uint8_t disposeOp, std::uint8_t blendOp,
                         int seed, bool partialAlpha = false);

// Valid animations, one kind each: default image in or out of the animation, sub-frames at offsets,
// every blend and dispose operation, RGBA 8 and 16, grey+alpha 8, palettes of 8 and 2 bits with
// transparent entries, frame data split over many chunks, Adam7 frames under 8 x 8.
std::vector<TAnimationRecipe> AnimationRecipes();

// Hand cases for re-framing: a 3 x 3 sprite moving 2 pixels a frame over a fixed background or a
// transparent canvas, 5 frames each the whole canvas drawn with source; RGBA 8 and 16, grey+alpha
// 16 (a partly transparent sprite pixel), palettes with and without a black transparent entry, RGB
// 8 and grey 2 bits. Every fully transparent pixel is black already.
std::vector<TAnimationRecipe> SpriteRecipes();

// The first recipe with each EAnimationFault but kNone.
std::vector<TAnimationRecipe> HostileAnimationRecipes();
