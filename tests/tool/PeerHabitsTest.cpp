// What users of optipng and oxipng type out of habit: -o as the optimisation level, --out for the
// output, typing slips in option names, and the progress line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 16 x 16 RGBA with hidden colours behind its transparent pixels and enough texture that the
// optimisation levels write different bytes.
Bytes TexturedFile() {
  Bytes raw;
  for (std::uint32_t y = 0; y < 16; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 16; ++x) {
      raw.insert(raw.end(), {static_cast<std::uint8_t>(x * 13 + y * 7), static_cast<std::uint8_t>(x * y),
                             static_cast<std::uint8_t>(200 - x * 5), static_cast<std::uint8_t>((x + y) % 4 == 0 ? 0 : 255)});
    }
  }
  return PngBuilder().Signature().Ihdr(16, 16, 8, 6).Idat(Zlib(raw, 1)).Iend().Bytes();
}

Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

class PeerHabits : public testing::Test {
 protected:
  PeerHabits() {
    const Bytes file = TexturedFile();
    WriteTextFile(At("in.png"), std::string(file.begin(), file.end()));
  }
  ProcessResult Run(const std::vector<std::string>& arguments) {
    return RunProcess(PNGBLACK_TOOL_PATH, arguments, "", folder_.Path());
  }
  std::string At(const std::string& name) const { return folder_.Path(name); }

  // The bytes the tool writes for in.png with these options, through --out.
  Bytes Written(std::vector<std::string> options, const std::string& name) {
    options.insert(options.end(), {"--force", "--out", name, "in.png"});
    const ProcessResult result = Run(options);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return ReadFile(At(name));
  }

  TempFolder folder_;
};

TEST_F(PeerHabits, LowerOIsTheOptimisationLevelAndOtherwiseNamesTheOutput) {
  const Bytes level0 = Written({"-O0"}, "O0.png");
  const Bytes level1 = Written({"-O1"}, "O1.png");
  const Bytes level4 = Written({"-O4"}, "O4.png");
  ASSERT_NE(level0, level1);
  ASSERT_NE(level1, level4);
  struct Case {
    std::vector<std::string> options;
    const Bytes* expected;
  };
  const Case kCases[] = {
      {{"-o0"}, &level0}, {{"-o", "1"}, &level1}, {{"-omax"}, &level4}, {{"-o", "7"}, &level4},  // optipng's -o7
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options[0]);
    EXPECT_EQ(Written(c.options, "o" + std::to_string(n++) + ".png"), *c.expected);
    EXPECT_FALSE(fs::exists(At("0")) || fs::exists(At("1")) || fs::exists(At("7")) || fs::exists(At("max")));
  }
  // Scripts written for -o FILE keep working.
  const ProcessResult asFile = Run({"-O1", "--force", "-o", "named.png", "in.png"});
  EXPECT_EQ(asFile.exitStatus, 0) << asFile.standardError;
  EXPECT_EQ(ReadFile(At("named.png")), level1);
  // Both an output by -o and by --out is one too many.
  const ProcessResult twice = Run({"-o", "x.png", "--out", "y.png", "in.png"});
  EXPECT_EQ(twice.exitStatus, 2);
  EXPECT_NE(twice.standardError.find("--out"), std::string::npos) << twice.standardError;
}

TEST_F(PeerHabits, AnOptionMistypedGetsTheClosestOneSuggested) {
  struct Case {
    const char* typed;
    const char* suggested;  // empty: nothing is close enough
  };
  const Case kCases[] = {
      {"--recursiv", "--recursive"}, {"--exakt", "--exact"}, {"--dryrun", "--dry-run"},
      {"--stdot", "--stdout"},       {"--frobnicate", ""},
  };
  const Bytes before = ReadFile(At("in.png"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    const ProcessResult result = Run({c.typed, "in.png"});
    EXPECT_EQ(result.exitStatus, 2);
    const std::string hint = std::string("(did you mean ") + c.suggested + "?)";
    if (*c.suggested != '\0') {
      EXPECT_NE(result.standardError.find(hint), std::string::npos) << result.standardError;
    } else {
      EXPECT_EQ(result.standardError.find("did you mean"), std::string::npos) << result.standardError;
    }
    EXPECT_EQ(ReadFile(At("in.png")), before);
  }
}

TEST_F(PeerHabits, ProgressLineShowsBytesSavedAndTimeLeft) {
  const Bytes file = TexturedFile();
  WriteTextFile(At("second.png"), std::string(file.begin(), file.end()));
  const ProcessResult result = Run({"--progress", "in.png", "second.png"});
  EXPECT_EQ(result.exitStatus, 0);
  // After the last file: everything saved is counted and no time is left.
  const std::size_t last = result.standardError.rfind("pngblack: 2/2 files, ");
  ASSERT_NE(last, std::string::npos) << result.standardError;
  const std::string line = result.standardError.substr(last, result.standardError.find('\r', last) - last);
  const std::size_t after = fs::file_size(At("in.png")) + fs::file_size(At("second.png"));
  ASSERT_LT(after, 2 * file.size());
  ASSERT_LT(2 * file.size() - after, 1000u) << "no thousands separator to write below";
  EXPECT_EQ(line, "pngblack: 2/2 files, " + std::to_string(2 * file.size() - after) + " bytes saved, 0:00 left");
}

}  // namespace
