// --strip and the option word strip: the metadata chunks go, every other chunk and every pixel stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/LibpngRgba16.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

// 3 x 2 RGBA, one pixel fully transparent, with a gamma, text, time, pHYs and a private chunk.
Bytes InputFile() {
  Bytes raw = {0, 10, 20, 30, 255, 200, 100, 50, 0, 1, 2, 3, 128,
               0, 90, 80, 70, 255, 60, 50, 40, 255, 30, 20, 10, 255};
  return PngBuilder()
      .Signature()
      .Ihdr(3, 2, 8, 6)
      .Chunk("gAMA", {0, 0, 0xB1, 0x8F})
      .Chunk("tEXt", {'A', 'u', 't', 'h', 'o', 'r', 0, 'm', 'e'})
      .Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})
      .Chunk("prVt", {7})
      .Idat(Zlib(raw))
      .Chunk("tIME", {0x07, 0xEA, 12, 14, 10, 0, 0})
      .Iend()
      .Bytes();
}

std::vector<std::string> ChunkTypes(const Bytes& file) {
  std::vector<std::string> types;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (types.empty() || types.back() != chunk.type) types.push_back(chunk.type);  // IDAT runs as one
  }
  return types;
}

// Each form with and without the option: with it only IHDR, gAMA and the image data remain, and the
// pixels are those the same form writes without it.
TEST(StripOption, BothFormsDropTheMetadataChunksAndKeepThePixels) {
  TempFolder folder;
  WriteTextFile(folder.Path("in.png"), [] {
    const Bytes bytes = InputFile();
    return std::string(bytes.begin(), bytes.end());
  }());
  struct Case {
    const char* name;
    std::vector<std::string> plain, stripped;
  };
  const Case kCases[] = {
      {"--strip", {"--force", "-o", "out.png", "in.png"}, {"--strip", "-o", "out.png", "in.png"}},
      {"--strip --no-exact -O0", {"--no-exact", "-O0", "-o", "out.png", "in.png"},
       {"--strip", "--no-exact", "-O0", "-o", "out.png", "in.png"}},
      {"word strip", {"in.png|5|9|out.png|"}, {"in.png|5|9|out.png|strip|"}},
      {"words exact,strip", {"in.png|5|9|out.png|exact|"}, {"in.png|5|9|out.png|exact,strip|"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes outputs[2];
    for (int i = 0; i < 2; ++i) {
      const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, i == 0 ? c.plain : c.stripped, "", folder.Path());
      ASSERT_EQ(run.exitStatus, 0) << run.standardError;
      EXPECT_EQ(run.standardError, "");
      outputs[i] = ReadFile(folder.Path("out.png"));
      std::filesystem::remove(folder.Path("out.png"));
    }
    EXPECT_EQ(ChunkTypes(outputs[0]),
              (std::vector<std::string>{"IHDR", "gAMA", "tEXt", "pHYs", "prVt", "IDAT", "tIME", "IEND"}));
    EXPECT_EQ(ChunkTypes(outputs[1]), (std::vector<std::string>{"IHDR", "gAMA", "IDAT", "IEND"}));
    const Rgba16Image want = DecodeRgba16WithLibpng(outputs[0]);
    const Rgba16Image got = DecodeRgba16WithLibpng(outputs[1]);
    ASSERT_TRUE(want.ok && got.ok) << want.error << got.error;
    EXPECT_EQ(got.samples, want.samples);
  }
}

}  // namespace

// --strip as oxipng users type it: safe (the default), all that can go, or a list of types; a type
// whose loss would change the image is refused before anything is read.
TEST(StripOption, TakesSafeAllOrAListOfTypes) {
  TempFolder folder;
  const Bytes input = InputFile();
  WriteTextFile(folder.Path("in.png"), std::string(input.begin(), input.end()));
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> types;  // those of the output, IDAT runs as one
  };
  const Case kCases[] = {
      {{"--strip"}, {"IHDR", "gAMA", "IDAT", "IEND"}},
      {{"--strip", "safe"}, {"IHDR", "gAMA", "IDAT", "IEND"}},
      {{"--strip", "all"}, {"IHDR", "IDAT", "IEND"}},
      {{"--strip", "tEXt,prVt"}, {"IHDR", "gAMA", "pHYs", "IDAT", "tIME", "IEND"}},
      {{"--strip=tIME"}, {"IHDR", "gAMA", "tEXt", "pHYs", "prVt", "IDAT", "IEND"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--force", "--out", "out.png", "in.png"});
    const ProcessResult result = RunProcess(PNGBLACK_TOOL_PATH, arguments, "", folder.Path());
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(ChunkTypes(ReadFile(folder.Path("out.png"))), c.types);
  }
  for (const char* refused : {"IDAT", "tRNS", "fdAT", "tEXt,x"}) {
    SCOPED_TRACE(refused);
    const ProcessResult result =
        RunProcess(PNGBLACK_TOOL_PATH, {std::string("--strip=") + refused, "in.png"}, "", folder.Path());
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.standardError.find("--strip"), std::string::npos) << result.standardError;
    EXPECT_EQ(ReadFile(folder.Path("in.png")), input);
  }
}
