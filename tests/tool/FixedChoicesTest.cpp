// An explicit --filter or --level holds in every trial of -O1 and above.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngWriter.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 37, kHeight = 23;

Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

// RGBA with smooth and noisy parts, so that the filters and levels differ in what they give.
Bytes MixedFile() {
  LibpngFixture fixture;
  fixture.width = kWidth;
  fixture.height = kHeight;
  fixture.colorType = 6;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint16_t noise = static_cast<std::uint16_t>((x * 73 + y * 151 + x * y * 17) % 256);
      fixture.samples.insert(fixture.samples.end(),
                             {static_cast<std::uint16_t>(x * 6), static_cast<std::uint16_t>(y < 12 ? y * 9 : noise),
                              static_cast<std::uint16_t>(x < 20 ? 128 : noise),
                              static_cast<std::uint16_t>((x + 2 * y) % 5 == 0 ? 0 : 255)});
    }
  }
  return EncodeWithLibpng(fixture);
}

// The image data: every IDAT chunk's payload, in order.
Bytes ZlibStreamOf(const Bytes& file) {
  Bytes stream;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  }
  return stream;
}

// The filter type byte of each row of a non-interlaced 8-bit RGBA image.
std::vector<int> RowFilterTypes(const Bytes& file) {
  const Bytes rows = Unzlib(ZlibStreamOf(file));
  const std::size_t rowBytes = 1 + kWidth * 4;
  std::vector<int> types;
  EXPECT_EQ(rows.size(), rowBytes * kHeight);
  for (std::size_t at = 0; at < rows.size(); at += rowBytes) types.push_back(rows[at]);
  return types;
}

class FixedChoices : public testing::Test {
 protected:
  void SetUp() override {
    input_ = MixedFile();
    WriteTextFile(folder_.Path("in.png"), std::string(input_.begin(), input_.end()));
  }
  Bytes Write(std::vector<std::string> options) {
    fs::remove(folder_.Path("out.png"));
    options.insert(options.end(), {"--force", "-o", "out.png", "in.png"});
    const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, options, "", folder_.Path());
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    const Bytes output = ReadFile(folder_.Path("out.png"));
    const OracleImage decoded = DecodeWithLibpng(output);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.colorType, 6);
    return output;
  }

  TempFolder folder_;
  Bytes input_;
};

TEST_F(FixedChoices, EveryRowCarriesTheNamedFilterAtEveryLevel) {
  const char* const kFilters[] = {"none", "sub", "up", "average", "paeth"};
  for (int level = 1; level <= 4; ++level) {
    for (int type = 0; type < 5; ++type) {
      SCOPED_TRACE(testing::Message() << "-O" << level << " --filter " << kFilters[type]);
      const Bytes output = Write({"-O" + std::to_string(level), "--filter", kFilters[type]});
      EXPECT_EQ(RowFilterTypes(output), std::vector<int>(kHeight, type));
    }
  }
}

// zlib writes its level class into the stream header's top two bits (FLEVEL): 0 for levels 0 and 1,
// 1 for 2 to 5, 2 for 6, 3 for 7 to 9. -O1 and -O2 keep zlib's default and filtered strategies, which
// leave that class as the level sets it.
TEST_F(FixedChoices, TheNamedLevelIsTheZlibStreamsLevel) {
  struct Case {
    std::vector<std::string> options;
    int levelClass;
    int filterType;  // -1: any
  };
  const Case kCases[] = {
      {{"-O1", "-l", "1"}, 0, -1},
      {{"-O1", "-l", "4"}, 1, -1},
      {{"-O2", "-l", "6"}, 2, -1},
      {{"-O2", "-l", "1"}, 0, -1},
      {{"-O2", "-l", "9"}, 3, -1},
      {{"-O2", "-l", "2", "-f", "up"}, 1, 2},
      {{"-O1", "-l", "8", "-f", "1"}, 3, 0},
  };
  for (const Case& c : kCases) {
    std::string name;
    for (const std::string& option : c.options) name += option + " ";
    SCOPED_TRACE(name);
    const Bytes output = Write(c.options);
    const Bytes stream = ZlibStreamOf(output);
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0], 0x78);  // deflate, 32 KiB window
    EXPECT_EQ(stream[1] >> 6, c.levelClass);
    if (c.filterType >= 0) {
      EXPECT_EQ(RowFilterTypes(output), std::vector<int>(kHeight, c.filterType));
    }
  }
}

}  // namespace
