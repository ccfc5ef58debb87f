// --reframe and the option word reframe: frames that store only what changed, showing the same frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ApngComparison.h"
#include "tests/support/ApngOracle.h"
#include "tests/support/ApngRecipes.h"
#include "tool/ImageJob.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fully transparent stored pixels that are not black, over every frame as libpng reads them.
int HiddenColours(const TApngFile& file) {
  int count = 0;
  for (const TApngFrame& frame : file.frames) {
    const std::vector<std::uint16_t>& rgba = frame.rgba.samples;
    for (std::size_t i = 0; i < rgba.size(); i += 4) count += rgba[i + 3] == 0 && (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
  }
  return count;
}

// The conventional form's settings, or the one-argument form's (no exact samples, no palette
// entries blackened).
TJobSettings Settings(bool conventional, bool reframe) {
  TJobSettings settings;
  settings.exactSamples = conventional;
  settings.blackenPaletteEntries = conventional;
  settings.readFrames = true;
  settings.filterNumber = 5;
  settings.levelNumber = 9;
  settings.verify = true;
  settings.reframe = reframe;
  return settings;
}

// Over the oracle's recipes and the sprites, in both forms' settings: what --reframe writes shows
// the input's frames by the oracle, every fully transparent stored pixel is black, it is never
// larger than the output without it, and on the sprites smaller.
TEST(ReframeOption, ShowsTheInputsFramesWithBlackTransparentPixels) {
  std::vector<TAnimationRecipe> recipes = AnimationRecipes();
  const std::size_t firstSprite = recipes.size();
  for (const TAnimationRecipe& sprite : SpriteRecipes()) recipes.push_back(sprite);
  for (const bool conventional : {true, false}) {
    int reframedCount = 0;
    for (std::size_t i = 0; i < recipes.size(); ++i) {
      SCOPED_TRACE(recipes[i].name + (conventional ? ", conventional" : ", one argument"));
      const Bytes input = MakeAnimation(recipes[i]);
      Bytes plain, reframed;
      const TJobOutcome plainOutcome =
          RunImageJob(Settings(conventional, false), TJobFiles{.inputBytes = &input, .outputBytes = &plain});
      const TJobOutcome outcome =
          RunImageJob(Settings(conventional, true), TJobFiles{.inputBytes = &input, .outputBytes = &reframed});
      EXPECT_EQ(outcome.status, plainOutcome.status);
      if (outcome.status == TJobStatus::NoAlpha) continue;  // nothing written either way
      const TApngFile after = ReadApngFramesWithLibpng(reframed);
      ASSERT_TRUE(after.ok) << after.error;
      EXPECT_EQ(ComposedFaults(ReadApngFramesWithLibpng(plain), after), "");
      // Without exact samples, 16-bit samples keep only their high byte, with or without re-framing.
      if (conventional) {
        EXPECT_EQ(ComposedFaults(ReadApngFramesWithLibpng(input), after), "");
      }
      EXPECT_EQ(HiddenColours(after), 0);
      EXPECT_LE(reframed.size(), plain.size());
      EXPECT_EQ(outcome.isReframed, reframed != plain);
      if (!outcome.isReframed) {
        EXPECT_EQ(reframed, plain);
      }
      reframedCount += outcome.isReframed;
      if (i >= firstSprite) {
        EXPECT_TRUE(outcome.isReframed);
        EXPECT_LT(reframed.size(), plain.size());
      }
    }
    // The sprites with alpha: four in both forms, and the palette in the conventional form.
    EXPECT_GE(reframedCount, 4);
  }
}

}  // namespace
