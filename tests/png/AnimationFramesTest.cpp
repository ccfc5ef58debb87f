// Animations read with their frames and written again, checked against the tests' own APNG writer
// and libpng frame reader: every recipe under every writer setting, the memory limit, hostile files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/Animation.h"
#include "png/OptimizationLevels.h"
#include "png/PngImage.h"
#include "png/chunks/ChunkacTL.h"
#include "png/chunks/ChunkfcTL.h"
#include "tests/support/ApngOracle.h"
#include "tests/support/ApngRecipes.h"
#include "tests/support/ApngWriter.h"
#include "tests/support/LibpngRgba16.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/ResidentMemory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixels16 = std::vector<std::uint16_t>;

// The memory stream lives only for this call. Options such as ExactSamples, ReadFrames and
// MaxImageBytes must be set on the image beforehand, as they govern how the file is read.
void Read(TPNGObject& image, const Bytes& file) {
  TMemoryStream stream(file);
  image.ReadPng(stream);
}

Bytes Written(TPNGObject& image) {
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

// Without exact samples a 16-bit image keeps only the high byte of each sample and writes 0 below.
Pixels16 AsKept(Pixels16 rgba, bool keepsLowBytes) {
  if (!keepsLowBytes) {
    // Clears the low byte: 0x12AB becomes 0x1200.
    for (std::uint16_t& sample : rgba) sample &= 0xFF00;
  }
  return rgba;
}

// Compares the program's own chunk with the values the tests' reader found. The checks are
// non-fatal, so one run lists every field that differs.
void ExpectSameControl(const TChunkfcTL& got, const TFrameControl& want) {
  EXPECT_EQ(got.Width, want.width);
  EXPECT_EQ(got.Height, want.height);
  EXPECT_EQ(got.XOffset, want.xOffset);
  EXPECT_EQ(got.YOffset, want.yOffset);
  EXPECT_EQ(got.DelayNumerator, want.delayNum);
  EXPECT_EQ(got.DelayDenominator, want.delayDen);
  EXPECT_EQ(got.DisposeOp, want.disposeOp);
  EXPECT_EQ(got.BlendOp, want.blendOp);
}

// The same comparison between two results of the tests' reader, used for the file before and after
// writing.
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

// Each run of image data chunks (the IDAT run, each frame's fdAT run) carries chunkLimit bytes of
// its stream in every chunk but a shorter, non-empty last one; an fdAT's first 4 bytes are its number.
void ExpectFraming(const Bytes& file, std::uint32_t chunkLimit) {
  std::string runType;
  std::vector<std::size_t> run;
  // Checks the finished run and empties it. With a limit of 7, a stream of 17 bytes must come as
  // 7, 7 and 3. An empty run passes, so calling this between other chunks does no harm.
  auto check = [&] {
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (i + 1 < run.size()) {
        EXPECT_EQ(run[i], chunkLimit) << runType << " " << i << " of " << run.size();
      } else {
        EXPECT_GT(run[i], 0u) << runType;
        EXPECT_LE(run[i], chunkLimit) << runType;
      }
    }
    run.clear();
  };
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    const bool isData = chunk.type == "IDAT" || chunk.type == "fdAT";
    // The check comes before runType changes, so that failures name the run that just ended. The
    // fcTL chunk between two frames ends a run too, which keeps their fdAT chunks from being
    // counted as one stream.
    if (!isData || chunk.type != runType) check();
    runType = isData ? chunk.type : "";
    if (chunk.type == "IDAT") run.push_back(chunk.data.size());
    // The 4 bytes of the sequence number are not part of the stream, so the chunk itself may be 4
    // bytes longer than the limit.
    if (chunk.type == "fdAT") run.push_back(chunk.data.size() - 4);
  }
  // Covers a run that no other chunk follows.
  check();
}

// A named change to the writer's options. It is applied after reading, so it affects only how the
// image is encoded.
struct WriterSetting {
  const char* name;
  std::function<void(TPNGObject&)> apply;
};

const std::vector<WriterSetting>& WriterSettings() {
  static const std::vector<WriterSetting> settings = {
      {"filter None, level 0",
       [](TPNGObject& image) {
         image.RowFilters = TRowFilters{rfNone};
         // At level 0 deflate stores the data without compressing it.
         image.DeflateLevel = 0;
       }},
      {"filter Paeth, level 9",
       [](TPNGObject& image) {
         image.RowFilters = TRowFilters{rfPaeth};
         image.DeflateLevel = 9;
       }},
      {"Adam7 toggled, adaptive over every filter",
       [](TPNGObject& image) {
         // The toggle starts from the mode the file was read with, so interlaced recipes are
         // written plain and plain ones interlaced.
         image.InterlaceMode = image.InterlaceMode == 0 ? 1 : 0;
         // The five low bits of 0x1F select PNG's five row filters.
         image.RowFilters = TRowFilters::FromBits(0x1F);
         image.AdaptiveFilter = true;
       }},
      {"the trials of optimization level 2",
       [](TPNGObject& image) { image.EncodingTrials = OptimizationTrials(2, {}, {}); }},
      {"7-byte chunks, Adam7 toggled",
       [](TPNGObject& image) {
         image.IdatChunkLimit = 7;
         image.InterlaceMode = image.InterlaceMode == 0 ? 1 : 0;
       }},
      {"3-byte chunks, two deflate threads",
       [](TPNGObject& image) {
         image.IdatChunkLimit = 3;
         image.DeflateThreads = 2;
       }},
  };
  return settings;
}

// Each recipe is read with frames, written under each setting and read again by the tests'
// libpng-based reader. That reader's view of the input is the reference at both stages, so an
// error common to the program's own reader and writer cannot hide.
TEST(AnimationFrames, EveryRecipeReadsAndWritesBackItsFramesUnderEveryWriterSetting) {
  for (const TAnimationRecipe& recipe : AnimationRecipes()) {
    const Bytes input = MakeAnimation(recipe);
    const TApngFile before = ReadApngFramesWithLibpng(input);
    ASSERT_TRUE(before.ok) << recipe.name << ": " << before.error;
    const Rgba16Image stillBefore = DecodeRgba16WithLibpng(input);
    ASSERT_TRUE(stillBefore.ok) << stillBefore.error;
    for (const bool exact : {false, true}) {
      // Low bytes can be lost only in 16-bit files read without exact samples; in all other
      // combinations the samples must match in full.
      const bool keepsLowBytes = exact || recipe.bitDepth != 16;
      for (const WriterSetting& setting : WriterSettings()) {
        SCOPED_TRACE(recipe.name + (exact ? ", exact, " : ", ") + setting.name);
        TPNGObject image;
        image.ExactSamples = exact;
        image.ReadFrames = true;
        Read(image, input);

        const std::vector<TFrame> frames = AnimationFrames(image);
        // Fatal, because the loop below indexes both lists with the same number.
        ASSERT_EQ(frames.size(), before.frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
          SCOPED_TRACE("frame " + std::to_string(i));
          EXPECT_EQ(frames[i].IsImage, before.frames[i].isDefaultImage);
          ASSERT_NE(frames[i].Control, nullptr);
          ASSERT_NE(frames[i].Planes, nullptr);
          ExpectSameControl(*frames[i].Control, before.frames[i].control);
          // The planes have the size of the frame's own rectangle, not of the whole canvas.
          EXPECT_EQ(frames[i].Planes->Width, before.frames[i].control.width);
          EXPECT_EQ(frames[i].Planes->Height, before.frames[i].control.height);
        }
        const TChunkacTL* control = image.ChunkList.FirstOfClass<TChunkacTL>();
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->FrameCount, before.numFrames);
        EXPECT_EQ(control->PlayCount, before.numPlays);

        setting.apply(image);
        // Taken after the setting was applied, since some settings toggle it.
        const std::uint8_t interlace = image.InterlaceMode;
        const Bytes output = Written(image);
        const TApngFile after = ReadApngFramesWithLibpng(output);  // sequence numbers checked here
        ASSERT_TRUE(after.ok) << after.error;
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
        EXPECT_EQ(after.colorType, before.colorType);
        // Without exact samples a 2-bit image is held and written with 4 bits. Other depths, and 2
        // bits in exact mode, come back unchanged.
        EXPECT_EQ(after.bitDepth, recipe.bitDepth == 2 && !exact ? 4 : recipe.bitDepth);
        EXPECT_EQ(after.interlace, interlace);
        EXPECT_EQ(after.numFrames, before.numFrames);
        EXPECT_EQ(after.numPlays, before.numPlays);
        EXPECT_EQ(after.defaultIsFirstFrame, before.defaultIsFirstFrame);
        ASSERT_EQ(after.frames.size(), before.frames.size());
        for (std::size_t i = 0; i < after.frames.size(); ++i) {
          SCOPED_TRACE("written frame " + std::to_string(i));
          ExpectSameControl(after.frames[i].control, before.frames[i].control);
          // Pixels that match are not enough: libpng must have had nothing to complain about in
          // the frame's data.
          EXPECT_EQ(after.frames[i].libpngComplaint, "");
          // The expected samples are reduced in the same way as the image's storage, so the
          // comparison stays exact in both modes.
          EXPECT_EQ(after.frames[i].rgba.samples, AsKept(before.frames[i].rgba.samples, keepsLowBytes));
        }
        // The image a still-image reader shows, in or out of the animation.
        const Rgba16Image stillAfter = DecodeRgba16WithLibpng(output);
        ASSERT_TRUE(stillAfter.ok) << stillAfter.error;
        EXPECT_EQ(stillAfter.samples, AsKept(stillBefore.samples, keepsLowBytes));
        ExpectFraming(output, image.IdatChunkLimit);
      }
    }
  }
}

// Guards the check in ExpectFraming, which would also pass if every stream fitted into a single
// chunk.
TEST(AnimationFrames, SmallChunksSplitEveryFrameOverManyChunks) {
  // The framing check above only bites where a frame's stream outgrows a chunk.
  int framesInPieces = 0;
  for (const TAnimationRecipe& recipe : AnimationRecipes()) {
    TPNGObject image;
    image.ReadFrames = true;
    Read(image, MakeAnimation(recipe));
    image.IdatChunkLimit = 3;
    const TApngFile written = ReadApngFramesWithLibpng(Written(image));
    ASSERT_TRUE(written.ok) << recipe.name << ": " << written.error;
    for (const TApngFrame& frame : written.frames) {
      // At least three chunks per frame means at least one full chunk in the middle, besides the
      // first and the last.
      EXPECT_GT(frame.dataChunks, 2) << recipe.name;
      // Adds 1 for a frame held in fdAT chunks and 0 for one that is the default image.
      framesInPieces += !frame.isDefaultImage;
    }
  }
  // Makes sure that the recipes really supplied enough fdAT frames for the test to mean something.
  EXPECT_GE(framesInPieces, 10);
}

// Storage the frames take: the image's, and each frame's in fdAT chunks, as ImageStorageBytes counts.
std::uint64_t FramesStorage(const TApngFile& file, bool exact) {
  const auto colorType = static_cast<std::uint8_t>(file.colorType);
  const auto bitDepth = static_cast<std::uint8_t>(file.bitDepth);
  // Counts the default image once, whether or not it is also a frame.
  std::uint64_t bytes = ImageStorageBytes(file.width, file.height, colorType, bitDepth, exact);
  for (const TApngFrame& frame : file.frames) {
    // A frame that is the default image is already in the sum, so adding it here would count it
    // twice.
    if (!frame.isDefaultImage) {
      bytes += ImageStorageBytes(frame.control.width, frame.control.height, colorType, bitDepth, exact);
    }
  }
  return bytes;
}

// Returns an empty string when the file is read without error. The message is stored only if an
// error was raised and the caller passed somewhere to put it.
std::string ErrorClassOfReading(TPNGObject& image, const Bytes& file, std::string* message = nullptr) {
  try {
    Read(image, file);
  } catch (const Exception& error) {
    if (message != nullptr) *message = error.Message();
    return error.ClassName();
  }
  return "";
}

// Finds the limit's exact edge: the computed need is accepted and one byte less is refused. The
// sum of all frames has to count, not the largest frame alone.
TEST(AnimationFrames, EveryFrameCountsAgainstTheImageLimit) {
  for (const TAnimationRecipe& recipe : AnimationRecipes()) {
    const Bytes input = MakeAnimation(recipe);
    const TApngFile file = ReadApngFramesWithLibpng(input);
    ASSERT_TRUE(file.ok) << file.error;
    for (const bool exact : {false, true}) {
      SCOPED_TRACE(recipe.name + (exact ? ", exact" : ""));
      const std::uint64_t needed = FramesStorage(file, exact);
      TPNGObject roomy;
      roomy.ExactSamples = exact;
      roomy.ReadFrames = true;
      roomy.MaxImageBytes = needed;
      EXPECT_EQ(ErrorClassOfReading(roomy, input), "");
      TPNGObject tight;
      tight.ExactSamples = exact;
      tight.ReadFrames = true;
      tight.MaxImageBytes = needed - 1;
      EXPECT_EQ(ErrorClassOfReading(tight, input), "EPngImageTooLarge");
      // Without frames only the image counts.
      TPNGObject still;
      still.ExactSamples = exact;
      // This is less than the need of any file with fdAT frames, so reading succeeds only if those
      // frames take no part in the count.
      still.MaxImageBytes = ImageStorageBytes(file.width, file.height, static_cast<std::uint8_t>(file.colorType),
                                              static_cast<std::uint8_t>(file.bitDepth), exact);
      EXPECT_EQ(ErrorClassOfReading(still, input), "");
    }
  }
}

// Pairs a fault with the text its error must contain. The table follows the order of
// HostileAnimationRecipes, and the test asserts this for each index.
struct HostileCase {
  EAnimationFault fault;
  const char* reason;
};

const HostileCase kHostileCases[] = {
    {EAnimationFault::kSequenceGap, "The fcTL chunk has sequence number 2, out of order"},
    {EAnimationFault::kFdatBeforeFctl, "An fdAT chunk has no fcTL chunk before it"},
    {EAnimationFault::kFrameOutsideCanvas, "Frame 3 reaches outside the image"},
    {EAnimationFault::kFrameCountTooHigh, "The acTL chunk declares 5 frames where the file holds 4"},
    {EAnimationFault::kHugeFrameCount, "The acTL chunk declares 2147483647 frames where the file holds 4"},
};

TEST(AnimationFrames, HostileAnimationsAreRefusedWithTheirReasonAndReadAsStillImagesWithoutFrames) {
  const std::vector<TAnimationRecipe> hostile = HostileAnimationRecipes();
  // The sizes must agree before the loop uses one index for both lists.
  ASSERT_EQ(hostile.size(), std::size(kHostileCases));
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(hostile[i].name);
    ASSERT_EQ(hostile[i].fault, kHostileCases[i].fault);
    const Bytes input = MakeAnimation(hostile[i]);
    for (const bool exact : {false, true}) {
      TPNGObject image;
      image.ExactSamples = exact;
      image.ReadFrames = true;
      std::string message;
      EXPECT_EQ(ErrorClassOfReading(image, input, &message), "EPngInvalidAnimation");
      // The reason is searched for within the message, so the text around it may change without
      // breaking the test.
      EXPECT_NE(message.find(kHostileCases[i].reason), std::string::npos) << message;

      // With a limit too small for all the frames either fault may be found first, but one is.
      TPNGObject limited;
      limited.ExactSamples = exact;
      limited.ReadFrames = true;
      // Room for the still image and nothing more, so the limit is reached as soon as a further
      // frame needs storage.
      limited.MaxImageBytes = ImageStorageBytes(hostile[i].width, hostile[i].height, hostile[i].colorType,
                                                hostile[i].bitDepth, exact);
      const std::string limitedError = ErrorClassOfReading(limited, input);
      EXPECT_TRUE(limitedError == "EPngInvalidAnimation" || limitedError == "EPngImageTooLarge") << limitedError;

      // Without frames the animation's chunks are plain chunks and the image is the still one.
      TPNGObject plain;
      plain.ExactSamples = exact;
      // The same bytes that were refused above must be accepted when ReadFrames keeps its default.
      ASSERT_EQ(ErrorClassOfReading(plain, input), "");
      // The two checks belong together: no frames are built, yet the animation's chunks remain in
      // the image.
      EXPECT_TRUE(AnimationFrames(plain).empty());
      EXPECT_TRUE(HasAnimationChunks(plain));
      const Rgba16Image stillBefore = DecodeRgba16WithLibpng(input);
      const Rgba16Image stillAfter = DecodeRgba16WithLibpng(Written(plain));
      ASSERT_TRUE(stillBefore.ok && stillAfter.ok) << stillBefore.error << stillAfter.error;
      // The samples are compared without AsKept in both modes, so a hostile recipe must not depend
      // on low bytes that are dropped without exact samples.
      EXPECT_EQ(stillAfter.samples, stillBefore.samples);
    }
  }
}

// Kilobytes of address space the process has mapped now; -1 when it cannot be told.
long MappedKilobytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  long pages = -1;
  // Covers an unreadable first field, so that it too ends as -1.
  if (std::fscanf(statm, "%ld", &pages) != 1) pages = -1;
  std::fclose(statm);
  // The file counts in pages: with 4096-byte pages, each one adds 4 kilobytes.
  return pages < 0 ? -1 : pages * (sysconf(_SC_PAGESIZE) / 1024);
}

// The declared count is checked in two ways: a cap on address space catches memory that is merely
// reserved, and the growth of the resident size catches memory that is really used.
TEST(AnimationFrames, ADeclaredCountOfTwoBillionFramesCostsOnlyWhatTheFileHolds) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory changes mapped and resident sizes";
  TAnimationRecipe recipe;
  for (const TAnimationRecipe& candidate : HostileAnimationRecipes()) {
    if (candidate.fault == EAnimationFault::kHugeFrameCount) recipe = candidate;
  }
  // If no candidate matched, recipe would still be the default one and the test would measure a
  // harmless file.
  ASSERT_EQ(recipe.fault, EAnimationFault::kHugeFrameCount);
  const Bytes input = MakeAnimation(recipe);
  // In kilobytes, so 256 MiB. Even one byte for each of the 2147483647 declared frames would take
  // almost 2 GiB.
  constexpr long kRoomKb = 256 * 1024;
  // A child process is used because the lowered limit would otherwise stay in force for the tests
  // that follow.
  const ChildMemory child = MeasureInChild([&] {
    // Reserving room for the declared frames fails here even where no page of it is touched.
    const long mappedKb = MappedKilobytes();
    if (mappedKb < 0) return false;
    // The limit counts everything already mapped, so the allowance is added to the present size.
    // setrlimit takes bytes, hence the factor of 1024.
    const rlimit room{static_cast<rlim_t>(mappedKb + kRoomKb) * 1024, static_cast<rlim_t>(mappedKb + kRoomKb) * 1024};
    if (setrlimit(RLIMIT_AS, &room) != 0) return false;
    TPNGObject image;
    image.ReadFrames = true;
    try {
      Read(image, input);
    } catch (const EPngInvalidAnimation&) {
      return true;
    }
    // Reached when the file was read without an error, which is a failure for this recipe.
    return false;
  });
  // False also stands for a child that could not read its size or set the limit, so a failed setup
  // does not pass unnoticed.
  EXPECT_TRUE(child.isDone);
  // A negative growth could slip under the upper bound below, so it is ruled out first.
  EXPECT_GE(child.peakGrowthKb, 0);
  EXPECT_LT(child.peakGrowthKb, 16 * 1024);
}

}  // namespace
