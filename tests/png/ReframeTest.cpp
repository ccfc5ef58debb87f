// Re-framing animations and the composed frames it is checked by, against the tests' own oracle.
#include "png/Reframe.h"

#include <gtest/gtest.h>

#include <array>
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

// An RGBA 8 animation of whole frames drawn with source, each frame's pixel (x, y) from pixel().
template <typename Pixel>
TAnimationRecipe WholeFrames(const char* name, std::uint32_t size, int frames, Pixel pixel) {
  TAnimationRecipe recipe;
  recipe.name = name;
  recipe.width = recipe.height = size;
  for (int f = 0; f < frames; ++f) {
    TRecipeFrame frame;
    frame.control.width = frame.control.height = size;
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::array<std::uint16_t, 4> rgba = pixel(f, x, y);
        frame.samples.insert(frame.samples.end(), rgba.begin(), rgba.end());
      }
    }
    recipe.frames.push_back(std::move(frame));
  }
  return recipe;
}

// Fully transparent pixels stored in a frame, as libpng reads it.
int StoredTransparent(const TApngFrame& frame) {
  int count = 0;
  for (std::size_t i = 3; i < frame.rgba.samples.size(); i += 4) count += frame.rgba.samples[i] == 0;
  return count;
}

// Re-frames recipe's file; checks the result by libpng's frames, the oracle's composition and
// Pillow's, and that no fully transparent stored pixel hides a colour.
TApngFile ReframedAndChecked(const TAnimationRecipe& recipe, TReframeOutcome expected = TReframeOutcome::Reframed) {
  const Bytes input = MakeAnimation(recipe);
  TPNGObject image;
  ReadFrames(image, input);
  EXPECT_EQ(ReframeAnimation(image), expected);
  const Bytes reframed = Written(image);
  const TApngFile after = ReadApngFramesWithLibpng(reframed);
  EXPECT_TRUE(after.ok) << after.error;
  EXPECT_EQ(ComposedFaults(ReadApngFramesWithLibpng(input), after), "");
  if (PillowUnavailable().empty()) {
    EXPECT_EQ(PillowDifferences(input, reframed), "");
  }
  EXPECT_EQ(HiddenColours(after), 0);
  return after;
}

// Each frame's way of being drawn is chosen by the bytes it deflates to. By hand, per case, what
// frame 1 (the second) must store:
// - a smooth opaque gradient over the same gradient with every seventh pixel kept and the others'
//   blue changed: the seventh pixels stay, and stored fully transparent they would break the
//   gradient, so the frame stores the whole gradient (over or source), no transparent pixel;
// - two 2 x 2 opaque markers at opposite corners changing colour over opaque noise: the 14 x 14
//   rectangle's 188 pixels between them stay and are noise, stored as transparent black blending over;
// - a partly transparent sprite moving over a transparent canvas: over would draw it exactly by the
//   format, but Pillow blends alpha by itself, so the frame uses source.
TEST(Reframe, EachFrameTakesTheWayOfFewestBytesThatShowsItExactly) {
  const auto gradient = [](int f, std::uint32_t x, std::uint32_t y) -> std::array<std::uint16_t, 4> {
    const bool stays = (3 * x + 5 * y) % 7 == 0;
    return {std::uint16_t(8 * x), std::uint16_t(8 * y), std::uint16_t(f == 0 && !stays ? 40 : 128), 255};
  };
  const auto noise = [](std::uint32_t x, std::uint32_t y) {
    return std::uint16_t((x * 2654435761u + y * 40503u) >> 7 & 0xFF);
  };
  const auto markers = [&](int f, std::uint32_t x, std::uint32_t y) -> std::array<std::uint16_t, 4> {
    const bool isMarker = (x - 1 < 2 && y - 1 < 2) || (x - 13 < 2 && y - 13 < 2);
    if (isMarker) return {std::uint16_t(f == 0 ? 250 : 0), std::uint16_t(f == 1 ? 250 : 0), std::uint16_t(f == 2 ? 250 : 0), 255};
    return {noise(x, y), noise(y, x), noise(x + y, x), 255};
  };
  const auto faint = [](int f, std::uint32_t x, std::uint32_t y) -> std::array<std::uint16_t, 4> {
    const bool inSprite = x >= 4u + 2 * f && x < 7u + 2 * f && y >= 5 && y < 8;
    return inSprite ? std::array<std::uint16_t, 4>{200, 100, 50, 120} : std::array<std::uint16_t, 4>{0, 0, 0, 0};
  };
  {
    SCOPED_TRACE("gradient");
    const TApngFile after = ReframedAndChecked(WholeFrames("gradient", 16, 2, gradient));
    ASSERT_EQ(after.frames.size(), 2u);
    EXPECT_EQ(StoredTransparent(after.frames[1]), 0);
  }
  {
    SCOPED_TRACE("markers over noise");
    const TApngFile after = ReframedAndChecked(WholeFrames("markers over noise", 16, 3, markers));
    ASSERT_EQ(after.frames.size(), 3u);
    for (std::size_t f = 1; f < 3; ++f) {
      const TFrameControl& control = after.frames[f].control;
      EXPECT_EQ(control.width, 14u) << "frame " << f;
      EXPECT_EQ(control.height, 14u) << "frame " << f;
      EXPECT_EQ(control.blendOp, 1) << "frame " << f;
      EXPECT_EQ(StoredTransparent(after.frames[f]), 14 * 14 - 8) << "frame " << f;
    }
  }
  {
    SCOPED_TRACE("faint sprite");
    const TApngFile after = ReframedAndChecked(WholeFrames("faint sprite", 16, 3, faint));
    ASSERT_EQ(after.frames.size(), 3u);
    for (std::size_t f = 1; f < 3; ++f) EXPECT_EQ(after.frames[f].control.blendOp, 0) << "frame " << f;
  }
}

}  // namespace
