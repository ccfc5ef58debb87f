// The pngblack program end to end: banner, silent runs, error reports, exit status and the output file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The version comes from the project's one version number.
const std::string kBannerLines =
    "pngblack " PNGBLACK_VERSION " - blackens fully transparent pixels of a PNG image. "
    "Usage: pngblack \"input.png|filter 1-5|level 0-9|output.png|\"\n\n";

// An RGBA image of width x height, every row unfiltered, compressed at the given level.
Bytes RgbaFile(std::uint32_t width, std::uint32_t height, int level = 6) {
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x) {
      raw.insert(raw.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3), 200,
                             static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : 255)});
    }
  }
  return PngBuilder().Signature().Ihdr(width, height, 8, 6).Idat(Zlib(raw, level)).Iend().Bytes();
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

// The image data of a written file, inflated: filter-type bytes and rows.
Bytes InflatedImageData(const Bytes& file) {
  Bytes compressed;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  }
  return Unzlib(compressed);
}

// "IHDR gAMA IEND": the chunk types but IDAT, in order.
std::string ChunkTypesBesidesImageData(const Bytes& file) {
  std::string types;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type != "IDAT") types += (types.empty() ? "" : " ") + chunk.type;
  }
  return types;
}

ProcessResult RunTool(const std::vector<std::string>& arguments, const std::string& stdinText = "") {
  return RunProcess(PNGBLACK_TOOL_PATH, arguments, stdinText);
}

// The two-line report and the empty line after it.
void ExpectReport(const ProcessResult& result, const std::string& className, const std::string& message) {
  EXPECT_EQ(result.exitStatus, 1);
  const std::string& report = result.standardError;
  const std::string head = "Exception " + className + " in module pngblack at 0x";
  ASSERT_EQ(report.compare(0, head.size(), head), 0) << report;
  const std::size_t lineEnd = report.find(".\n", head.size());
  ASSERT_NE(lineEnd, std::string::npos) << report;
  const std::string address = report.substr(head.size(), lineEnd - head.size());
  EXPECT_FALSE(address.empty());
  EXPECT_EQ(address.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << address;
  EXPECT_EQ(report.substr(lineEnd + 2), message + "\n\n");
}

class Tool : public testing::Test {
 protected:
  TempFolder folder_;
  std::string input_ = folder_.Path("in.png");
  std::string output_ = folder_.Path("out.png");
};

TEST_F(Tool, BannerAloneWithoutArgument) {
  const ProcessResult result = RunTool({});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, kBannerLines);
  EXPECT_EQ(result.standardError, "");
}

TEST_F(Tool, RunsThatEndSilently) {
  WriteFile(input_, RgbaFile(4, 3));
  const std::string missing = folder_.Path("missing.png");
  const std::vector<std::string> kArguments = {
      input_ + "|2|9|" + output_,          // no final bar: the output path stays empty
      input_ + "|",                        // input only
      missing + "|2|9|" + output_ + "|",   // input does not exist
      folder_.Path() + "|2|9|" + output_ + "|",  // input is a folder
      "|2|9|" + output_ + "|",             // empty input path
  };
  for (const std::string& argument : kArguments) {
    SCOPED_TRACE(argument);
    const ProcessResult result = RunTool({argument});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, kBannerLines);
    EXPECT_EQ(result.standardError, "");
    EXPECT_FALSE(Exists(output_));
  }
}

TEST_F(Tool, ConversionErrorNamesTheLevelFieldFirst) {
  WriteFile(input_, RgbaFile(4, 3));
  struct Case {
    std::string argument, message;
  };
  const Case kCases[] = {
      {input_ + "|||" + output_ + "|", "'' is not a valid integer value."},
      {input_ + "|x|y|" + output_ + "|", "'y' is not a valid integer value."},
      {input_ + "|x|5|" + output_ + "|", "'x' is not a valid integer value."},
      {input_ + "|2| 9 |" + output_ + "|", "' 9 ' is not a valid integer value."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    const ProcessResult result = RunTool({c.argument});
    EXPECT_EQ(result.standardOutput, kBannerLines);
    ExpectReport(result, "EConvertError", c.message);
    EXPECT_FALSE(Exists(output_));
  }
}

TEST_F(Tool, DamagedInputReportsTheCrcErrorAndWritesNothing) {
  Bytes file = RgbaFile(4, 3);
  file[29] ^= 0x01;  // first byte of the header's CRC
  WriteFile(input_, file);
  const ProcessResult result = RunTool({input_ + "|2|9|" + output_ + "|"});
  ExpectReport(result, "EPngInvalidCRC",
               "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data "
               "(crc error).");
  EXPECT_FALSE(Exists(output_));
}

TEST_F(Tool, OutputInAMissingFolderReportsTheCreateError) {
  WriteFile(input_, RgbaFile(4, 3));
  const std::string target = folder_.Path("no-such-folder/out.png");
  const ProcessResult result = RunTool({input_ + "|2|9|" + target + "|"});
  ExpectReport(result, "EFCreateError", "Cannot create file \"" + target + "\". No such file or directory.");
}

TEST_F(Tool, FailedWriteLeavesTheExistingOutputUntouched) {
  WriteFile(input_, RgbaFile(64, 64, 0));  // about 16 KB stored
  WriteTextFile(output_, "old content");
  // The shell ignores SIGXFSZ for the tool, so exceeding the file-size limit is a failed write.
  const std::string script = "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$1\"";
  const ProcessResult result =
      RunProcess("/bin/sh", {"-c", script, PNGBLACK_TOOL_PATH, input_ + "|1|0|" + output_ + "|"});
  ExpectReport(result, "EWriteError", "Stream write error.");
  EXPECT_EQ(ReadTextFile(output_), "old content");
  EXPECT_EQ(folder_.Entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

TEST_F(Tool, OnlyTheLastArgumentBeforeAnEmptyOneCounts) {
  WriteFile(input_, RgbaFile(4, 3));
  const std::string first = folder_.Path("first.png");
  const std::string second = folder_.Path("second.png");
  ProcessResult result = RunTool({input_ + "|1|1|" + first + "|", input_ + "|2|2|" + second + "|"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(Exists(first));
  EXPECT_TRUE(Exists(second));
  std::filesystem::remove(second);
  result = RunTool({input_ + "|1|1|" + first + "|", "", input_ + "|2|2|" + second + "|"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(Exists(first));
  EXPECT_FALSE(Exists(second));
}

TEST_F(Tool, ImagesWithoutAlphaAreAnsweredAndNotWritten) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Bytes palette = {0, 0, 0, 255, 255, 255};
  const Case kCases[] = {
      {"grey", PngBuilder().Signature().Ihdr(2, 1, 8, 0).Idat(Zlib({0, 10, 20})).Iend().Bytes()},
      {"rgb", PngBuilder().Signature().Ihdr(1, 2, 8, 2).Idat(Zlib({0, 1, 2, 3, 0, 4, 5, 6})).Iend().Bytes()},
      {"palette", PngBuilder().Signature().Ihdr(3, 1, 8, 3).Chunk("PLTE", palette).Idat(Zlib({0, 0, 1, 0})).Iend().Bytes()},
      {"grey made transparent by tRNS",
       PngBuilder().Signature().Ihdr(1, 3, 8, 0).Chunk("tRNS", {0, 10}).Idat(Zlib({0, 10, 0, 20, 0, 30})).Iend().Bytes()},
  };
  for (const Case& c : kCases) {
    WriteFile(input_, c.file);
    for (const std::string stdinText : {"", "a line\nanother line\n"}) {
      SCOPED_TRACE(std::string(c.name) + (stdinText.empty() ? ", input ended" : ", a line typed"));
      const ProcessResult result = RunTool({input_ + "|2|9|" + output_ + "|"}, stdinText);
      EXPECT_EQ(result.exitStatus, 0);
      EXPECT_EQ(result.standardOutput, kBannerLines + "Not found alpha\n");
      EXPECT_EQ(result.standardError, "");
      EXPECT_FALSE(Exists(output_));
    }
  }
}

TEST_F(Tool, NotFoundAlphaIsShownBeforeTheWaitForALine) {
  // Through a pipe, as a wrapper script sees it: the line must arrive while the tool is waiting.
  WriteFile(input_, PngBuilder().Signature().Ihdr(2, 1, 8, 0).Idat(Zlib({0, 10, 20})).Iend().Bytes());
  const ProcessResult result =
      RunProcessAnswering(PNGBLACK_TOOL_PATH, {input_ + "|2|9|" + output_ + "|"}, "Not found alpha\n", "\n");
  EXPECT_TRUE(result.promptSeen);
  EXPECT_EQ(result.standardOutput, kBannerLines + "Not found alpha\n");
  EXPECT_EQ(result.exitStatus, 0);
}

// Without options the output is what it always was: 16-bit samples keep their high byte, colours
// go through the gamma tables and back, cHRM is dropped. With "exact" the file's samples and chunks
// stay. Gamma 1.0 maps 1, 128, 254, 255 to 21, 186, 255, 255 and back to 1, 128, 255, 255.
TEST_F(Tool, DefaultOutputIsUnchangedAndExactKeepsTheSamples) {
  const Bytes chromaticities = {0, 0, 122, 38, 0, 0, 128, 132, 0, 0, 250, 0, 0, 0, 128, 232,
                                0, 0, 117, 48, 0, 0, 234, 96, 0, 0, 58, 152, 0, 0, 23, 112};
  struct Case {
    const char* name;
    Bytes file;
    std::string defaultChunks, exactChunks;
    Bytes defaultRows, exactRows;
  };
  const Case kCases[] = {
      {"RGBA 16, 2 x 2",
       PngBuilder()
           .Signature()
           .Ihdr(2, 2, 16, 6)
           .Idat(Zlib({0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x00, 0xFF,
                       0, 0xAA, 0xAA, 0xBB, 0xBB, 0xCC, 0xCC, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x80, 0x01}))
           .Iend()
           .Bytes(),
       "IHDR IEND", "IHDR IEND",
       // Alpha 0x00FF counts as transparent by its high byte.
       {0, 0x12, 0, 0x56, 0, 0x9A, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x03, 0, 0x05, 0, 0x80, 0},
       // Only alpha 0x0000 is transparent, and its colour goes to 0 in both bytes.
       {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x00, 0xFF,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x80, 0x01}},
      {"RGBA 8, cHRM, gAMA 1.0, 3 x 1",
       PngBuilder()
           .Signature()
           .Ihdr(3, 1, 8, 6)
           .Chunk("cHRM", chromaticities)
           .Chunk("gAMA", {0x00, 0x01, 0x86, 0xA0})
           .Idat(Zlib({0, 1, 128, 254, 200, 255, 254, 1, 0, 128, 1, 255, 255}))
           .Iend()
           .Bytes(),
       "IHDR gAMA IEND", "IHDR cHRM gAMA IEND", {0, 1, 128, 255, 200, 0, 0, 0, 0, 128, 1, 255, 255},
       {0, 1, 128, 254, 200, 0, 0, 0, 0, 128, 1, 255, 255}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(input_, c.file);
    for (const char* options : {"", "exact|"}) {
      SCOPED_TRACE(options);
      const bool isExact = options[0] != '\0';
      const ProcessResult result = RunTool({input_ + "|1|0|" + output_ + "|" + options});
      ASSERT_EQ(result.exitStatus, 0) << result.standardError;
      const Bytes written = ReadBytes(output_);
      EXPECT_EQ(ChunkTypesBesidesImageData(written), isExact ? c.exactChunks : c.defaultChunks);
      EXPECT_EQ(InflatedImageData(written), isExact ? c.exactRows : c.defaultRows);
    }
  }
}

TEST_F(Tool, UnknownOptionIsNamedAndTheRunGoesOnWithoutIt) {
  WriteFile(input_, RgbaFile(5, 4));
  const std::string plain = folder_.Path("plain.png");
  ASSERT_EQ(RunTool({input_ + "|5|9|" + plain + "|"}).exitStatus, 0);
  const ProcessResult result = RunTool({input_ + "|5|9|" + output_ + "|fast|"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, kBannerLines);
  EXPECT_EQ(result.standardError, "pngblack: option \"fast\" not understood, ignored; known options: exact, threads=N\n");
  EXPECT_EQ(ReadBytes(output_), ReadBytes(plain));
}

TEST_F(Tool, FieldsAfterTheOptionsAreIgnored) {
  // 16-bit: exact mode shows in the low bytes.
  WriteFile(input_, PngBuilder().Signature().Ihdr(1, 1, 16, 4).Idat(Zlib({0, 0x12, 0x34, 0xFF, 0xFE})).Iend().Bytes());
  const std::string exact = folder_.Path("exact.png");
  ASSERT_EQ(RunTool({input_ + "|1|9|" + exact + "|exact|"}).exitStatus, 0);
  EXPECT_EQ(InflatedImageData(ReadBytes(exact)), (Bytes{0, 0x12, 0x34, 0xFF, 0xFE}));
  const ProcessResult result = RunTool({input_ + "|1|9|" + output_ + "|exact|fast|x|y|z|"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(ReadBytes(output_), ReadBytes(exact));
}

TEST_F(Tool, ThreadsOptionWritesAnotherStreamOfTheSameRows) {
  // About 2.4 MiB of filtered rows: more than one segment for the deflate threads.
  WriteFile(input_, RgbaFile(1024, 600));
  const std::string single = folder_.Path("single.png");
  ASSERT_EQ(RunTool({input_ + "|5|6|" + single + "|"}).exitStatus, 0);
  const ProcessResult result = RunTool({input_ + "|5|6|" + output_ + "|threads=2|"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardError, "");
  EXPECT_NE(ReadBytes(output_), ReadBytes(single));
  EXPECT_EQ(ChunkTypesBesidesImageData(ReadBytes(output_)), "IHDR IEND");
  // The zlib stream inflates (its Adler-32 checked) to the very rows of the single stream.
  EXPECT_EQ(InflatedImageData(ReadBytes(output_)), InflatedImageData(ReadBytes(single)));
}

TEST_F(Tool, TransparentPixelsComeOutBlack) {
  // 2 x 2 RGBA: alpha 0 with colour (200, 100, 50), its neighbour with alpha 1 keeps its colour.
  const Bytes raw = {0, 200, 100, 50, 0, 200, 100, 50, 1, 0, 7, 8, 9, 255, 200, 100, 50, 0};
  WriteFile(input_, PngBuilder().Signature().Ihdr(2, 2, 8, 6).Idat(Zlib(raw)).Iend().Bytes());
  const ProcessResult result = RunTool({input_ + "|1|0|" + output_ + "|"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string file = ReadTextFile(output_);
  Bytes written;
  for (const ParsedChunk& chunk : ParseChunks(Bytes(file.begin(), file.end()))) {
    if (chunk.type == "IDAT") written.insert(written.end(), chunk.data.begin(), chunk.data.end());
  }
  // Filter None was chosen, so the rows come back as they are stored.
  EXPECT_EQ(Unzlib(written), (Bytes{0, 0, 0, 0, 0, 200, 100, 50, 1, 0, 7, 8, 9, 255, 0, 0, 0, 0}));
}

}  // namespace
