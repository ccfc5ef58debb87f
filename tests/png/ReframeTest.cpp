// Re-framing animations and the composed frames it is checked by, against the tests' own oracle.
#include "png/Reframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Streams.h"
#include "png/ComposedFrames.h"
#include "png/PngImage.h"
#include "tests/support/ApngComparison.h"
#include "tests/support/ApngCompose.h"
#include "tests/support/ApngOracle.h"
#include "tests/support/ApngRecipes.h"
#include "tests/support/PillowApng.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void ReadFrames(TPNGObject& image, const Bytes& file) {
  image.ReadFrames = true;
  image.ExactSamples = true;
  TMemoryStream stream(file);
  image.ReadPng(stream);
}

Bytes Written(TPNGObject& image) {
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

// Fully transparent stored pixels that are not black, over every frame as libpng reads them.
int HiddenColours(const TApngFile& file) {
  int count = 0;
  for (const TApngFrame& frame : file.frames) {
    const std::vector<std::uint16_t>& rgba = frame.rgba.samples;
    for (std::size_t i = 0; i < rgba.size(); i += 4) count += rgba[i + 3] == 0 && (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
  }
  return count;
}

// Pillow's canvases of two files, "" when every visible pixel is the same and every transparent one
// transparent in both.
std::string PillowDifferences(const Bytes& before, const Bytes& after) {
  TempFolder folder;
  WriteTextFile(folder.Path("before.png"), std::string(before.begin(), before.end()));
  WriteTextFile(folder.Path("after.png"), std::string(after.begin(), after.end()));
  const TPillowFrames was = ComposeWithPillow(folder.Path("before.png"));
  const TPillowFrames is = ComposeWithPillow(folder.Path("after.png"));
  if (!was.ok || !is.ok) return "Pillow: " + was.error + is.error;
  if (was.frames.size() != is.frames.size()) return "another frame count";
  int differences = 0;
  for (std::size_t f = 0; f < was.frames.size(); ++f) {
    for (std::size_t p = 0; p + 3 < was.frames[f].size(); p += 4) {
      const std::uint8_t* a = was.frames[f].data() + p;
      const std::uint8_t* b = is.frames[f].data() + p;
      const bool same = a[3] == 0 ? b[3] == 0 : a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
      differences += !same;
    }
  }
  return differences == 0 ? "" : std::to_string(differences) + " pixels differ";
}

TEST(ComposedFrames, MatchesTheOraclesCompositionOnEveryRecipe) {
  std::vector<TAnimationRecipe> recipes = AnimationRecipes();
  for (const TAnimationRecipe& sprite : SpriteRecipes()) recipes.push_back(sprite);
  for (const TAnimationRecipe& recipe : recipes) {
    SCOPED_TRACE(recipe.name);
    TPNGObject image;
    ReadFrames(image, MakeAnimation(recipe));
    // Both follow the same formula in floating point, so even partly transparent blends agree.
    EXPECT_EQ(ComposedFrames(image), ComposeRecipe(recipe));
  }
}

TEST(ComposedFrames, CheckNamesAVisibleDifferenceAndPassesAHiddenOne) {
  const TAnimationRecipe recipe = SpriteRecipes()[1];  // rgba8 on a transparent canvas
  TPNGObject want, got;
  ReadFrames(want, MakeAnimation(recipe));
  ReadFrames(got, MakeAnimation(recipe));
  EXPECT_NO_THROW(CheckSameComposition(want, got));
  TChunkIHDR& planes = *AnimationFrames(got)[2].Planes;
  // (0, 0) of the third frame is transparent: another colour under alpha 0 shows nothing.
  ASSERT_EQ(planes.AlphaPlaneRow(0)[0], 0);
  planes.ColorPlaneRow(0)[0] = 77;
  EXPECT_NO_THROW(CheckSameComposition(want, got));
  planes.AlphaPlaneRow(0)[0] = 1;
  try {
    CheckSameComposition(want, got);
    ADD_FAILURE() << "no difference found";
  } catch (const EPngVerifyFailed& error) {
    EXPECT_EQ(std::string(error.what()), "The re-framed animation shows frame 2 differently at pixel (0, 0)");
  }
}

TEST(Reframe, SpritesShowTheSameFramesFromSmallRectangles) {
  const std::string noPillow = PillowUnavailable();
  for (const TAnimationRecipe& recipe : SpriteRecipes()) {
    SCOPED_TRACE(recipe.name);
    const Bytes input = MakeAnimation(recipe);
    TPNGObject image;
    ReadFrames(image, input);
    const Bytes plain = Written(image);
    ASSERT_EQ(ReframeAnimation(image), TReframeOutcome::Reframed);
    const Bytes reframed = Written(image);
    const TApngFile before = ReadApngFramesWithLibpng(input);
    const TApngFile after = ReadApngFramesWithLibpng(reframed);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(ComposedFaults(before, after), "");
    if (noPillow.empty()) {
      EXPECT_EQ(PillowDifferences(input, reframed), "");
    }
    EXPECT_EQ(HiddenColours(after), 0);
    ASSERT_EQ(after.frames.size(), before.frames.size());
    // The default image stays the whole canvas; the others, around the sprite's old and new places
    // (5 x 4 pixels), hold at most a quarter of it, and keep their delays.
    EXPECT_EQ(after.frames[0].control.width, recipe.width);
    EXPECT_EQ(after.frames[0].control.height, recipe.height);
    for (std::size_t f = 1; f < after.frames.size(); ++f) {
      const TFrameControl& control = after.frames[f].control;
      EXPECT_LE(4 * control.width * control.height, recipe.width * recipe.height) << "frame " << f;
      EXPECT_EQ(control.delayNum, before.frames[f].control.delayNum);
      EXPECT_EQ(control.delayDen, before.frames[f].control.delayDen);
    }
    EXPECT_LT(reframed.size(), plain.size());
  }
}

TEST(Reframe, EveryRecipeShowsTheSameFramesOrIsLeftAsItWas) {
  // By hand: the rgba8 recipe's second frame and the palette's (entry 5 at half alpha) blend partly
  // transparent pixels over pixels already shown; the last recipe has one frame.
  struct Case {
    const char* name;
    TReframeOutcome outcome;
  };
  const Case kCases[] = {
      {"rgba8 sub-frames, every dispose and blend", TReframeOutcome::Refused},
      {"rgba16 default image left out", TReframeOutcome::Reframed},
      {"grey+alpha 8, data over many chunks", TReframeOutcome::Reframed},
      {"palette 8 with transparent entries", TReframeOutcome::Refused},
      {"rgba8 Adam7, frames under 8 x 8", TReframeOutcome::Reframed},
      {"palette 2 bits Adam7", TReframeOutcome::Reframed},
      {"rgba8 one frame, the default image", TReframeOutcome::NotAnimated},
  };
  const std::vector<TAnimationRecipe> recipes = AnimationRecipes();
  ASSERT_EQ(recipes.size(), std::size(kCases));
  for (std::size_t i = 0; i < recipes.size(); ++i) {
    SCOPED_TRACE(recipes[i].name);
    ASSERT_EQ(recipes[i].name, kCases[i].name);
    const Bytes input = MakeAnimation(recipes[i]);
    TPNGObject image;
    ReadFrames(image, input);
    const Bytes plain = Written(image);
    EXPECT_EQ(ReframeAnimation(image), kCases[i].outcome);
    const Bytes written = Written(image);
    if (kCases[i].outcome != TReframeOutcome::Reframed) {
      EXPECT_EQ(written, plain);
      continue;
    }
    const TApngFile after = ReadApngFramesWithLibpng(written);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(ComposedFaults(ReadApngFramesWithLibpng(input), after), "");
  }
}

}  // namespace
