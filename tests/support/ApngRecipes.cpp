// Small animations for tests: every kind the animation work must handle, and hostile variants.
#include "tests/support/ApngRecipes.h"

#include <algorithm>
#include <iterator>

#include "tests/support/PngBuilder.h"

namespace {

// Entries 0 and 3 are transparent over a colour, entry 5 half transparent.
const std::vector<std::uint8_t> kPalette = {200, 10, 10, 10, 200, 10, 10, 10, 200,
                                            250, 250, 0, 0, 0, 0, 128, 64, 32};
// One alpha per entry of kPalette, in the same order; Canvas cuts both to the same length, so they
// must grow together.
const std::vector<std::uint8_t> kPaletteAlpha = {0, 255, 255, 0, 255, 128};

// Starts a recipe with its format set and no frames. A palette is cut to what the depth can index:
// 2 bits keep min(4, 6) = 4 entries, of which 0 and 3 are still transparent, and 8 bits keep all
// six. Other colour types leave the palette empty.
TAnimationRecipe Canvas(const char* name, std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                        std::uint8_t colorType, std::uint8_t interlace = 0) {
  TAnimationRecipe recipe;
  recipe.name = name;
  recipe.width = width;
  recipe.height = height;
  recipe.bitDepth = bitDepth;
  recipe.colorType = colorType;
  recipe.interlace = interlace;
  if (colorType == 3) {
    const std::size_t used = std::min<std::size_t>(std::size_t{1} << bitDepth, kPaletteAlpha.size());
    recipe.palette.assign(kPalette.begin(), kPalette.begin() + 3 * used);
    recipe.paletteAlpha.assign(kPaletteAlpha.begin(), kPaletteAlpha.begin() + used);
  }
  return recipe;
}

// A background that deflate cannot predict, so that a frame repeating it costs bytes: 0 to most.
std::uint16_t Noise(std::uint32_t x, std::uint32_t y, std::uint32_t channel, std::uint32_t most) {
  // Unsigned products wrap in a defined way, so the same position gives the same value in every
  // frame and on every run. That is what makes the background fixed.
  const std::uint32_t mixed = (x * 73856093u) ^ (y * 19349663u) ^ (channel * 83492791u);
  // The product is taken first, then shifted: its low 12 bits, the least mixed, are dropped. The
  // 20 bits left are enough to reach any value up to a most of 65535.
  return static_cast<std::uint16_t>((mixed * 2654435761u >> 12) % (most + 1));
}

}  // namespace

// Fills a frame with samples in row order, channels side by side, so that fully transparent pixels
// still carry a colour for blackening to remove. The result depends only on the arguments, and
// another seed shifts the pattern, so frames differ from one another. The recipe must already have
// its depth, colour type and palette. partialAlpha has no effect on palette images, whose alpha
// comes from the entry used.
std::vector<std::uint16_t> HidingSamples(const TAnimationRecipe& recipe, std::uint32_t width, std::uint32_t height,
                                         int seed, bool partialAlpha) {
  const int channels = ChannelsOf(recipe.colorType);
  const std::uint32_t maxSample = (1u << recipe.bitDepth) - 1;
  const bool hasAlpha = recipe.colorType == 4 || recipe.colorType == 6;
  std::vector<std::uint16_t> samples;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (recipe.colorType == 3) {
        // Indices walk through the palette, three further on each row. With six entries and seed
        // 0, row 0 reads 0, 1, 2, 3, 4, 5 and row 1 starts at 3. The remainder keeps the index
        // inside the palette.
        samples.push_back(static_cast<std::uint16_t>((x + 3 * y + static_cast<std::uint32_t>(seed)) %
                                                     (recipe.palette.size() / 3)));
        continue;
      }
      const int colourChannels = hasAlpha ? channels - 1 : channels;
      for (int c = 0; c < colourChannels; ++c) {
        // Spread over the whole range at 16 bits, so that low bytes differ too; never 0.
        const std::uint32_t mixed = (x * 53 + y * 97 + static_cast<std::uint32_t>(seed) * 31 + c * 71) * 2654435761u;
        // The remainder is at most maxSample - 1, so adding 1 gives 1 to maxSample: 1 to 255 at 8
        // bits.
        samples.push_back(static_cast<std::uint16_t>(1 + (mixed >> 8) % maxSample));
      }
      if (hasAlpha) {
        // Kinds repeat every four pixels and shift by two per row. With seed 0, row 0 runs 0, 1,
        // 2, 3 and row 1 runs 2, 3, 0, 1. Kind 0 is transparent; kind 3 gets a third of full alpha
        // when asked for, 85 at 8 bits and 21845 at 16; the rest stay opaque.
        const std::uint32_t kind = (x + 2 * y + static_cast<std::uint32_t>(seed)) % 4;
        std::uint32_t alpha = maxSample;
        if (kind == 0) alpha = 0;
        if (kind == 3 && partialAlpha) alpha = maxSample / 3;
        samples.push_back(static_cast<std::uint16_t>(alpha));
      }
    }
  }
  return samples;
}

// Builds the control fields and the samples together, so the sample count fits the rectangle. The
// seed also sets the delay, seed 2 giving 3/25 of a second, which makes swapped frames show in
// their fcTL fields too. The rectangle is not checked against the canvas.
TRecipeFrame HidingFrame(const TAnimationRecipe& recipe, std::uint32_t width, std::uint32_t height,
                         std::uint32_t xOffset, std::uint32_t yOffset, std::uint8_t disposeOp, std::uint8_t blendOp,
                         int seed, bool partialAlpha) {
  TRecipeFrame frame;
  frame.control.width = width;
  frame.control.height = height;
  frame.control.xOffset = xOffset;
  frame.control.yOffset = yOffset;
  frame.control.delayNum = static_cast<std::uint16_t>(seed + 1);
  frame.control.delayDen = 25;
  frame.control.disposeOp = disposeOp;
  frame.control.blendOp = blendOp;
  frame.samples = HidingSamples(recipe, width, height, seed, partialAlpha);
  return frame;
}

// Each recipe is made by Canvas before its frames, because HidingFrame reads the depth, colour
// type and palette from it.
std::vector<TAnimationRecipe> AnimationRecipes() {
  // The codes that fcTL stores for the dispose and blend operations.
  constexpr std::uint8_t kNone = 0, kBackground = 1, kPrevious = 2;
  constexpr std::uint8_t kSource = 0, kOver = 1;
  std::vector<TAnimationRecipe> recipes;

  TAnimationRecipe rgba8 = Canvas("rgba8 sub-frames, every dispose and blend", 6, 5, 8, 6);
  rgba8.numPlays = 3;
  // The first frame covers the canvas and the others change parts of it. The last one overlaps the
  // third at column 4, so it is drawn on pixels that "previous" has just put back, and it reaches
  // the bottom right corner.
  rgba8.frames = {HidingFrame(rgba8, 6, 5, 0, 0, kNone, kSource, 0, true),
                  HidingFrame(rgba8, 3, 2, 2, 1, kBackground, kOver, 1, true),
                  HidingFrame(rgba8, 4, 3, 1, 2, kPrevious, kSource, 2),
                  HidingFrame(rgba8, 2, 2, 4, 3, kNone, kOver, 3, true)};
  recipes.push_back(rgba8);

  TAnimationRecipe rgba16 = Canvas("rgba16 default image left out", 5, 4, 16, 6);
  // The IDAT image is then no frame. It gets samples of its own from seed 7, unlike the seeds of
  // the frames, so showing it by mistake would be noticed. Even the first frame's data has to come
  // from fdAT.
  rgba16.defaultIsFirstFrame = false;
  rgba16.hiddenDefault = HidingSamples(rgba16, 5, 4, 7);
  rgba16.frames = {HidingFrame(rgba16, 5, 4, 0, 0, kBackground, kSource, 0),
                   HidingFrame(rgba16, 2, 3, 3, 1, kPrevious, kOver, 1),
                   HidingFrame(rgba16, 5, 4, 0, 0, kNone, kSource, 2)};
  recipes.push_back(rgba16);

  TAnimationRecipe greyAlpha = Canvas("grey+alpha 8, data over many chunks", 7, 6, 8, 4);
  greyAlpha.frames = {HidingFrame(greyAlpha, 7, 6, 0, 0, kNone, kSource, 0),
                      HidingFrame(greyAlpha, 7, 6, 0, 0, kBackground, kOver, 1),
                      HidingFrame(greyAlpha, 3, 3, 4, 3, kNone, kSource, 2)};
  // Pieces this small cut the zlib stream inside its two-byte header and its checksum. A reader
  // that starts decoding afresh at each chunk would fail.
  greyAlpha.frames[0].chunkBytes = 5;
  greyAlpha.frames[1].chunkBytes = 3;
  greyAlpha.frames[2].chunkBytes = 1;
  recipes.push_back(greyAlpha);

  TAnimationRecipe palette8 = Canvas("palette 8 with transparent entries", 6, 6, 8, 3);
  // The last frame is a single pixel with seed 3, which picks entry 3, a transparent one: a frame
  // with nothing visible in it.
  palette8.frames = {HidingFrame(palette8, 6, 6, 0, 0, kNone, kSource, 0),
                     HidingFrame(palette8, 4, 2, 1, 4, kBackground, kOver, 1),
                     HidingFrame(palette8, 1, 1, 5, 0, kNone, kSource, 3)};
  recipes.push_back(palette8);

  TAnimationRecipe adam7 = Canvas("rgba8 Adam7, frames under 8 x 8", 9, 9, 8, 6, 1);
  // Small frames leave Adam7 passes empty. The 1 x 1 frame has pixels in pass 1 only, and the 3 x
  // 2 frame has none in passes 2, 3 and 5. Seed 4 makes the single pixel transparent.
  adam7.frames = {HidingFrame(adam7, 9, 9, 0, 0, kNone, kSource, 0),
                  HidingFrame(adam7, 1, 1, 8, 8, kNone, kSource, 4),
                  HidingFrame(adam7, 3, 2, 0, 7, kBackground, kOver, 2),
                  HidingFrame(adam7, 5, 5, 2, 2, kPrevious, kSource, 3)};
  recipes.push_back(adam7);

  TAnimationRecipe palette2 = Canvas("palette 2 bits Adam7", 5, 3, 2, 3, 1);
  // In the 3 x 1 frame the passes that occur hold one 2-bit pixel each, so six bits of every
  // packed row byte are padding.
  palette2.frames = {HidingFrame(palette2, 5, 3, 0, 0, kNone, kSource, 0),
                     HidingFrame(palette2, 3, 1, 2, 2, kPrevious, kSource, 1),
                     HidingFrame(palette2, 2, 2, 0, 0, kNone, kOver, 2)};
  recipes.push_back(palette2);

  TAnimationRecipe single = Canvas("rgba8 one frame, the default image", 3, 3, 8, 6);
  // One frame carried by IDAT, so the file needs no fdAT at all.
  single.frames = {HidingFrame(single, 3, 3, 0, 0, kNone, kSource, 0)};
  recipes.push_back(single);
  return recipes;
}

// A 3 x 3 sprite moves over a background that stays the same, and every frame is stored at full
// canvas size. Most of each frame repeats the one before, which leaves room for cutting frames
// down or blending them. The kinds repeat this motion in different depths and colour types.
std::vector<TAnimationRecipe> SpriteRecipes() {
  constexpr std::uint32_t kWidth = 12, kHeight = 10, kFrames = 5;
  // Samples of one pixel: on the sprite (at sx, sy inside it), or of the background.
  using TPixelSamples = std::vector<std::uint16_t> (*)(bool onSprite, std::uint32_t x, std::uint32_t y,
                                                        std::uint32_t sx, std::uint32_t sy);
  struct Kind {
    const char* name;
    std::uint8_t bitDepth, colorType;
    std::vector<std::uint8_t> palette, paletteAlpha;
    // A plain function pointer, so the lambdas below cannot capture anything and work from their
    // arguments alone.
    TPixelSamples pixel;
  };
  // The samples a lambda returns must match the colour type's channels: four for 6, three for 2,
  // two for 4, one for 3 and 0.
  const Kind kKinds[] = {
      {"rgba8 sprite over a fixed background", 8, 6, {}, {},
       [](bool on, std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t) -> std::vector<std::uint16_t> {
         if (on) return {250, 10, 10, 255};
         return {Noise(x, y, 0, 255), Noise(x, y, 1, 255), Noise(x, y, 2, 255), 255};
       }},
      {"rgba8 sprite on a transparent canvas", 8, 6, {}, {},
       [](bool on, std::uint32_t, std::uint32_t, std::uint32_t sx, std::uint32_t) -> std::vector<std::uint16_t> {
         // The red sample grows with the column, 100 to 102, so a sprite cut or placed one column
         // off does not match.
         if (on) return {static_cast<std::uint16_t>(100 + sx), 200, 30, 255};
         return {0, 0, 0, 0};
       }},
      {"rgba16 sprite over a fixed background", 16, 6, {}, {},
       [](bool on, std::uint32_t x, std::uint32_t y, std::uint32_t sx, std::uint32_t sy) -> std::vector<std::uint16_t> {
         // The differences lie in the low bytes: 60000 to 60002 is 0xEA60 to 0xEA62. Cutting
         // samples to 8 bits would lose them.
         if (on) return {static_cast<std::uint16_t>(60000 + sx), static_cast<std::uint16_t>(301 + sy), 7, 65535};
         return {Noise(x, y, 0, 65535), Noise(x, y, 1, 65535), Noise(x, y, 2, 65535), 65535};
       }},
      {"grey+alpha 16 sprite on a transparent canvas, one pixel partly transparent", 16, 4, {}, {},
       [](bool on, std::uint32_t, std::uint32_t, std::uint32_t sx, std::uint32_t sy) -> std::vector<std::uint16_t> {
         if (!on) return {0, 0};
         // Only the middle pixel of the sprite is partly transparent, at 30000 of 65535.
         return {static_cast<std::uint16_t>(40000 + sx + 3 * sy), static_cast<std::uint16_t>(sx == 1 && sy == 1 ? 30000 : 65535)};
       }},
      {"palette 8 with a black transparent entry", 8, 3, {0, 0, 0, 200, 0, 0, 0, 200, 0}, {0, 255, 255},
       [](bool on, std::uint32_t x, std::uint32_t, std::uint32_t, std::uint32_t) -> std::vector<std::uint16_t> {
         if (on) return {1};
         // The background is opaque green for columns 0 to 5 and the transparent entry from 6 on,
         // so the sprite crosses from one to the other.
         return {static_cast<std::uint16_t>(x < 6 ? 2 : 0)};
       }},
      {"palette 4 without transparency", 4, 3, {9, 9, 9, 200, 0, 0, 0, 200, 0}, {},
       [](bool on, std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t) -> std::vector<std::uint16_t> {
         if (on) return {1};
         // Index 1 can occur in the background too, so a sprite pixel may equal the one it covers.
         return {Noise(x, y, 0, 2)};
       }},
      {"rgb8 sprite over a fixed background", 8, 2, {}, {},
       [](bool on, std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t) -> std::vector<std::uint16_t> {
         if (on) return {0, 0, 0};
         return {Noise(x, y, 0, 255), Noise(x, y, 1, 255), Noise(x, y, 2, 255)};
       }},
      {"grey 2 bits sprite over a fixed background", 2, 0, {}, {},
       [](bool on, std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t) -> std::vector<std::uint16_t> {
         if (on) return {3};
         // The background stops at level 2, so the sprite's 3 differs from it everywhere.
         return {Noise(x, y, 0, 2)};
       }},
  };
  std::vector<TAnimationRecipe> recipes;
  for (const Kind& kind : kKinds) {
    TAnimationRecipe recipe;
    recipe.name = kind.name;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.bitDepth = kind.bitDepth;
    recipe.colorType = kind.colorType;
    recipe.palette = kind.palette;
    recipe.paletteAlpha = kind.paletteAlpha;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      // The left edge goes 1, 3, 5, 7, 9 and the top alternates between 3 and 4. The last position
      // covers columns 9 to 11, the right edge of the canvas. Steps of two leave one column shared
      // with the place before. More frames would need a wider canvas.
      const std::uint32_t left = 1 + 2 * f, top = 3 + f % 2;
      TRecipeFrame frame;
      frame.control.width = kWidth;
      frame.control.height = kHeight;
      frame.control.delayNum = static_cast<std::uint16_t>(f + 1);
      frame.control.delayDen = 30;
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
          const bool on = x >= left && x < left + 3 && y >= top && y < top + 3;
          // Left of or above the sprite these differences wrap to huge unsigned values. That does
          // no harm, as the lambdas use them only when on is true.
          for (const std::uint16_t sample : kind.pixel(on, x, y, x - left, y - top)) frame.samples.push_back(sample);
        }
      }
      recipe.frames.push_back(frame);
    }
    recipes.push_back(recipe);
  }
  return recipes;
}

std::vector<TAnimationRecipe> HostileAnimationRecipes() {
  // The names below follow this order, and the loop is bounded by this array, so a fault added
  // here needs its name at the same place.
  const EAnimationFault kFaults[] = {EAnimationFault::kSequenceGap, EAnimationFault::kFdatBeforeFctl,
                                     EAnimationFault::kFrameOutsideCanvas, EAnimationFault::kFrameCountTooHigh,
                                     EAnimationFault::kHugeFrameCount};
  const char* kNames[] = {"sequence gap", "fdAT before its fcTL", "frame outside the canvas",
                          "acTL counts a frame too many", "acTL counts 2^31 - 1 frames"};
  std::vector<TAnimationRecipe> recipes;
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    // Each variant starts from the first recipe, a sound animation, so a refusal can only come
    // from the fault put in. That recipe has several frames, which gives it the fdAT chunks some
    // of the faults are about. The copy is made before the temporary list is destroyed.
    TAnimationRecipe recipe = AnimationRecipes().front();
    recipe.name = kNames[i];
    recipe.fault = kFaults[i];
    recipes.push_back(recipe);
  }
  return recipes;
}
