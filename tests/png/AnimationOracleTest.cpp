// The animation oracle checked on its own: written recipes read back frame by frame through libpng,
// composition by hand, Pillow's composed frames, Pillow's animations, apngdis's frames, and the
// comparisons that later tests of blackening will make.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/ApngComparison.h"
#include "tests/support/ApngCompose.h"
#include "tests/support/ApngOracle.h"
#include "tests/support/ApngRecipes.h"
#include "tests/support/ApngWriter.h"
#include "tests/support/LibpngRgba16.h"
#include "tests/support/PillowApng.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixels16 = std::vector<std::uint16_t>;

void WriteBytes(const std::string& path, const Bytes& bytes) {
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

// Pixels fully transparent over a colour that is not black.
int HiddenColours(const Pixels16& rgba) {
  int count = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) count += rgba[i + 3] == 0 && (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
  return count;
}

void ExpectSameControl(const TFrameControl& got, const TFrameControl& want) {
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.xOffset, want.xOffset);
  EXPECT_EQ(got.yOffset, want.yOffset);
  EXPECT_EQ(got.delayNum, want.delayNum);
  EXPECT_EQ(got.delayDen, want.delayDen);
  EXPECT_EQ(got.disposeOp, want.disposeOp);
  EXPECT_EQ(got.blendOp, want.blendOp);
}

TEST(AnimationOracle, ReadsBackEveryRecipeFrameByFrame) {
  for (const TAnimationRecipe& recipe : AnimationRecipes()) {
    SCOPED_TRACE(recipe.name);
    const Bytes bytes = MakeAnimation(recipe);
    const TApngFile file = ReadApngFramesWithLibpng(bytes);
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(file.width, recipe.width);
    EXPECT_EQ(file.height, recipe.height);
    EXPECT_EQ(file.bitDepth, recipe.bitDepth);
    EXPECT_EQ(file.colorType, recipe.colorType);
    EXPECT_EQ(file.interlace, recipe.interlace);
    EXPECT_EQ(file.numFrames, recipe.frames.size());
    EXPECT_EQ(file.numPlays, recipe.numPlays);
    EXPECT_EQ(file.defaultIsFirstFrame, recipe.defaultIsFirstFrame);
    ASSERT_EQ(file.frames.size(), recipe.frames.size());
    std::uint32_t lastSequence = 0;
    for (std::size_t i = 0; i < file.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const TApngFrame& got = file.frames[i];
      const TRecipeFrame& want = recipe.frames[i];
      ExpectSameControl(got.control, want.control);
      if (i > 0) {
        EXPECT_GT(got.control.sequence, lastSequence);
      }
      lastSequence = got.control.sequence;
      EXPECT_EQ(got.isDefaultImage, i == 0 && recipe.defaultIsFirstFrame);
      EXPECT_EQ(got.libpngComplaint, "");
      EXPECT_EQ(got.samples.samples, want.samples);  // palette indices and 16-bit values as stored
      const Pixels16 wantRgba = RecipeRgba16(recipe, want.samples);
      EXPECT_EQ(got.rgba.samples, wantRgba);
      // Every frame has something to blacken, so later tests of it can fail.
      EXPECT_GT(HiddenColours(got.rgba.samples), 0);
      const std::size_t streamBytes =
          CompressedImageData(recipe, want.control.width, want.control.height, want.samples).size();
      const std::size_t wantChunks = want.chunkBytes == 0 ? 1 : (streamBytes + want.chunkBytes - 1) / want.chunkBytes;
      EXPECT_EQ(static_cast<std::size_t>(got.dataChunks), wantChunks);
    }
    // A reader that knows nothing of animation shows the IDAT image.
    const Rgba16Image still = DecodeRgba16WithLibpng(bytes);
    ASSERT_TRUE(still.ok) << still.error;
    EXPECT_EQ(still.samples, RecipeRgba16(recipe, recipe.defaultIsFirstFrame ? recipe.frames[0].samples
                                                                              : recipe.hiddenDefault));
  }
}

TEST(AnimationOracle, RecipesSplitDataOverManyChunks) {
  int framesInPieces = 0, idatInPieces = 0;
  for (const TAnimationRecipe& recipe : AnimationRecipes()) {
    const TApngFile file = ReadApngFramesWithLibpng(MakeAnimation(recipe));
    ASSERT_TRUE(file.ok) << recipe.name << ": " << file.error;
    for (const TApngFrame& frame : file.frames) {
      framesInPieces += !frame.isDefaultImage && frame.dataChunks > 2;
      idatInPieces += frame.isDefaultImage && frame.dataChunks > 2;
    }
  }
  EXPECT_GE(framesInPieces, 2);
  EXPECT_GE(idatInPieces, 1);
}

TEST(AnimationOracle, RefusesEachHostileVariant) {
  struct Case {
    EAnimationFault fault;
    const char* complaint;
  };
  const Case kCases[] = {
      {EAnimationFault::kSequenceGap, "frame 1: fcTL sequence 2, expected 1"},
      {EAnimationFault::kFdatBeforeFctl, "fdAT in the default image's frame"},
      {EAnimationFault::kFrameOutsideCanvas, "frame 3 outside the canvas"},
      {EAnimationFault::kFrameCountTooHigh, "acTL counts 5 frames, the file holds 4"},
      {EAnimationFault::kHugeFrameCount, "acTL counts 2147483647 frames, the file holds 4"},
  };
  const std::vector<TAnimationRecipe> hostile = HostileAnimationRecipes();
  ASSERT_EQ(hostile.size(), std::size(kCases));
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(hostile[i].name);
    ASSERT_EQ(hostile[i].fault, kCases[i].fault);
    const Bytes bytes = MakeAnimation(hostile[i]);
    const TApngFile file = ReadApngFramesWithLibpng(bytes);
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.error, kCases[i].complaint);
    // The fault is in the animation alone: the still image stays readable.
    const Rgba16Image still = DecodeRgba16WithLibpng(bytes);
    EXPECT_TRUE(still.ok) << still.error;
    EXPECT_EQ(LibpngComplaint(bytes), "");
  }
}

TEST(AnimationOracle, RefusesBrokenStructure) {
  const Bytes good = MakeAnimation(AnimationRecipes().front());
  ASSERT_TRUE(ReadApngFramesWithLibpng(good).ok);
  std::vector<ParsedChunk> chunks = ParseChunks(good);
  auto join = [](const std::vector<ParsedChunk>& list) {
    PngBuilder png;
    png.Signature();
    for (const ParsedChunk& chunk : list) png.Chunk(chunk.type.c_str(), chunk.data);
    return png.Bytes();
  };
  auto without = [&](const std::string& type) {
    std::vector<ParsedChunk> list;
    for (const ParsedChunk& chunk : chunks) {
      if (chunk.type != type) list.push_back(chunk);
    }
    return join(list);
  };
  auto changed = [&](const std::string& type, std::size_t offset, std::uint8_t value) {
    std::vector<ParsedChunk> list = chunks;
    for (ParsedChunk& chunk : list) {
      if (chunk.type == type) {
        chunk.data.at(offset) = value;
        break;
      }
    }
    return join(list);
  };
  Bytes badCrc = good;
  badCrc[good.size() - 13] ^= 1;  // the last fdAT's CRC, just before IEND
  struct Case {
    const char* name;
    Bytes file;
    const char* complaint;
  };
  const Case kCases[] = {
      {"no acTL", without("acTL"), "no acTL before the image data"},
      {"first frame narrower than the canvas", changed("fcTL", 7, 5), "the default image's frame does not cover the canvas"},
      {"unknown dispose operation", changed("fcTL", 24, 3), "frame 0: unknown dispose or blend operation"},
      {"unknown blend operation", changed("fcTL", 25, 2), "frame 0: unknown dispose or blend operation"},
      {"a frame without data", without("fdAT"), "frame 1 has no data"},
      {"a wrong CRC", badCrc, "wrong CRC on fdAT at "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TApngFile file = ReadApngFramesWithLibpng(c.file);
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.error.substr(0, std::string(c.complaint).size()), c.complaint);
  }
}

TEST(AnimationOracle, ComposerFollowsDisposeAndBlendByHand) {
  // A 2 x 1 canvas. Hand values: 128/255 of green over opaque blue gives G = 257 * 128, B = 257 * 127.
  auto frame = [](std::uint32_t width, std::uint32_t x, std::uint8_t dispose, std::uint8_t blend, Pixels16 rgba) {
    TComposerFrame f;
    f.control.width = width;
    f.control.height = 1;
    f.control.xOffset = x;
    f.control.disposeOp = dispose;
    f.control.blendOp = blend;
    f.rgba = std::move(rgba);
    return f;
  };
  const std::vector<TComposerFrame> frames = {
      frame(2, 0, 0, 0, {65535, 0, 0, 65535, 0, 0, 65535, 65535}),  // red, blue; kept
      frame(1, 1, 2, 1, {0, 65535, 0, 257 * 128}),                   // half green over blue; then undone
      frame(1, 0, 1, 0, {9, 9, 9, 0}),                               // transparent over red; then cleared
      frame(1, 0, 0, 1, {0, 0, 0, 257 * 100}),                       // part-transparent black on the cleared pixel
  };
  const std::vector<Pixels16> want = {
      {65535, 0, 0, 65535, 0, 0, 65535, 65535},
      {65535, 0, 0, 65535, 0, 257 * 128, 257 * 127, 65535},
      {9, 9, 9, 0, 0, 0, 65535, 65535},
      {0, 0, 0, 257 * 100, 0, 0, 65535, 65535},
  };
  EXPECT_EQ(ComposeFrames(2, 1, frames), want);
  // "Previous" on the first frame clears like "background".
  const std::vector<TComposerFrame> first = {frame(2, 0, 2, 0, {1, 2, 3, 65535, 4, 5, 6, 65535}),
                                             frame(1, 1, 0, 1, {0, 0, 0, 0})};
  EXPECT_EQ(ComposeFrames(2, 1, first).back(), (Pixels16{0, 0, 0, 0, 0, 0, 0, 0}));
}

// The canvases a reader of 8-bit RGBA shows against the recipe's own composition, as "N of M
// pixels differ" with the first few. 16-bit values compare by their high byte, as Pillow and apngdis
// cut them. Pixels transparent in both compare equal whatever their colours. Where a partly
// transparent pixel was drawn over (partlyBlended), only visibility is compared, and the colours,
// within 1, where the result is opaque: Pillow blends alpha like a colour channel (opaque under 85
// becomes 198), and apngdis's integer blend may land one below the rounded value.
std::string CanvasDifferences(const std::vector<Pixels16>& want, const std::vector<std::vector<bool>>& partlyBlended,
                              const std::vector<Bytes>& got, int bitDepth) {
  if (want.size() != got.size()) return std::to_string(got.size()) + " frames for " + std::to_string(want.size());
  std::string report;
  int differing = 0, total = 0;
  for (std::size_t f = 0; f < want.size(); ++f) {
    if (want[f].size() != got[f].size()) return "frame " + std::to_string(f) + " of another size";
    for (std::size_t p = 0; p < want[f].size() / 4; ++p, ++total) {
      const std::uint16_t* w = want[f].data() + 4 * p;
      const std::uint8_t* g = got[f].data() + 4 * p;
      int w8[4];
      for (int c = 0; c < 4; ++c) w8[c] = bitDepth == 16 ? w[c] >> 8 : (w[c] + 128) / 257;
      bool same = true;
      if (w8[3] == 0 || g[3] == 0) {
        same = w8[3] == g[3];
      } else if (partlyBlended[f][p]) {
        same = w8[3] != 255 || (std::abs(w8[0] - g[0]) <= 1 && std::abs(w8[1] - g[1]) <= 1 && std::abs(w8[2] - g[2]) <= 1);
      } else {
        same = w8[0] == g[0] && w8[1] == g[1] && w8[2] == g[2] && w8[3] == g[3];
      }
      if (!same && ++differing <= 3) {
        report += " frame " + std::to_string(f) + " pixel " + std::to_string(p) + ": want " + std::to_string(w8[0]) + "," +
                  std::to_string(w8[1]) + "," + std::to_string(w8[2]) + "," + std::to_string(w8[3]) + " got " +
                  std::to_string(g[0]) + "," + std::to_string(g[1]) + "," + std::to_string(g[2]) + "," +
                  std::to_string(g[3]) + ";";
      }
    }
  }
  return differing == 0 ? "" : std::to_string(differing) + " of " + std::to_string(total) + " pixels differ:" + report;
}

int PartlyBlendedPixels(const std::vector<std::vector<bool>>& partlyBlended) {
  int count = 0;
  for (const std::vector<bool>& frame : partlyBlended) count += static_cast<int>(std::count(frame.begin(), frame.end(), true));
  return count;
}

TEST(PillowComposition, AgreesWithTheRecipeComposition) {
  const std::string why = PillowUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempFolder folder;
  int recipesCompared = 0, partlyBlended = 0;
  for (const TAnimationRecipe& recipe : AnimationRecipes()) {
    // Pillow 9.4 fails on an interlaced frame after the first (a TypeError in its decoder); apngdis
    // checks those below.
    if (recipe.interlace == 1) continue;
    SCOPED_TRACE(recipe.name);
    const std::string path = folder.Path("animation.png");
    WriteBytes(path, MakeAnimation(recipe));
    const TPillowFrames pillow = ComposeWithPillow(path);
    ASSERT_TRUE(pillow.ok) << pillow.error;
    EXPECT_EQ(pillow.width, recipe.width);
    EXPECT_EQ(pillow.height, recipe.height);
    EXPECT_EQ(pillow.defaultLeftOut, !recipe.defaultIsFirstFrame);
    std::vector<std::vector<bool>> blended;
    const std::vector<Pixels16> want = ComposeRecipe(recipe, &blended);
    EXPECT_EQ(CanvasDifferences(want, blended, pillow.frames, recipe.bitDepth), "");
    ++recipesCompared;
    partlyBlended += PartlyBlendedPixels(blended);
  }
  EXPECT_GE(recipesCompared, 4);
  EXPECT_GT(partlyBlended, 0);  // the loose comparison was needed somewhere, and only there
}

// apngdis writes each composed frame as an 8-bit RGBA file, PREFIX1.png on (PREFIX0.png: the image
// left out of the animation).
TEST(ApngdisComposition, AgreesWithTheRecipeComposition) {
  const char kApngdis[] = "/usr/bin/apngdis";
  if (access(kApngdis, X_OK) != 0) GTEST_SKIP() << "no " << kApngdis << " (Debian package apngdis)";
  int partlyBlended = 0;
  for (const TAnimationRecipe& recipe : AnimationRecipes()) {
    SCOPED_TRACE(recipe.name);
    TempFolder folder;
    WriteBytes(folder.Path("animation.png"), MakeAnimation(recipe));
    const ProcessResult run = RunProcess(kApngdis, {"animation.png", "frame"}, "", folder.Path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
    std::vector<Bytes> frames;
    for (std::size_t i = 1; i <= recipe.frames.size(); ++i) {
      const Rgba16Image frame = DecodeRgba16WithLibpng(ReadBytes(folder.Path("frame" + std::to_string(i) + ".png")));
      ASSERT_TRUE(frame.ok) << frame.error;
      Bytes rgba8;
      for (std::uint16_t sample : frame.samples) rgba8.push_back(static_cast<std::uint8_t>(sample >> 8));
      frames.push_back(std::move(rgba8));
    }
    std::vector<std::vector<bool>> blended;
    const std::vector<Pixels16> want = ComposeRecipe(recipe, &blended);
    EXPECT_EQ(CanvasDifferences(want, blended, frames, recipe.bitDepth), "");
    partlyBlended += PartlyBlendedPixels(blended);
  }
  EXPECT_GT(partlyBlended, 0);
}

// Canvases for Pillow's writer: each one the one before with a rectangle changed, so that Pillow
// writes sub-frames; grey (red = green = blue) for LA, which Pillow's conversion keeps exactly.
std::vector<TPillowFrame> CanvasesForPillow(std::uint32_t width, std::uint32_t height, bool grey) {
  TAnimationRecipe rgba;
  rgba.colorType = grey ? 4 : 6;
  struct Change {
    std::uint32_t x, y, w, h;
    int disposal;
  };
  // Not "background" then "previous": Pillow 9.4's writer then takes the canvas before the second
  // for the first frame undisposed, and its own reader shows the wrong pixels too.
  const Change kChanges[] = {{0, 0, width, height, 0}, {1, 1, 3, 2, 2}, {3, 2, 2, 2, 1}, {0, 3, 2, 1, 0}};
  std::vector<TPillowFrame> frames;
  Bytes canvas(std::size_t{width} * height * 4, 0);
  int seed = 0;
  for (const Change& change : kChanges) {
    const std::vector<std::uint16_t> samples = HidingSamples(rgba, change.w, change.h, seed++, true);
    const std::size_t channels = grey ? 2 : 4;
    for (std::uint32_t y = 0; y < change.h; ++y) {
      for (std::uint32_t x = 0; x < change.w; ++x) {
        const std::uint16_t* s = samples.data() + (std::size_t{y} * change.w + x) * channels;
        std::uint8_t* to = canvas.data() + ((std::size_t{y} + change.y) * width + x + change.x) * 4;
        for (int c = 0; c < 3; ++c) to[c] = static_cast<std::uint8_t>(grey ? s[0] : s[c]);
        to[3] = static_cast<std::uint8_t>(s[channels - 1]);
      }
    }
    frames.push_back({100 + seed, change.disposal, 0, canvas});
  }
  return frames;
}

TEST(PillowWrittenAnimation, ReadByTheFrameReader) {
  const std::string why = PillowUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const char* mode : {"RGBA", "LA"}) {
    SCOPED_TRACE(mode);
    TempFolder folder;
    const std::uint32_t width = 6, height = 5;
    const std::vector<TPillowFrame> canvases = CanvasesForPillow(width, height, std::string(mode) == "LA");
    std::string error;
    ASSERT_TRUE(WriteWithPillow(folder.Path("pillow.png"), width, height, mode, canvases, error)) << error;
    const TApngFile file = ReadApngFramesWithLibpng(ReadBytes(folder.Path("pillow.png")));
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(file.colorType, std::string(mode) == "LA" ? 4 : 6);
    ASSERT_EQ(file.frames.size(), canvases.size());
    int subFrames = 0;
    for (std::size_t i = 0; i < file.frames.size(); ++i) {
      const TFrameControl& control = file.frames[i].control;
      subFrames += control.width < width || control.height < height;
      EXPECT_EQ(control.disposeOp, i == 0 ? 0 : canvases[i].disposal) << "frame " << i;
      EXPECT_EQ(file.frames[i].libpngComplaint, "");
    }
    EXPECT_GT(subFrames, 0);
    std::vector<Bytes> want;
    for (const TPillowFrame& canvas : canvases) want.push_back(canvas.rgba);
    std::vector<std::vector<bool>> blended;
    const std::vector<Pixels16> got = ComposeRead(file, &blended);
    EXPECT_EQ(PartlyBlendedPixels(blended), 0);  // every frame blends by source
    EXPECT_EQ(CanvasDifferences(got, blended, want, 8), "");
    // Pillow reads its own file as written.
    const TPillowFrames pillow = ComposeWithPillow(folder.Path("pillow.png"));
    ASSERT_TRUE(pillow.ok) << pillow.error;
    EXPECT_EQ(CanvasDifferences(got, blended, pillow.frames, 8), "");
  }
}

// The recipe blackened by hand: colours under fully transparent samples and transparent palette
// entries made 0.
TAnimationRecipe Blackened(TAnimationRecipe recipe) {
  const std::size_t channels = static_cast<std::size_t>(ChannelsOf(recipe.colorType));
  const bool hasAlpha = recipe.colorType == 4 || recipe.colorType == 6;
  auto blacken = [&](std::vector<std::uint16_t>& samples) {
    for (std::size_t i = 0; hasAlpha && i < samples.size(); i += channels) {
      if (samples[i + channels - 1] == 0) std::fill(samples.begin() + i, samples.begin() + i + channels - 1, 0);
    }
  };
  for (TRecipeFrame& frame : recipe.frames) blacken(frame.samples);
  blacken(recipe.hiddenDefault);
  for (std::size_t entry = 0; entry < recipe.paletteAlpha.size(); ++entry) {
    if (recipe.paletteAlpha[entry] == 0) std::fill(recipe.palette.begin() + 3 * entry, recipe.palette.begin() + 3 * entry + 3, 0);
  }
  return recipe;
}

// One opaque pixel changed, in the last frame that has one (its index into changedFrame): a colour
// sample one off, or another opaque palette entry.
TAnimationRecipe WithOneVisibleChange(TAnimationRecipe recipe, std::size_t& changedFrame) {
  const std::size_t channels = static_cast<std::size_t>(ChannelsOf(recipe.colorType));
  for (changedFrame = recipe.frames.size(); changedFrame-- > 0;) {
    std::vector<std::uint16_t>& samples = recipe.frames[changedFrame].samples;
    for (std::size_t i = 0; i < samples.size(); i += channels) {
      if (recipe.colorType == 3) {
        if (recipe.paletteAlpha[samples[i]] != 255) continue;
        samples[i] = samples[i] == 1 ? 2 : 1;  // entries 1 and 2 are opaque, of other colours
      } else {
        if (samples[i + channels - 1] != (1u << recipe.bitDepth) - 1) continue;
        samples[i] ^= 1;
      }
      return recipe;
    }
  }
  ADD_FAILURE() << recipe.name << ": no opaque pixel";
  return recipe;
}

TEST(AnimationComparison, AcceptsBlackeningByHandAndNothingElse) {
  for (const TAnimationRecipe& recipe : AnimationRecipes()) {
    SCOPED_TRACE(recipe.name);
    const TApngFile before = ReadApngFramesWithLibpng(MakeAnimation(recipe));
    const TApngFile blackened = ReadApngFramesWithLibpng(MakeAnimation(Blackened(recipe)));
    std::size_t changedFrame = 0;
    const TApngFile changed = ReadApngFramesWithLibpng(MakeAnimation(WithOneVisibleChange(Blackened(recipe), changedFrame)));
    EXPECT_EQ(FrameBlackeningFaults(before, blackened), "");
    EXPECT_EQ(ComposedFaults(before, blackened), "");
    // Hidden colours left in place show frame by frame, not on the canvas.
    EXPECT_NE(FrameBlackeningFaults(before, before), "");
    EXPECT_EQ(ComposedFaults(before, before), "");
    EXPECT_EQ(FrameBlackeningFaults(before, changed).rfind("1 fault: frame " + std::to_string(changedFrame) + " ", 0), 0u);
    EXPECT_NE(ComposedFaults(before, changed), "");
  }
}

}  // namespace
