// The job for one image, run without a process: its outcome, and what it writes where.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/TempFolder.h"
#include "tool/ImageJob.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 3 x 1 RGBA: one hidden red pixel, one hidden black pixel, one opaque green one.
Bytes RgbaFile() {
  // The leading 0 is the row's filter type (none); then come three pixels of four bytes, so the
  // row is 1 + 3 * 4 = 13 bytes.
  const Bytes raw = {0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255};
  return PngBuilder().Signature().Ihdr(3, 1, 8, 6).Idat(Zlib(raw)).Iend().Bytes();
}

// Colour type 0 has no alpha channel, so there is nothing to blacken. The row is filter byte 0 and
// the samples 7 and 9.
Bytes GreyFile() {
  return PngBuilder().Signature().Ihdr(2, 1, 8, 0).Idat(Zlib({0, 7, 9})).Iend().Bytes();
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

TEST(ImageJob, FileToFileReportsSizesAndTheChangedPixels) {
  TempFolder folder;
  const Bytes input = RgbaFile();
  WriteFile(folder.Path("in.png"), input);
  TJobSettings settings;
  settings.levelNumber = 9;
  settings.filterNumber = 5;
  const TJobOutcome outcome =
      RunImageJob(settings, TJobFiles{.inputPath = folder.Path("in.png"), .outputPath = folder.Path("out.png")});
  EXPECT_EQ(outcome.status, TJobStatus::Blackened);
  // Of the two transparent pixels only the red one counts: the other is black already and needs no
  // change.
  EXPECT_EQ(outcome.blackenedPixels, 1);
  EXPECT_EQ(outcome.bytesIn, static_cast<std::int64_t>(input.size()));
  const Bytes output = ReadFile(folder.Path("out.png"));
  EXPECT_EQ(outcome.bytesOut, static_cast<std::int64_t>(output.size()));
  const OracleImage decoded = DecodeWithLibpng(output);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(Bytes(decoded.Row(0), decoded.Row(0) + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255}));
}

// Both runs must share one settings object and the same input bytes, as the outputs are compared
// byte for byte and another level or filter could change them.
TEST(ImageJob, BytesInGiveTheBytesAFileWouldGet) {
  TempFolder folder;
  const Bytes input = RgbaFile();
  WriteFile(folder.Path("in.png"), input);
  TJobSettings settings;
  settings.exactSamples = true;
  settings.levelNumber = 0;
  settings.filterNumber = 3;
  const TJobOutcome toFile =
      RunImageJob(settings, TJobFiles{.inputPath = folder.Path("in.png"), .outputPath = folder.Path("out.png")});
  Bytes inMemory;
  const TJobOutcome toMemory = RunImageJob(settings, TJobFiles{.inputBytes = &input, .outputBytes = &inMemory});
  EXPECT_EQ(inMemory, ReadFile(folder.Path("out.png")));
  EXPECT_EQ(toMemory.bytesIn, toFile.bytesIn);
  EXPECT_EQ(toMemory.bytesOut, toFile.bytesOut);
}

TEST(ImageJob, ImageWithoutAlphaWritesNothing) {
  TempFolder folder;
  WriteFile(folder.Path("in.png"), GreyFile());
  const TJobOutcome toFile =
      RunImageJob(TJobSettings{}, TJobFiles{.inputPath = folder.Path("in.png"), .outputPath = folder.Path("out.png")});
  EXPECT_EQ(toFile.status, TJobStatus::NoAlpha);
  EXPECT_EQ(toFile.bytesOut, 0);
  EXPECT_FALSE(std::filesystem::exists(folder.Path("out.png")));

  const Bytes input = GreyFile();
  // Marker bytes: a job that cleared, resized or filled the caller's buffer before it found that
  // there is no alpha would fail the comparison below.
  Bytes untouched = {1, 2, 3};
  const TJobOutcome toMemory = RunImageJob(TJobSettings{}, TJobFiles{.inputBytes = &input, .outputBytes = &untouched});
  EXPECT_EQ(toMemory.status, TJobStatus::NoAlpha);
  EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}

TEST(ImageJob, ReadingErrorsReachTheCaller) {
  Bytes damaged = RgbaFile();
  // Offset 29 is 8 bytes of signature, 4 of length, 4 of type and 13 of IHDR data. Flipping the
  // lowest bit always gives a different value, whatever the CRC byte was.
  PatchByte(damaged, 29, damaged[29], static_cast<std::uint8_t>(damaged[29] ^ 1));  // IHDR's CRC
  // The exception has to leave RunImageJob itself; an outcome with some failure status would not
  // pass. No output is named, since none is expected.
  EXPECT_THROW(static_cast<void>(RunImageJob(TJobSettings{}, TJobFiles{.inputBytes = &damaged})), EPngInvalidCRC);
}

}  // namespace
