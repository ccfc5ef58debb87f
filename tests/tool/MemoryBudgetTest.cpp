// The run's memory budget: large images wait for each other, one larger than the budget runs alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/ApngRecipes.h"
#include "tests/support/TempFolder.h"
#include "tool/BatchRun.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 16 x 16 RGBA animation: the image as its first frame, then whole frames, then 4 x 2 frames.
TAnimationRecipe Animation(int wholeFrames, int smallFrames) {
  TAnimationRecipe recipe;
  recipe.name = "estimate";
  recipe.width = recipe.height = 16;
  recipe.frames.push_back(HidingFrame(recipe, 16, 16, 0, 0, 0, 0, 1));
  for (int i = 0; i < wholeFrames; ++i) recipe.frames.push_back(HidingFrame(recipe, 16, 16, 0, 0, 0, 0, 2 + i));
  for (int i = 0; i < smallFrames; ++i) recipe.frames.push_back(HidingFrame(recipe, 4, 2, 3, 5, 0, 0, 20 + i));
  return recipe;
}

// The conventional form's settings: exact samples, frames read, one deflate thread.
TJobSettings Conventional() {
  TJobSettings job;
  job.exactSamples = true;
  job.readFrames = true;
  job.deflateThreads = 1;
  return job;
}

TImageExtent ExtentOf(const Bytes& bytes, bool readFrames = true) {
  return ImageExtentFromBytes(bytes.data(), bytes.size(), true, readFrames);
}

// The chunks after the signature, each whole (length, type, data, CRC).
std::vector<Bytes> Chunks(const Bytes& png) {
  std::vector<Bytes> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    chunks.emplace_back(png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + 12 + length));
    at += 12 + length;
  }
  return chunks;
}

Bytes Joined(const Bytes& png, const std::vector<Bytes>& chunks) {
  Bytes out(png.begin(), png.begin() + 8);
  for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

bool IsType(const Bytes& chunk, const char* type) { return std::memcmp(chunk.data() + 4, type, 4) == 0; }

// Storage by hand: a 16 x 16 RGBA 8 frame holds 16 rows of 48 colour bytes and 256 alpha bytes; a
// 4 x 2 one 2 rows of 12 and 8.
constexpr std::uint64_t kWholeFrame = 16 * 48 + 256;
constexpr std::uint64_t kSmallFrame = 2 * 12 + 8;

TEST(MemoryEstimate, FramesAfterTheImageDataCountWithTheirOwnSize) {
  const struct {
    int whole, small;
  } kCases[] = {{0, 0}, {1, 0}, {3, 0}, {0, 5}, {2, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.whole) + " whole frames, " + std::to_string(c.small) + " small ones");
    const TImageExtent extent = ExtentOf(MakeAnimation(Animation(c.whole, c.small)));
    EXPECT_EQ(extent.imageStorage, kWholeFrame);
    EXPECT_EQ(extent.frameStorage, c.whole * kWholeFrame + c.small * kSmallFrame);
    EXPECT_EQ(extent.canvasPixels, c.whole + c.small > 0 ? 256u : 0u);
  }
}

TEST(MemoryEstimate, AnAnimationsEstimateGrowsWithItsFrames) {
  for (const bool reframe : {false, true}) {
    for (const bool reduce : {false, true}) {
      SCOPED_TRACE(std::string(reframe ? "reframe " : "") + (reduce ? "reduce" : ""));
      TJobSettings job = Conventional();
      job.reframe = reframe;
      job.reduce = reduce;
      const std::uint64_t still = EstimatedJobMemory(ExtentOf(MakeAnimation(Animation(0, 0))), job);
      std::uint64_t before = still;
      for (int frames = 1; frames <= 8; frames *= 2) {
        const std::uint64_t estimate = EstimatedJobMemory(ExtentOf(MakeAnimation(Animation(frames, 0))), job);
        EXPECT_GT(estimate, before) << frames << " frames";
        // Every frame is held at least twice: by the image and by the read-back that verifies it.
        EXPECT_GE(estimate - still, 2 * frames * kWholeFrame) << frames << " frames";
        before = estimate;
      }
    }
  }
}

TEST(MemoryEstimate, ReframingAddsItsCanvasesToAnAnimationOnly) {
  TJobSettings reframing = Conventional();
  reframing.reframe = true;
  const TImageExtent animation = ExtentOf(MakeAnimation(Animation(3, 0)));
  EXPECT_GT(EstimatedJobMemory(animation, reframing), EstimatedJobMemory(animation, Conventional()));
  TImageExtent still = animation;
  still.frameStorage = still.canvasPixels = 0;
  EXPECT_EQ(EstimatedJobMemory(still, reframing), EstimatedJobMemory(still, Conventional()));
}

TEST(MemoryEstimate, FramesCountOnlyWhereTheyAreReadAndTheFileIsAnAnimation) {
  const Bytes png = MakeAnimation(Animation(3, 2));
  // The one-argument form without the word frames copies fdAT chunks as they are.
  const TImageExtent unread = ExtentOf(png, false);
  EXPECT_EQ(unread.imageStorage, kWholeFrame);
  EXPECT_EQ(unread.frameStorage, 0u);
  // acTL after the image data makes no animation.
  std::vector<Bytes> chunks = Chunks(png);
  const auto acTL = std::find_if(chunks.begin(), chunks.end(), [](const Bytes& c) { return IsType(c, "acTL"); });
  ASSERT_NE(acTL, chunks.end());
  const Bytes moved = *acTL;
  chunks.erase(acTL);
  const auto idat = std::find_if(chunks.begin(), chunks.end(), [](const Bytes& c) { return IsType(c, "IDAT"); });
  ASSERT_NE(idat, chunks.end());
  chunks.insert(idat + 1, moved);
  EXPECT_EQ(ExtentOf(Joined(png, chunks)).frameStorage, 0u);
  // Cut short inside the last frame's data: the frames before it still count.
  const TImageExtent whole = ExtentOf(png);
  const Bytes cut(png.begin(), png.end() - 20);
  EXPECT_EQ(ExtentOf(cut).frameStorage, whole.frameStorage);
  // Not a PNG.
  const TImageExtent none = ExtentOf(Bytes(png.begin() + 1, png.end()));
  EXPECT_EQ(none.imageStorage + none.frameStorage + none.canvasPixels, 0u);
}

TEST(MemoryEstimate, AFileGivesWhatItsBytesGive) {
  TempFolder folder;
  for (const Bytes& png : {MakeAnimation(Animation(0, 0)), MakeAnimation(Animation(2, 3))}) {
    const std::string path = folder.Path("a.png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    const TImageExtent fromFile = FileImageExtent(path, true, true), fromBytes = ExtentOf(png);
    EXPECT_EQ(fromFile.imageStorage, fromBytes.imageStorage);
    EXPECT_EQ(fromFile.frameStorage, fromBytes.frameStorage);
    EXPECT_EQ(fromFile.canvasPixels, fromBytes.canvasPixels);
  }
  const TImageExtent missing = FileImageExtent(folder.Path("none.png"), true, true);
  EXPECT_EQ(missing.imageStorage + missing.frameStorage, 0u);
}

TEST(MemoryEstimate, ClaimsBeyondTheCanvasOrTheNumbersSaturateRatherThanWrap) {
  // An fcTL claiming 2^32 - 1 square pixels counts as the canvas, the size a reader accepts at most.
  const Bytes png = MakeAnimation(Animation(1, 0));
  std::vector<Bytes> chunks = Chunks(png);
  int fcTLs = 0;
  for (Bytes& chunk : chunks) {
    if (!IsType(chunk, "fcTL") || fcTLs++ == 0) continue;
    std::memset(chunk.data() + 8 + 4, 0xFF, 8);  // width and height; the CRC is not read
  }
  EXPECT_EQ(ExtentOf(Joined(png, chunks)).frameStorage, kWholeFrame);
  // acTL announcing 2^31 - 1 frames with few there: only the fcTL chunks there count.
  TAnimationRecipe huge = Animation(2, 0);
  huge.fault = EAnimationFault::kHugeFrameCount;
  EXPECT_EQ(ExtentOf(MakeAnimation(huge)).frameStorage, 2 * kWholeFrame);
  // Sums and products stop at the largest number.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  TJobSettings job = Conventional();
  job.reframe = job.reduce = true;
  EXPECT_EQ(EstimatedJobMemory({kMax / 3, kMax / 3, kMax / 3}, job), kMax);
  EXPECT_EQ(EstimatedJobMemory({1, kMax / 2, 0}, job), kMax);
}

TEST(MemoryBudget, AnImageThatDoesNotFitWaitsForTheOthersToFinish) {
  TMemoryBudget budget(10);
  budget.Acquire(6);
  std::atomic<bool> isReleased{false};
  std::atomic<bool> sawRelease{false};
  std::thread second([&] {
    budget.Acquire(6);
    sawRelease = isReleased.load();
    budget.Release(6);
  });
  // Time for the second image to reach its wait; were it let through, it would see no release yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  isReleased = true;
  budget.Release(6);
  second.join();
  EXPECT_TRUE(sawRelease);
}

TEST(MemoryBudget, ImagesThatFitRunTogetherAndOneTooLargeRunsAlone) {
  auto budget = std::make_shared<TMemoryBudget>(10);
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Detached: should an acquisition wait for ever, the test fails instead of hanging.
  std::thread([budget, done] {
    budget->Acquire(4);
    budget->Acquire(6);  // fits beside the first
    budget->Release(4);
    budget->Release(6);
    budget->Acquire(25);  // alone it runs, however large
    budget->Release(25);
    done->set_value();
  }).detach();
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A file is looked at through its first block and read where it goes on: frames whose chunks lie
// past that block, or across its end, count as they do from the bytes.
TEST(MemoryEstimate, AFileCountsFramesPastItsFirstBlock) {
  TempFolder folder;
  const Bytes png = MakeAnimation(Animation(2, 3));
  const TImageExtent unpadded = ExtentOf(png);
  ASSERT_GT(unpadded.frameStorage, 0u);
  std::vector<Bytes> chunks = Chunks(png);
  const auto idat = std::find_if(chunks.begin(), chunks.end(), [](const Bytes& c) { return IsType(c, "IDAT"); });
  ASSERT_NE(idat, chunks.end());
  const std::size_t idatIndex = static_cast<std::size_t>(idat - chunks.begin());
  std::size_t afterImageData = 8;
  for (std::size_t i = 0; i <= idatIndex; ++i) afterImageData += chunks[i].size();
  // The chunk after the filler starts on each byte from 48 before the end of the first 4 KiB to 8
  // after it, so that its length, type and fcTL fields come before, across and after that end; and
  // once far past it.
  constexpr std::size_t kBlock = 4096;
  ASSERT_LT(afterImageData + 12, kBlock - 48);
  std::vector<std::size_t> paddings;
  for (std::size_t start = kBlock - 48; start <= kBlock + 8; ++start) paddings.push_back(start - afterImageData - 12);
  paddings.push_back(20000);
  for (const std::size_t padding : paddings) {
    // A private chunk after the image data; its CRC is not looked at here.
    Bytes filler = {static_cast<std::uint8_t>(padding >> 24), static_cast<std::uint8_t>(padding >> 16),
                    static_cast<std::uint8_t>(padding >> 8), static_cast<std::uint8_t>(padding), 'p', 'r', 'V', 't'};
    filler.resize(filler.size() + padding + 4, 0);
    std::vector<Bytes> padded = chunks;
    padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(idatIndex + 1), filler);
    const Bytes bytes = Joined(png, padded);
    const std::string path = folder.Path("padded.png");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const TImageExtent fromFile = FileImageExtent(path, true, true);
    EXPECT_EQ(fromFile.imageStorage, unpadded.imageStorage) << padding;
    EXPECT_EQ(fromFile.frameStorage, unpadded.frameStorage) << padding;
    EXPECT_EQ(fromFile.canvasPixels, unpadded.canvasPixels) << padding;
  }
}

}  // namespace
