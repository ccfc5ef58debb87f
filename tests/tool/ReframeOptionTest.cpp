// --reframe and the option word reframe: frames that store only what changed, showing the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/ApngComparison.h"
#include "tests/support/ApngOracle.h"
#include "tests/support/ApngRecipes.h"
#include "tests/support/PillowApng.h"
#include "tests/support/TempFolder.h"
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

// With --reduce too, the re-framed copy is reduced: an RGBA sprite of few colours on a transparent
// canvas becomes a palette (every frame's indices) with its frames re-framed; libpng's frames and
// Pillow's composition show the input's frames.
TEST(ReframeOption, WithReduceTheReframedFramesBecomeAPalette) {
  const std::vector<TAnimationRecipe> sprites = SpriteRecipes();
  const auto sprite = std::find_if(sprites.begin(), sprites.end(), [](const TAnimationRecipe& recipe) {
    return recipe.colorType == 6 && recipe.bitDepth == 8 && recipe.name.find("transparent") != std::string::npos;
  });
  ASSERT_NE(sprite, sprites.end());
  SCOPED_TRACE(sprite->name);
  const Bytes input = MakeAnimation(*sprite);
  TJobSettings settings = Settings(true, true);
  settings.reduce = true;
  Bytes written;
  const TJobOutcome outcome = RunImageJob(settings, TJobFiles{.inputBytes = &input, .outputBytes = &written});
  EXPECT_TRUE(outcome.isReduced);
  EXPECT_TRUE(outcome.isReframed);
  const TApngFile after = ReadApngFramesWithLibpng(written);
  ASSERT_TRUE(after.ok) << after.error;
  ASSERT_FALSE(after.frames.empty());
  EXPECT_EQ(after.frames[0].samples.colorType, 3);
  EXPECT_EQ(ComposedFaults(ReadApngFramesWithLibpng(input), after), "");
  EXPECT_EQ(HiddenColours(after), 0);
  for (std::size_t f = 1; f < after.frames.size(); ++f) {
    EXPECT_LT(after.frames[f].control.width * after.frames[f].control.height, sprite->width * sprite->height) << f;
  }
  if (PillowUnavailable().empty()) {
    TempFolder folder;
    WriteTextFile(folder.Path("before.png"), std::string(input.begin(), input.end()));
    WriteTextFile(folder.Path("after.png"), std::string(written.begin(), written.end()));
    const TPillowFrames was = ComposeWithPillow(folder.Path("before.png"));
    const TPillowFrames is = ComposeWithPillow(folder.Path("after.png"));
    ASSERT_TRUE(was.ok && is.ok) << was.error << is.error;
    ASSERT_EQ(was.frames.size(), is.frames.size());
    for (std::size_t f = 0; f < was.frames.size(); ++f) {
      for (std::size_t p = 0; p + 3 < was.frames[f].size(); p += 4) {
        const std::uint8_t* a = was.frames[f].data() + p;
        const std::uint8_t* b = is.frames[f].data() + p;
        if (a[3] == 0 && b[3] == 0) continue;
        EXPECT_TRUE(std::equal(a, a + 4, b)) << "frame " << f << ", pixel " << p / 4;
      }
    }
  }
}

}  // namespace
