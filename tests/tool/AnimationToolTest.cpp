// The built tool on animations, its outputs read by the tests' own libpng frame reader and by Pillow:
// every frame blackened and nothing visible changed, hostile files refused and left alone, and the
// one-argument form touching frames only when asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ApngComparison.h"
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

// The string is built from iterators, not from a C string, so zero bytes in the file are kept.
void WriteFile(const std::string& path, const Bytes& bytes) { WriteTextFile(path, std::string(bytes.begin(), bytes.end())); }

Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Only a count of 1 takes the singular: "1 frame", but "0 frames" and "4 frames".
std::string Counted(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the report line must say was blackened, counted on the input by hand: pixels fully
// transparent over a colour in every frame and in an image left out of the animation, or for a
// palette its transparent entries of a colour.
std::string BlackenedText(const TAnimationRecipe& recipe, const TApngFile& input, const Rgba16Image& still) {
  std::size_t count = 0;
  // A palette image is counted by its entries, once for the file and not once per frame, since the
  // frames of an animated PNG share one palette.
  if (recipe.colorType == 3) {
    // The bound is the number of alpha values, so palette entries beyond them are not counted. The
    // palette must hold three bytes for each alpha value.
    for (std::size_t entry = 0; entry < recipe.paletteAlpha.size(); ++entry) {
      const std::uint8_t* rgb = recipe.palette.data() + 3 * entry;
      // The condition adds 0 or 1. An entry with alpha 0 and colour (0, 0, 0) does not count, as
      // there is nothing to blacken.
      count += recipe.paletteAlpha[entry] == 0 && (rgb[0] | rgb[1] | rgb[2]) != 0;
    }
    return Counted(count, "transparent palette entry", "transparent palette entries") + " blackened in " +
           Counted(input.frames.size(), "frame", "frames");
  }
  // Counts the pixels of one image, four samples each, that have alpha 0 and a colour other than
  // black: (200, 0, 0, 0) counts, (0, 0, 0, 0) and (200, 0, 0, 1) do not.
  auto hidden = [](const std::vector<std::uint16_t>& rgba) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) n += rgba[i + 3] == 0 && (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
    return n;
  };
  for (const TApngFrame& frame : input.frames) count += hidden(frame.rgba.samples);
  // An image that is also the first frame was already counted in the loop; adding it here again
  // would count its pixels twice.
  if (!input.defaultIsFirstFrame) count += hidden(still.samples);
  return Counted(count, "transparent pixel", "transparent pixels") + " blackened in " +
         Counted(input.frames.size(), "frame", "frames");
}

// The image a still-image reader shows: every visible pixel as before, every fully transparent one
// black. "" when so, else the first differing pixel.
std::string StillImageFaults(const Bytes& input, const Bytes& output) {
  // Both files go through the same decoder into 16-bit RGBA, so they can be compared even when the
  // tool stored the output in another colour type or depth.
  const Rgba16Image before = DecodeRgba16WithLibpng(input);
  const Rgba16Image after = DecodeRgba16WithLibpng(output);
  if (!before.ok || !after.ok) return "unreadable: " + before.error + after.error;
  if (before.width != after.width || before.height != after.height) return "another size";
  for (std::size_t i = 0; i < before.samples.size(); i += 4) {
    for (std::size_t c = 0; c < 4; ++c) {
      // Alpha 0 before means that all four samples must be 0 after, so a pixel that became visible
      // fails too. A pixel with any other alpha must match exactly, alpha included.
      const std::uint16_t want = before.samples[i + 3] == 0 ? 0 : before.samples[i + c];
      // Pixels are numbered row by row from 0: a fault at i = 12 and c = 1 reads "pixel 3 sample
      // 1".
      if (after.samples[i + c] != want) return "pixel " + std::to_string(i / 4) + " sample " + std::to_string(c);
    }
  }
  return "";
}

// Pillow's composed canvases: every pixel visible before is the same after, every transparent one
// stays transparent. "" when so.
std::string PillowFaults(const TPillowFrames& before, const TPillowFrames& after) {
  if (!before.ok || !after.ok) return "Pillow failed: " + before.error + after.error;
  // Equal frame counts are settled here, before the loop indexes both lists with the same f.
  if (before.width != after.width || before.height != after.height || before.frames.size() != after.frames.size() ||
      before.defaultLeftOut != after.defaultLeftOut) {
    return "another canvas or frame count";
  }
  for (std::size_t f = 0; f < before.frames.size(); ++f) {
    const Bytes& was = before.frames[f];
    const Bytes& is = after.frames[f];
    if (was.size() != is.size()) return "frame " + std::to_string(f) + " of another size";
    for (std::size_t i = 0; i < was.size(); i += 4) {
      // Where alpha was 0 only the alpha is compared, so the colour under it may change; elsewhere
      // all four bytes must agree.
      const bool same = was[i + 3] == 0 ? is[i + 3] == 0
                                        : was[i] == is[i] && was[i + 1] == is[i + 1] && was[i + 2] == is[i + 2] &&
                                              was[i + 3] == is[i + 3];
      if (!same) return "frame " + std::to_string(f) + " pixel " + std::to_string(i / 4);
    }
  }
  return "";
}

// One way to call the tool, with limits on the recipes it is tried on. name only labels failures;
// options come before the path on the command line.
struct OptionSet {
  const char* name;
  std::vector<std::string> options;
  bool isJson = false;
  std::size_t recipes = 0;  // how many of the recipes, from the first (RGBA 8 and 16); 0: all
  bool losesLowBytes = false;  // 16-bit recipes are left out: their frames compare by all 16 bits
};

// The test runs each of these on each recipe that its limits let through. The sets with a recipe
// count of 2 rely on the RGBA 8 and 16 recipes standing first in AnimationRecipes.
const OptionSet kOptionSets[] = {
    {"default level", {}},
    {"--reduce", {"--reduce"}},
    {"--strip all", {"--strip", "all"}},
    {"--json", {"--json"}, true},
    {"-o4", {"-o4"}, false, 2},
    {"-O3 --reduce", {"-O3", "--reduce"}, false, 2},
    {"--no-exact", {"--no-exact"}, false, 0, true},
};

// Each recipe is decoded once as the reference, then every option set that applies runs on a new
// copy of it. The output is compared with the reference by frame, by composed canvas, as a still
// image and, where possible, through Pillow.
TEST(AnimationTool, BlackensEveryFrameAndChangesNothingVisible) {
  const std::string pillowMissing = PillowUnavailable();
  int pillowChecked = 0;
  const std::vector<TAnimationRecipe> recipes = AnimationRecipes();
  for (std::size_t r = 0; r < recipes.size(); ++r) {
    const TAnimationRecipe& recipe = recipes[r];
    const Bytes input = MakeAnimation(recipe);
    const TApngFile before = ReadApngFramesWithLibpng(input);
    ASSERT_TRUE(before.ok) << recipe.name << ": " << before.error;
    // Worked out from the input alone before the tool runs, so the tool's report is checked
    // against an independent count.
    const std::string blackened = BlackenedText(recipe, before, DecodeRgba16WithLibpng(input));
    // Pillow 9.4 fails on an interlaced frame after the first.
    const bool usesPillow = pillowMissing.empty() && recipe.interlace == 0;
    TempFolder folder;
    TPillowFrames pillowBefore;
    // The reference for Pillow is composed from a file of its own, because animation.png is
    // overwritten in every round.
    if (usesPillow) {
      WriteFile(folder.Path("input.png"), input);
      pillowBefore = ComposeWithPillow(folder.Path("input.png"));
      ASSERT_TRUE(pillowBefore.ok) << pillowBefore.error;
    }
    for (const OptionSet& set : kOptionSets) {
      // Recipes are numbered from 0, so a limit of 2 lets r = 0 and r = 1 through, and a limit of
      // 0 lets all through.
      if ((set.recipes != 0 && r >= set.recipes) || (set.losesLowBytes && recipe.bitDepth == 16)) continue;
      SCOPED_TRACE(recipe.name + ", " + set.name);
      const std::string path = folder.Path("animation.png");
      // The tool replaces the file it is given. Without a new copy, the next option set would
      // start from frames already blackened and its report would not match the count taken from
      // the input.
      WriteFile(path, input);
      std::vector<std::string> arguments = set.options;
      arguments.push_back(path);
      const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, arguments);
      ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
      // This holds for the JSON report too, which must contain the same sentence as the plain one.
      EXPECT_TRUE(Contains(run.standardOutput, blackened)) << run.standardOutput;
      if (set.isJson) {
        EXPECT_TRUE(Contains(run.standardOutput, "\"status\":\"written\"")) << run.standardOutput;
        // The comma after the number keeps a count of 4 from being satisfied by 40.
        EXPECT_TRUE(Contains(run.standardOutput, ",\"frames\":" + std::to_string(before.frames.size()) + ","))
            << run.standardOutput;
      }
      const Bytes output = ReadFile(path);
      const TApngFile after = ReadApngFramesWithLibpng(output);
      ASSERT_TRUE(after.ok) << after.error;
      // The number of plays is compared separately because it shows in no frame's pixels.
      EXPECT_EQ(after.numPlays, before.numPlays);
      EXPECT_EQ(FrameBlackeningFaults(before, after), "");
      EXPECT_EQ(ComposedFaults(before, after), "");
      EXPECT_EQ(StillImageFaults(input, output), "");
      if (usesPillow) {
        EXPECT_EQ(PillowFaults(pillowBefore, ComposeWithPillow(path)), "");
        ++pillowChecked;
      }
    }
  }
  // Placed after the loop so that the libpng checks have run by now; without Pillow the test then
  // shows as skipped, with the reason, instead of as passed.
  if (!pillowMissing.empty()) GTEST_SKIP() << "the frames were checked, Pillow's composition not: " << pillowMissing;
  // Guards the Pillow half: if changed recipes or option sets left fewer than 20 comparisons, the
  // test would fail instead of passing on little evidence.
  EXPECT_GE(pillowChecked, 20);
}

// --reduce, alone and on the re-framed copy: one form for every frame, chosen by hand for each
// sprite animation; every frame and every composed canvas shows what it did, by libpng and Pillow.
TEST(AnimationTool, ReduceTakesOneFormForEveryFrameAlsoWhenReframed) {
  struct Expected {
    int colorType, bitDepth;  // -1: no alpha, the file is left as it is
    int reframedColorType, reframedBitDepth;
  };
  // In the order of SpriteRecipes; exact samples keep 2-bit palettes at 2 bits. The re-framed
  // frames store unchanged pixels fully transparent: an opaque animation then needs its alpha.
  const Expected kForms[] = {
      {3, 8, 3, 8},    // rgba8 over a background: 120 noise colours, the sprite's and transparent black
      {3, 2, 3, 2},    // rgba8 on a transparent canvas: three sprite colours and transparent black
      {2, 16, 6, 16},  // rgba16 over a background: opaque, the noise needs 16 bits
      {4, 16, 4, 16},  // grey+alpha 16, a partly transparent pixel: nothing smaller holds it
      {3, 2, 3, 2},    // palette 8 of three entries
      {-1, 0, -1, 0},  // palette 4 without transparency
      {-1, 0, -1, 0},  // rgb8
      {-1, 0, -1, 0},  // grey 2 bits
  };
  const std::vector<TAnimationRecipe> recipes = SpriteRecipes();
  ASSERT_EQ(recipes.size(), std::size(kForms));
  const std::string pillowMissing = PillowUnavailable();
  for (std::size_t r = 0; r < recipes.size(); ++r) {
    const TAnimationRecipe& recipe = recipes[r];
    const Bytes input = MakeAnimation(recipe);
    const TApngFile before = ReadApngFramesWithLibpng(input);
    ASSERT_TRUE(before.ok) << before.error;
    TempFolder folder;
    WriteFile(folder.Path("input.png"), input);
    TPillowFrames pillowBefore;
    if (pillowMissing.empty()) pillowBefore = ComposeWithPillow(folder.Path("input.png"));
    for (const bool reframes : {false, true}) {
      SCOPED_TRACE(recipe.name + (reframes ? ", --reframe --reduce" : ", --reduce"));
      const std::string path = folder.Path("out.png");
      std::vector<std::string> arguments = {"--reduce", "--out", path, folder.Path("input.png")};
      if (reframes) arguments.insert(arguments.begin(), "--reframe");
      const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, arguments);
      ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
      if (kForms[r].colorType < 0) {
        EXPECT_TRUE(Contains(run.standardOutput, "no alpha channel, left as it is")) << run.standardOutput;
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"input.png"});
        continue;
      }
      const Bytes output = ReadFile(path);
      const ParsedChunk header = ParseChunks(output).at(0);
      EXPECT_EQ(header.data.at(9), reframes ? kForms[r].reframedColorType : kForms[r].colorType);
      EXPECT_EQ(header.data.at(8), reframes ? kForms[r].reframedBitDepth : kForms[r].bitDepth);
      const TApngFile after = ReadApngFramesWithLibpng(output);
      ASSERT_TRUE(after.ok) << after.error;
      for (const TApngFrame& frame : after.frames) EXPECT_EQ(frame.libpngComplaint, "");
      if (!reframes) {
        EXPECT_EQ(FrameBlackeningFaults(before, after), "");
      }
      EXPECT_EQ(ComposedFaults(before, after), "");
      EXPECT_EQ(StillImageFaults(input, output), "");
      if (pillowMissing.empty()) {
        EXPECT_EQ(PillowFaults(pillowBefore, ComposeWithPillow(path)), "");
      }
    }
  }
  if (!pillowMissing.empty()) GTEST_SKIP() << "the frames were checked, Pillow's composition not: " << pillowMissing;
}

// Ties a kind of damage to the words that the tool must give as its reason.
struct HostileCase {
  EAnimationFault fault;
  const char* reason;
};

// The order must be that of HostileAnimationRecipes, since the test walks both lists with one
// index; it checks fault at each step, so a changed order stops the test.
const HostileCase kHostileCases[] = {
    {EAnimationFault::kSequenceGap, "The fcTL chunk has sequence number 2, out of order"},
    {EAnimationFault::kFdatBeforeFctl, "An fdAT chunk has no fcTL chunk before it"},
    {EAnimationFault::kFrameOutsideCanvas, "Frame 3 reaches outside the image"},
    {EAnimationFault::kFrameCountTooHigh, "The acTL chunk declares 5 frames where the file holds 4"},
    {EAnimationFault::kHugeFrameCount, "The acTL chunk declares 2147483647 frames where the file holds 4"},
};

// A refusal has three sides here: exit status 1, a report with the expected reason, and a folder
// in which nothing has changed.
TEST(AnimationTool, RefusesHostileAnimationsWithTheirReasonAndLeavesThemAsTheyAre) {
  const std::vector<TAnimationRecipe> hostile = HostileAnimationRecipes();
  ASSERT_EQ(hostile.size(), std::size(kHostileCases));
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(hostile[i].name);
    ASSERT_EQ(hostile[i].fault, kHostileCases[i].fault);
    // A new folder for each recipe, so that the list of entries below shows only what this run
    // left.
    TempFolder folder;
    const std::string path = folder.Path("hostile.png");
    const Bytes input = MakeAnimation(hostile[i]);
    WriteFile(path, input);
    const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, {path});
    EXPECT_EQ(run.exitStatus, 1);
    // The two streams are joined, so the check does not depend on which one carries the message.
    const std::string report = run.standardOutput + run.standardError;
    EXPECT_TRUE(Contains(report, std::string("EPngInvalidAnimation: ") + kHostileCases[i].reason)) << report;
    EXPECT_TRUE(Contains(report, ", left as it is")) << report;
    EXPECT_EQ(ReadFile(path), input);
    // The input must be the only entry: a temporary file or a partly written output left behind
    // would fail here.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"hostile.png"});
  }
}

// The data of every fdAT chunk, in file order.
std::vector<Bytes> FrameDataChunks(const Bytes& file) {
  // The data of an fdAT chunk starts with its 4-byte sequence number, so comparing these lists
  // covers the numbering and the cuts between chunks as well as the compressed bytes.
  std::vector<Bytes> chunks;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "fdAT") chunks.push_back(chunk.data);
  }
  return chunks;
}

// The one-argument form reads 16-bit samples exactly only when asked; the frame comparisons need them.
std::string Words(const TAnimationRecipe& recipe, const std::string& words) {
  // The comma is added only behind other words. For 16-bit recipes "" becomes "exact" and "frames"
  // becomes "frames,exact"; for other depths the words stay as they are.
  return recipe.bitDepth == 16 ? words + (words.empty() ? "exact" : ",exact") : words;
}

// 'in.png|5|9|out.png|WORDS|' run in folder.
ProcessResult RunOneArgument(const TempFolder& folder, const TAnimationRecipe& recipe, const std::string& words) {
  // The whole text is one argument, and RunProcess starts the program without a shell, so the bars
  // need no quoting.
  return RunProcess(PNGBLACK_TOOL_PATH,
                    {folder.Path("in.png") + "|5|9|" + folder.Path("out.png") + "|" + Words(recipe, words) + "|"});
}

// Checks the frames as the first test does, but here the result goes to out.png, so the input must
// also be unchanged afterwards.
TEST(AnimationTool, OneArgumentFormBlackensFramesWithTheFramesWord) {
  for (const std::string words : {"frames", "frames,reduce"}) {
    for (const TAnimationRecipe& recipe : AnimationRecipes()) {
      SCOPED_TRACE(recipe.name + ", " + words);
      TempFolder folder;
      const Bytes input = MakeAnimation(recipe);
      WriteFile(folder.Path("in.png"), input);
      const ProcessResult run = RunOneArgument(folder, recipe, words);
      ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
      if (recipe.colorType == 3) {
        // This form blackens no palette entries, animated or not.
        EXPECT_TRUE(Contains(run.standardOutput, "Not found alpha")) << run.standardOutput;
        // The run counts as a success with status 0 and yet writes no out.png, so the comparisons
        // below are skipped for palettes.
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.png"});
        continue;
      }
      const Bytes output = ReadFile(folder.Path("out.png"));
      const TApngFile before = ReadApngFramesWithLibpng(input);
      const TApngFile after = ReadApngFramesWithLibpng(output);
      ASSERT_TRUE(after.ok) << after.error;
      EXPECT_EQ(FrameBlackeningFaults(before, after), "");
      EXPECT_EQ(ComposedFaults(before, after), "");
      EXPECT_EQ(StillImageFaults(input, output), "");
      EXPECT_EQ(ReadFile(folder.Path("in.png")), input);
    }
  }
}

// The counterpart of the test above: without the word "frames", only the image in the IDAT chunks
// may change.
TEST(AnimationTool, OneArgumentFormWithoutTheFramesWordCopiesTheFrameData) {
  for (const std::string words : {"", "reduce"}) {
    for (const TAnimationRecipe& recipe : AnimationRecipes()) {
      SCOPED_TRACE(recipe.name + ", '" + words + "'");
      TempFolder folder;
      const Bytes input = MakeAnimation(recipe);
      WriteFile(folder.Path("in.png"), input);
      const ProcessResult run = RunOneArgument(folder, recipe, words);
      ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
      if (recipe.colorType == 3) {
        // This form blackens no palette entries, animated or not.
        EXPECT_TRUE(Contains(run.standardOutput, "Not found alpha")) << run.standardOutput;
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"in.png"});
        continue;
      }
      const Bytes output = ReadFile(folder.Path("out.png"));
      // Byte for byte the same, even with "reduce": the fdAT data must be carried over, not
      // compressed anew.
      EXPECT_EQ(FrameDataChunks(output), FrameDataChunks(input));
      // The image is blackened; the frames in fdAT chunks keep their hidden colours, which no one sees.
      const TApngFile before = ReadApngFramesWithLibpng(input);
      const TApngFile after = ReadApngFramesWithLibpng(output);
      ASSERT_TRUE(after.ok) << after.error;
      // The canvases are compared but FrameBlackeningFaults is not called, because the copied
      // frames still hold colours under alpha 0.
      EXPECT_EQ(ComposedFaults(before, after), "");
      EXPECT_EQ(StillImageFaults(input, output), "");
    }
  }
}

}  // namespace
