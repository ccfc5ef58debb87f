// Files with nothing to blacken whose new encoding is not smaller: left as they are, or written with --force.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 16 x 8 RGBA, a gradient whose left half is fully transparent. hiddenShade is the colour under the
// transparent pixels (0: already black, nothing to blacken); zlibLevel 0 stores the rows, so any
// real encoding is smaller.
Bytes GradientFile(std::uint8_t hiddenShade, int zlibLevel) {
  Bytes raw;
  for (std::uint32_t y = 0; y < 8; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 16; ++x) {
      const bool hidden = x < 8;
      const std::uint8_t value = hidden ? hiddenShade : static_cast<std::uint8_t>(x * 9 + y * 5);
      raw.insert(raw.end(), {value, value, static_cast<std::uint8_t>(hidden ? hiddenShade : y * 30),
                             static_cast<std::uint8_t>(hidden ? 0 : 255)});
    }
  }
  return PngBuilder().Signature().Ihdr(16, 8, 8, 6).Idat(Zlib(raw, zlibLevel)).Iend().Bytes();
}

Bytes GreyFile() { return PngBuilder().Signature().Ihdr(2, 2, 8, 0).Idat(Zlib({0, 1, 2, 0, 3, 4})).Iend().Bytes(); }

void WriteFile(const std::string& path, const Bytes& bytes) { WriteTextFile(path, std::string(bytes.begin(), bytes.end())); }

Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

class UnchangedFiles : public testing::Test {
 protected:
  ProcessResult Run(const std::vector<std::string>& arguments) {
    return RunProcess(PNGBLACK_TOOL_PATH, arguments, "", folder_.Path());
  }
  std::string At(const std::string& name) const { return folder_.Path(name); }

  // An image already black where transparent, encoded as this tool encodes it: encoding it again
  // cannot make it smaller.
  Bytes TidyFile() {
    WriteFile(At("loose.png"), GradientFile(0, 0));
    const ProcessResult made = Run({"--force", "-o", "tidy-made.png", "loose.png"});
    EXPECT_EQ(made.exitStatus, 0) << made.standardError;
    Bytes tidy = ReadFile(At("tidy-made.png"));
    fs::remove(At("loose.png"));
    fs::remove(At("tidy-made.png"));
    return tidy;
  }

  TempFolder folder_;
};

TEST_F(UnchangedFiles, EachOutcomeWritesKeepsAndReportsAsItShould) {
  const Bytes tidy = TidyFile();
  ASSERT_FALSE(tidy.empty());
  struct Case {
    const char* name;
    Bytes input;
    std::vector<std::string> options;
    const char* status;  // in the JSON line
    bool keepsBytes;     // the input file keeps its bytes
    bool keepsTime;      // and its modification time
    const char* output;  // where the image goes; "" in place, "-" standard output
    bool outputIsInput;  // what is written there is the input's bytes
  };
  // Level 0 stores the rows: a new encoding larger than any the input could have.
  const Case kCases[] = {
      {"blackened", GradientFile(90, 9), {}, "written", false, false, "", false},
      {"nothing to blacken, smaller", GradientFile(0, 0), {}, "written", false, false, "", false},
      {"nothing to blacken, not smaller", tidy, {}, "unchanged", true, true, "", false},
      {"larger", tidy, {"-l", "0"}, "unchanged", true, true, "", false},
      {"larger, dry run", tidy, {"-n", "-l", "0"}, "unchanged", true, true, "", false},
      {"larger, forced", tidy, {"--force", "-l", "0"}, "written", false, false, "", false},
      {"same size, forced", tidy, {"--force"}, "written", true, false, "", false},
      {"larger, elsewhere", tidy, {"-l", "0", "-o", "out.png"}, "unchanged", true, true, "out.png", true},
      {"not smaller, folder", tidy, {"-d", "out"}, "unchanged", true, true, "out/in.png", true},
      {"larger, standard output", tidy, {"-l", "0", "--stdout"}, "unchanged", true, true, "-", true},
      {"larger, forced elsewhere", tidy, {"--force", "-l", "0", "-o", "out.png"}, "written", true, true, "out.png", false},
      {"blackened elsewhere", GradientFile(90, 9), {"-o", "out.png"}, "written", true, true, "out.png", false},
      {"no alpha", GreyFile(), {}, "skipped", true, true, "", false},
      {"no alpha, forced", GreyFile(), {"--force"}, "skipped", true, true, "", false},
  };
  const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string input = At("in.png");
    WriteFile(input, c.input);
    fs::last_write_time(input, dayAgo);
    std::vector<std::string> arguments = {"--json"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("in.png");
    const ProcessResult result = Run(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const std::string& jsonText = std::string(c.output) == "-" ? result.standardError : result.standardOutput;
    EXPECT_NE(jsonText.find("\"status\":\"" + std::string(c.status) + "\""), std::string::npos) << jsonText;

    const Bytes after = ReadFile(input);
    EXPECT_EQ(after == c.input, c.keepsBytes);
    EXPECT_EQ(fs::last_write_time(input) == dayAgo, c.keepsTime);
    if (std::string(c.output).empty()) {
      if (!c.keepsBytes) {
        const OracleImage decoded = DecodeWithLibpng(after);
        EXPECT_TRUE(decoded.ok) << decoded.error;
      }
    } else {
      const Bytes written = std::string(c.output) == "-" ? Bytes(result.standardOutput.begin(), result.standardOutput.end())
                                                         : ReadFile(At(c.output));
      EXPECT_EQ(written == c.input, c.outputIsInput);
      const OracleImage decoded = DecodeWithLibpng(written);
      EXPECT_TRUE(decoded.ok) << decoded.error;
    }
    fs::remove_all(At("out"));
    fs::remove(At("out.png"));
  }
}

TEST_F(UnchangedFiles, ReportLineAndSummaryNameThem) {
  const Bytes tidy = TidyFile();
  WriteFile(At("tidy.png"), tidy);
  WriteFile(At("hidden.png"), GradientFile(90, 9));
  const ProcessResult result = Run({"tidy.png", "hidden.png"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string size = std::to_string(tidy.size());
  EXPECT_EQ(result.standardOutput.substr(0, result.standardOutput.find('\n')),
            "tidy.png: " + size + " bytes, unchanged: nothing to blacken, no smaller encoding");
  EXPECT_NE(result.standardOutput.find("\n2 files: 1 written, 1 unchanged, 0 skipped, 0 failed; "), std::string::npos)
      << result.standardOutput;
}

TEST_F(UnchangedFiles, TheOneArgumentFormWritesThemAsEver) {
  const Bytes tidy = TidyFile();
  WriteFile(At("tidy.png"), tidy);
  const ProcessResult result = Run({"tidy.png|5|9|out.png|exact|"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput.find("unchanged"), std::string::npos) << result.standardOutput;
  ASSERT_TRUE(fs::exists(At("out.png")));
  const OracleImage before = DecodeWithLibpng(tidy);
  const OracleImage after = DecodeWithLibpng(ReadFile(At("out.png")));
  ASSERT_TRUE(before.ok && after.ok) << before.error << after.error;
  EXPECT_EQ(after.samples, before.samples);
}

}  // namespace

namespace {

// 8 x 4 palette image, 4 bits, whose entry 1 is fully transparent under a colour; the rows are
// deflated at zlibLevel, with stray bytes after the stream's end when asked.
Bytes PaletteFile(int zlibLevel, bool hasStrayBytes) {
  Bytes raw;
  for (std::uint32_t y = 0; y < 4; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 8; x += 2) {
      raw.push_back(static_cast<std::uint8_t>(((x + y) % 3) << 4 | ((x + 1 + y) % 3)));
    }
  }
  Bytes data = Zlib(raw, zlibLevel);
  if (hasStrayBytes) data.insert(data.end(), {1, 2, 3});
  return PngBuilder()
      .Signature()
      .Ihdr(8, 4, 4, 3)
      .Chunk("PLTE", {10, 20, 30, 200, 100, 50, 7, 8, 9})
      .Chunk("tRNS", {255, 0})
      .Chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'})
      .Idat(data)
      .Iend()
      .Bytes();
}

Bytes ImageDataOf(const Bytes& file) {
  Bytes data;
  for (const ParsedChunk& chunk : ParseChunks(file)) {
    if (chunk.type == "IDAT") data.insert(data.end(), chunk.data.begin(), chunk.data.end());
  }
  return data;
}

// Red, green, blue and alpha of every pixel, palette images looked up in their palette.
Bytes RgbaOf(const OracleImage& image) {
  if (image.colorType != 3) return image.samples;
  Bytes rgba;
  for (const std::uint8_t index : image.samples) {
    for (int k = 0; k < 3; ++k) rgba.push_back(image.palette.at(index * 3u + k));
    rgba.push_back(index < image.paletteAlpha.size() ? image.paletteAlpha[index] : 255);
  }
  return rgba;
}

}  // namespace

TEST_F(UnchangedFiles, ImageDataNoSampleOfWhichChangedStaysWhenItIsTheSmaller) {
  // -l 0 stores every new encoding, so the input's deflated image data is always the smaller.
  struct Case {
    const char* name;
    Bytes input;
    std::vector<std::string> options;
    bool keepsImageData;
  };
  const Case kCases[] = {
      {"palette entry blackened", PaletteFile(9, false), {"-O0", "-l", "0"}, true},
      {"metadata stripped, nothing blackened", GradientFile(0, 9), {"-O0", "-l", "0", "--strip"}, true},
      {"stray bytes after the image data: never written again", PaletteFile(9, true), {"-O0", "-l", "0"}, false},
      {"--force asks for the new encoding", PaletteFile(9, false), {"-O0", "-l", "0", "--force"}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(At("in.png"), c.input);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--out", "out.png", "in.png"});
    const ProcessResult result = Run(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const Bytes output = ReadFile(At("out.png"));
    EXPECT_EQ(ImageDataOf(output) == ImageDataOf(c.input), c.keepsImageData);
    if (c.keepsImageData) {
      EXPECT_LE(output.size(), c.input.size());
    }
    // libpng reads what was written, with the pixels of the input but black where transparent.
    const OracleImage decodedBefore = DecodeWithLibpng(c.input);
    const OracleImage decodedAfter = DecodeWithLibpng(output);
    ASSERT_TRUE(decodedAfter.ok) << decodedAfter.error;
    const Bytes before = RgbaOf(decodedBefore);
    const Bytes after = RgbaOf(decodedAfter);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); i += 4) {
      const bool hidden = before[i + 3] == 0;
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(after[i + k], hidden && k < 3 ? 0 : before[i + k]) << "sample " << i + k;
      }
    }
  }
}
