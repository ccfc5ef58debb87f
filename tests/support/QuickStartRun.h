// The quick-start example run on a small RGBA image made here, its printout and files checked by hand-worked values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

// command: the program (or env and its settings, then the program); the three paths are appended.
inline void ExpectQuickStartWorks(const std::vector<std::string>& command) {
  ASSERT_FALSE(command.empty());
  TempFolder folder;
  // 2 x 2 RGBA, rows unfiltered: opaque (10, 20, 30), transparent (200, 100, 50), half (0, 128, 255)
  // at alpha 128, opaque (7, 7, 7).
  const std::vector<std::uint8_t> rows = {0, 10, 20, 30, 255, 200, 100, 50, 0,
                                          0, 0,  128, 255, 128, 7,  7,  7,   255};
  const std::vector<std::uint8_t> input = PngBuilder().Signature().Ihdr(2, 2, 8, 6).Idat(Zlib(rows)).Iend().Bytes();
  WriteTextFile(folder.Path("in.png"), std::string(input.begin(), input.end()));

  std::vector<std::string> arguments(command.begin() + 1, command.end());
  for (const char* name : {"in.png", "out.png", "drawing.png"}) arguments.push_back(folder.Path(name));
  const ProcessResult run = RunProcess(command[0], arguments);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "2 x 2, transparency: partial\npixel (0, 0): red 10 green 20 blue 30\n");

  // Saved with Paeth (filter byte 4) on both rows; the pixels as they were.
  const std::string saved = ReadTextFile(folder.Path("out.png"));
  const std::vector<std::uint8_t> savedBytes(saved.begin(), saved.end());
  const OracleImage out = DecodeWithLibpng(savedBytes);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.colorType, 6);
  EXPECT_EQ(out.samples, (std::vector<std::uint8_t>{10, 20, 30, 255, 200, 100, 50, 0, 0, 128, 255, 128, 7, 7, 7, 255}));
  std::vector<std::uint8_t> zlibStream;
  for (const ParsedChunk& chunk : ParseChunks(savedBytes)) {
    if (chunk.type == "IDAT") zlibStream.insert(zlibStream.end(), chunk.data.begin(), chunk.data.end());
  }
  const std::vector<std::uint8_t> filtered = Unzlib(zlibStream);
  ASSERT_EQ(filtered.size(), rows.size());
  EXPECT_EQ(filtered[0], 4);
  EXPECT_EQ(filtered[9], 4);

  // Blended over white: (sample alpha + 255 (255 - alpha) + 255) / 256 per channel.
  const std::string drawn = ReadTextFile(folder.Path("drawing.png"));
  const OracleImage drawing = DecodeWithLibpng(std::vector<std::uint8_t>(drawn.begin(), drawn.end()));
  ASSERT_TRUE(drawing.ok) << drawing.error;
  ASSERT_EQ(drawing.width, 2u);
  ASSERT_EQ(drawing.height, 2u);
  ASSERT_GE(drawing.channels, 3);
  const std::uint8_t want[4][3] = {{10, 20, 30}, {255, 255, 255}, {127, 191, 255}, {7, 7, 7}};
  for (int pixel = 0; pixel < 4; ++pixel) {
    SCOPED_TRACE(pixel);
    const std::uint8_t* got = drawing.samples.data() + pixel * drawing.channels;
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 3), std::vector<std::uint8_t>(want[pixel], want[pixel] + 3));
  }
}
