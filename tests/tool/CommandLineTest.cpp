// The conventional command line end to end: options, where files go, what is reported, exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ConformanceCorpus.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngWriter.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 4 x 3 RGBA, unfiltered: the pixels where (x + y) % 3 == 0 are fully transparent under a colour
// that is not black; that is four pixels, (0,0), (3,0), (2,1) and (1,2).
Bytes RgbaFile(std::uint8_t shade = 200) {
  // Red is x * 7, green y * 3 and blue the shade. Pixel (0,0) has only the shade to keep it from
  // being black, so a shade of 0 would leave three hidden pixels to blacken instead of four.
  // Different shades also give files with different bytes.
  Bytes raw;
  for (std::uint32_t y = 0; y < 3; ++y) {
    // Each PNG row starts with its filter type, and 0 means unfiltered.
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 4; ++x) {
      // Pixel (2,1) has x + y = 3, so it gets alpha 0 over the colour 14, 3, shade. Pixel (1,1)
      // has the sum 2 and stays opaque.
      raw.insert(raw.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3), shade,
                             static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : 255)});
    }
  }
  return PngBuilder().Signature().Ihdr(4, 3, 8, 6).Idat(Zlib(raw)).Iend().Bytes();
}

// 2 x 2 grey: no alpha at all.
Bytes GreyFile() { return PngBuilder().Signature().Ihdr(2, 2, 8, 0).Idat(Zlib({0, 1, 2, 0, 3, 4})).Iend().Bytes(); }

// 2 x 1 RGB made transparent only by a tRNS key colour.
Bytes KeyColourFile() {
  // The tRNS data is three 16-bit samples, 1, 2 and 3, which match the first pixel. The second
  // pixel, 9 9 9, stays opaque.
  return PngBuilder()
      .Signature()
      .Ihdr(2, 1, 8, 2)
      .Chunk("tRNS", {0, 1, 0, 2, 0, 3})
      .Idat(Zlib({0, 1, 2, 3, 9, 9, 9}))
      .Iend()
      .Bytes();
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  // Creates missing parent folders, so a test can name a path such as src/sub/deep/c.png straight
  // away.
  fs::create_directories(fs::path(path).parent_path());
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A final line feed adds no empty line, so the number of lines equals the number of reports.
  // Empty text gives no lines, and an empty line in the middle is kept.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Needs no length check: a text shorter than the head compares as unequal.
bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }
bool EndsWith(const std::string& text, const std::string& tail) {
  // The length check has to come first. For a shorter text the subtraction would wrap round to a
  // huge offset, and compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every regular file under folder with its bytes, by path relative to it.
std::map<std::string, Bytes> FilesUnder(const std::string& folder) {
  // The map sorts by path, which makes two snapshots comparable and gives the order of the name
  // lists expected below.
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // A link to a file also counts as a regular file, but relative resolves it, so it is listed
    // under its target's path. Linked folders are not entered.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
  }
  return files;
}

// Expects the colour of every transparent pixel to be black and every other sample as in the input.
void ExpectBlackenedCopy(const Bytes& input, const Bytes& output) {
  const OracleImage before = DecodeWithLibpng(input);
  const OracleImage after = DecodeWithLibpng(output);
  // A failed decode or a different sample count must end the helper here, because the loop uses
  // the same index for both images.
  ASSERT_TRUE(before.ok && after.ok) << before.error << after.error;
  ASSERT_EQ(before.samples.size(), after.samples.size());
  // Steps by four samples, so both images have to decode to RGBA.
  for (std::size_t i = 0; i < before.samples.size(); i += 4) {
    // Whether a pixel is hidden is decided by the input's alpha. Its three colour samples must
    // then be 0, while the alpha itself, at c = 3, is still compared with the input.
    const bool hidden = before.samples[i + 3] == 0;
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(after.samples[i + c], hidden && c < 3 ? 0 : before.samples[i + c]) << "sample " << i + c;
    }
  }
}

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class ConventionalCommandLine : public testing::Test {
 protected:
  // The tool runs inside the temporary folder, so tests can pass short names such as a.png and
  // find the same short names in the reports.
  ProcessResult Run(const std::vector<std::string>& arguments, const std::string& stdinText = "") {
    return RunProcess(PNGBLACK_TOOL_PATH, arguments, stdinText, folder_.Path());
  }
  // The test process itself does not work in that folder, so its own file access goes through this
  // full path.
  std::string At(const std::string& name) const { return folder_.Path(name); }

  TempFolder folder_;
};

TEST_F(ConventionalCommandLine, HelpAndVersionFitOnAScreenWithoutTheBanner) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const ProcessResult help = Run({flag});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.standardError, "");
    const std::vector<std::string> lines = Lines(help.standardOutput);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Usage: pngblack [OPTIONS] PATH...");
    // 24 lines of 80 columns are the classic terminal screen.
    EXPECT_LE(lines.size(), 24u);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
    // The search is for plain substrings. "progress" stands without dashes, so it is found in
    // whichever form the help spells that option.
    for (const char* option : {"--filter", "--level", "--exact", "--no-exact", "--jobs", "--threads", "--recursive",
                               "--output", "--dir", "--stdout", "--dry-run", "--preserve", "--quiet", "--json",
                               "progress", "--version", "--optimize", "--reduce", "--strip", "--force"}) {
      EXPECT_NE(help.standardOutput.find(option), std::string::npos) << option;
    }
  }
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    const ProcessResult version = Run({flag});
    EXPECT_EQ(version.exitStatus, 0);
    // The version is joined in as a string literal by the preprocessor, and the comparison covers
    // the whole output, so no banner can slip in.
    EXPECT_EQ(version.standardOutput, "pngblack " PNGBLACK_VERSION "\n");
    EXPECT_EQ(version.standardError, "");
  }
}

TEST_F(ConventionalCommandLine, UsageErrorsEndWithStatusTwoAndTouchNothing) {
  // The three files have different shades, so one written over another would show in the bytes.
  WriteFile(At("a.png"), RgbaFile());
  WriteFile(At("b.png"), RgbaFile(100));
  WriteFile(At("sub/a.png"), RgbaFile(50));
  fs::create_directories(At("icons"));
  struct Case {
    std::vector<std::string> arguments;
    std::string named;  // what the message must name
  };
  // The rows cover unknown options, a missing PATH, values out of range or not numbers, options
  // that exclude each other, clashing outputs, standard input mixed with other paths, and empty
  // strings. A bad number given to a short option is to be reported under the long name, as -l 10
  // under --level. With -d a file named directly keeps only its last name, so a.png and sub/a.png
  // would both become out/a.png.
  const Case kCases[] = {
      {{"--bogus", "a.png"}, "--bogus"},
      {{"-x", "a.png"}, "-x"},
      {{"-q"}, "no PATH"},
      {{"-l", "10", "a.png"}, "--level"},
      {{"-l", "nine", "a.png"}, "--level"},
      {{"-f", "sideways", "a.png"}, "sideways"},
      {{"-f", "6", "a.png"}, "--filter"},
      {{"-j", "many", "a.png"}, "--jobs"},
      {{"-t", "-1", "a.png"}, "--threads"},
      {{"icons"}, "icons is a folder"},
      {{"-o", "c.png", "a.png", "b.png"}, "--output"},
      {{"--stdout", "a.png", "b.png"}, "--stdout"},
      {{"-o", "c.png", "--stdout", "a.png"}, "--stdout"},
      {{"-o", "c.png", "-d", "out", "a.png"}, "--dir"},
      {{"-d", "out", "a.png", "sub/a.png"}, "out/a.png"},       // two inputs, one output
      {{"-d", "sub", "b.png", "a.png", "sub/a.png"}, "sub/a.png"},  // an output that is another input
      {{"-", "a.png"}, "standard input"},
      {{"-d", "out", "-"}, "standard input"},
      {{""}, "empty PATH"},
      {{"a.png", ""}, "empty PATH"},
      {{"-o", "", "a.png"}, "--output"},
      {{"-d", "", "a.png"}, "--dir"},
  };
  const auto before = FilesUnder(folder_.Path());
  // Taken besides the contents, because a file rewritten with the same bytes would look untouched
  // in the snapshot.
  const auto modified = fs::last_write_time(At("a.png"));
  for (const Case& c : kCases) {
    // Uses the first argument, so each row needs at least one.
    SCOPED_TRACE(c.arguments[0] + " " + c.named);
    const ProcessResult result = Run(c.arguments, "not read");
    EXPECT_EQ(result.exitStatus, 2);
    // Nothing may reach standard output even here, where a caller might be expecting image bytes.
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_NE(result.standardError.find(c.named), std::string::npos) << result.standardError;
    EXPECT_TRUE(EndsWith(result.standardError, "Run 'pngblack --help' for the options.\n")) << result.standardError;
    EXPECT_EQ(FilesUnder(folder_.Path()), before);
    EXPECT_EQ(fs::last_write_time(At("a.png")), modified);
    // The snapshots list files only, so an empty output folder left behind by a refused run needs
    // its own check.
    EXPECT_FALSE(fs::exists(At("out")));
  }
}

TEST_F(ConventionalCommandLine, ArgumentWithABarKeepsTheOneArgumentRun) {
  WriteFile(At("a.png"), RgbaFile());
  const std::string banner = "pngblack " PNGBLACK_VERSION " - blackens fully transparent pixels";
  // The last argument before the first empty one counts, even when it looks like an option.
  const ProcessResult lastCounts = Run({"a.png|5|9|one.png|", "--help"});
  // Status 0 with the banner shows that "--help" was taken as the single argument of the old form;
  // the conventional help would begin with the usage line.
  EXPECT_EQ(lastCounts.exitStatus, 0);
  EXPECT_TRUE(StartsWith(lastCounts.standardOutput, banner)) << lastCounts.standardOutput;
  // The first argument names this output, so its absence shows that the argument was passed over.
  EXPECT_FALSE(fs::exists(At("one.png")));
  // The empty argument ends the list, so the first one counts and "--bogus" behind it is not even
  // reported as unknown.
  const ProcessResult firstCounts = Run({"a.png|5|9|one.png|", "", "--bogus"});
  EXPECT_EQ(firstCounts.exitStatus, 0);
  EXPECT_TRUE(StartsWith(firstCounts.standardOutput, banner));
  EXPECT_EQ(firstCounts.standardError, "");
  EXPECT_TRUE(fs::exists(At("one.png")));
}

TEST_F(ConventionalCommandLine, InPlaceWritesEveryImageWithAlphaAndSkipsTheOthersWithoutReadingInput) {
  // The file is overwritten in place, so the original bytes are kept here for the comparison.
  const Bytes rgba = RgbaFile();
  WriteFile(At("a.png"), rgba);
  WriteFile(At("grey.png"), GreyFile());
  WriteFile(At("key.png"), KeyColourFile());
  // The run must end while its standard input is still open: nothing waits for a line.
  const ProcessResult result = RunProcessAnswering(PNGBLACK_TOOL_PATH, {At("a.png"), At("grey.png"), At("key.png")},
                                                   " in ", "\n", 20);
  // " in " stands in the summary, which comes last. Seeing it before any input was sent shows that
  // the whole batch ran through without asking.
  EXPECT_TRUE(result.promptSeen);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardError, "");
  const Bytes written = ReadFile(At("a.png"));
  ExpectBlackenedCopy(rgba, written);
  const std::vector<std::string> lines = Lines(result.standardOutput);
  // One line for each of the three files, then the summary.
  ASSERT_EQ(lines.size(), 4u) << result.standardOutput;
  // The sizes are read from the files themselves and the percentage is left open, so another
  // compression result does not break the test. to_string adds no thousands commas, so this image
  // has to stay below 1,000 bytes.
  EXPECT_TRUE(StartsWith(lines[0], At("a.png") + ": " + std::to_string(rgba.size()) + " -> " +
                                       std::to_string(written.size()) + " bytes ("))
      << lines[0];
  EXPECT_TRUE(EndsWith(lines[0], "), 4 transparent pixels blackened")) << lines[0];
  EXPECT_EQ(lines[1], At("grey.png") + ": no alpha channel, left as it is");
  // A tRNS key colour on an RGB image is not an alpha channel, so the file is skipped like the
  // grey one.
  EXPECT_EQ(lines[2], At("key.png") + ": no alpha channel, left as it is");
  EXPECT_TRUE(StartsWith(lines[3], "3 files: 1 written, 2 skipped, 0 failed; " + std::to_string(rgba.size()) + " -> " +
                                       std::to_string(written.size()) + " bytes ("))
      << lines[3];
  EXPECT_TRUE(EndsWith(lines[3], " s")) << lines[3];
  // Skipped files must keep their exact bytes, not just the same picture.
  EXPECT_EQ(ReadFile(At("grey.png")), GreyFile());
  EXPECT_EQ(ReadFile(At("key.png")), KeyColourFile());
}

TEST_F(ConventionalCommandLine, OutputFileStandardOutputAndStandardInputGiveTheSameImage) {
  const Bytes rgba = RgbaFile();
  WriteFile(At("a.png"), rgba);
  // The folder "made" does not exist yet, so the tool has to create it.
  const ProcessResult toFile = Run({"-o", "made/b.png", "a.png"});
  ASSERT_EQ(toFile.exitStatus, 0) << toFile.standardError;
  // With an output named, the input must stay as it was.
  EXPECT_EQ(ReadFile(At("a.png")), rgba);
  const Bytes written = ReadFile(At("made/b.png"));
  ExpectBlackenedCopy(rgba, written);
  EXPECT_TRUE(StartsWith(toFile.standardOutput, "a.png: ")) << toFile.standardOutput;

  const ProcessResult toStdout = Run({"--stdout", "a.png"});
  EXPECT_EQ(toStdout.exitStatus, 0);
  // Equality with the whole file shows that no report text is mixed into the image bytes.
  EXPECT_EQ(toStdout.standardOutput, std::string(written.begin(), written.end()));
  EXPECT_TRUE(StartsWith(toStdout.standardError, "a.png: ")) << toStdout.standardError;  // the report moves aside

  // A lone "-" reads standard input and writes to standard output, with the report again on
  // standard error under the name "-".
  const ProcessResult filter = Run({"-"}, std::string(rgba.begin(), rgba.end()));
  EXPECT_EQ(filter.exitStatus, 0);
  EXPECT_EQ(filter.standardOutput, std::string(written.begin(), written.end()));
  EXPECT_TRUE(StartsWith(filter.standardError, "-: " + std::to_string(rgba.size()) + " -> ")) << filter.standardError;

  // "-o" takes precedence over the default of standard output for "-".
  const ProcessResult stdinToFile = Run({"-o", "c.png", "-"}, std::string(rgba.begin(), rgba.end()));
  EXPECT_EQ(stdinToFile.exitStatus, 0);
  EXPECT_EQ(ReadFile(At("c.png")), written);

  const Bytes grey = GreyFile();
  const ProcessResult noAlpha = Run({"-"}, std::string(grey.begin(), grey.end()));
  EXPECT_EQ(noAlpha.exitStatus, 0);
  // An image without alpha is not passed through: a pipe gets no bytes at all, although the status
  // is 0.
  EXPECT_EQ(noAlpha.standardOutput, "");
  EXPECT_TRUE(StartsWith(noAlpha.standardError, "-: no alpha channel, left as it is\n")) << noAlpha.standardError;
}

TEST_F(ConventionalCommandLine, FolderOutputKeepsPathsBelowTheFoldersNamedAndLinksAreNotFollowed) {
  WriteFile(At("src/a.png"), RgbaFile(1));
  // The upper-case extension must be accepted and kept in the output name.
  WriteFile(At("src/sub/b.PNG"), RgbaFile(2));
  WriteFile(At("src/sub/deep/c.png"), RgbaFile(3));
  // The text file and the .png.bak file must not be picked up: the extension decides, even though
  // the second holds a real image.
  WriteFile(At("src/sub/notes.txt"), {1, 2, 3});
  WriteFile(At("src/sub/d.png.bak"), RgbaFile(4));
  WriteFile(At("elsewhere/e.png"), RgbaFile(5));
  WriteFile(At("other/f.png"), RgbaFile(6));
  // A linked file and a linked folder, both leading out of src. If the walk followed either, e.png
  // would turn up in the report and in out.
  fs::create_symlink(At("elsewhere/e.png"), At("src/link.png"));
  fs::create_directory_symlink(At("elsewhere"), At("src/linked"));
  // Taken after the links are made, so both snapshots of src see the same tree.
  const auto sources = FilesUnder(At("src"));

  // The two kinds of PATH are placed differently: src/sub/b.PNG keeps its path below src and
  // becomes out/sub/b.PNG, while other/f.png, named directly, becomes out/f.png.
  const ProcessResult result = Run({"-r", "-d", "out", "src", "other/f.png"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::vector<std::string> reported;
  // Keeps what stands before the first colon: the path of a file line, or "4 files" of the
  // summary.
  for (const std::string& line : Lines(result.standardOutput)) reported.push_back(line.substr(0, line.find(':')));
  // The order is that of the arguments, with the files of a folder sorted by path.
  EXPECT_EQ(reported, (std::vector<std::string>{"src/a.png", "src/sub/b.PNG", "src/sub/deep/c.png", "other/f.png",
                                                "4 files"}));
  std::vector<std::string> written;
  for (const auto& [path, bytes] : FilesUnder(At("out"))) written.push_back(path);
  EXPECT_EQ(written, (std::vector<std::string>{"a.png", "f.png", "sub/b.PNG", "sub/deep/c.png"}));
  EXPECT_EQ(FilesUnder(At("src")), sources);
  ExpectBlackenedCopy(RgbaFile(3), ReadFile(At("out/sub/deep/c.png")));
  ExpectBlackenedCopy(RgbaFile(6), ReadFile(At("out/f.png")));
}

TEST_F(ConventionalCommandLine, FileNamedTwiceIsDoneOnce) {
  WriteFile(At("a.png"), RgbaFile());
  fs::create_symlink(At("a.png"), At("alias.png"));
  // Four spellings of one file: plain, with "./", through a link, and repeated. A comparison of
  // the strings alone would catch only the last.
  const ProcessResult result = Run({"a.png", "./a.png", "alias.png", "a.png"});
  EXPECT_EQ(result.exitStatus, 0);
  const std::vector<std::string> lines = Lines(result.standardOutput);
  ASSERT_EQ(lines.size(), 2u) << result.standardOutput;
  // The first spelling is the one reported.
  EXPECT_TRUE(StartsWith(lines[0], "a.png: "));
  EXPECT_TRUE(StartsWith(lines[1], "1 file: 1 written,")) << lines[1];
}

TEST_F(ConventionalCommandLine, DryRunKeepsEveryByteAndTimeStamp) {
  WriteFile(At("a.png"), RgbaFile());
  WriteFile(At("grey.png"), GreyFile());
  // 400 days back, so a write that sets the current time cannot be mistaken for the old one.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const char* name : {"a.png", "grey.png"}) fs::last_write_time(At(name), old);
  const auto before = FilesUnder(folder_.Path());
  // The forms of output are tried in turn: in place, folder, file, standard output and preserved
  // time. Each row names a.png before any other input, because the first line is checked against
  // it.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-n", "a.png", "grey.png"}, {"--dry-run", "-d", "out", "a.png"},
        {"-n", "-o", "c.png", "a.png"}, {"-n", "--stdout", "a.png"}, {"-n", "-p", "a.png"}}) {
    SCOPED_TRACE(arguments[1]);
    const ProcessResult result = Run(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // The snapshot also covers c.png, which must not appear.
    EXPECT_EQ(FilesUnder(folder_.Path()), before);
    for (const char* name : {"a.png", "grey.png"}) EXPECT_EQ(fs::last_write_time(At(name)), old) << name;
    EXPECT_FALSE(fs::exists(At("out")));
    // In a dry run the report stays on standard output even with --stdout, since no image is sent
    // there.
    const std::vector<std::string> lines = Lines(result.standardOutput);
    ASSERT_GE(lines.size(), 2u) << result.standardOutput;
    EXPECT_TRUE(EndsWith(lines[0], "4 transparent pixels blackened, not written (dry run)")) << lines[0];
    EXPECT_NE(lines.back().find("1 would be written"), std::string::npos) << lines.back();
  }
}

TEST_F(ConventionalCommandLine, PreserveKeepsTheModificationTime) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const char* name : {"a.png", "b.png"}) {
    WriteFile(At(name), RgbaFile());
    fs::last_write_time(At(name), old);
  }
  ASSERT_EQ(Run({"-p", "a.png"}).exitStatus, 0);
  EXPECT_EQ(fs::last_write_time(At("a.png")), old);
  // Shows that the file really was rewritten; otherwise the kept time would prove nothing.
  EXPECT_NE(ReadFile(At("a.png")), RgbaFile());
  ASSERT_EQ(Run({"--preserve", "-d", "out", "b.png"}).exitStatus, 0);
  // The output in another folder takes over the time of its input.
  EXPECT_EQ(fs::last_write_time(At("out/b.png")), old);
  // The run before wrote to out, so b.png still has its old time and its hidden colours. Without
  // -p the write must move the time.
  ASSERT_EQ(Run({"b.png"}).exitStatus, 0);
  EXPECT_NE(fs::last_write_time(At("b.png")), old);
}

TEST_F(ConventionalCommandLine, DamagedFileIsReportedAndLeftWhileTheOthersAreWritten) {
  Bytes damaged = RgbaFile();
  // Offset 29 is the 8 signature bytes, 4 of length, 4 of type and 13 of header data. The XOR with
  // 0x10 changes the byte whatever its value.
  PatchByte(damaged, 29, damaged[29], static_cast<std::uint8_t>(damaged[29] ^ 0x10));  // IHDR's CRC
  WriteFile(At("a.png"), RgbaFile(10));
  WriteFile(At("bad.png"), damaged);
  WriteFile(At("c.png"), RgbaFile(30));
  WriteFile(At("text.png"), {'n', 'o', 't', '\n'});
  // The failing files stand between and after the good ones, so a run that stopped at the first
  // error would leave c.png unwritten.
  const ProcessResult result = Run({"a.png", "bad.png", "missing.png", "c.png", "text.png"});
  // One failure is enough for status 1, even though other files were written.
  EXPECT_EQ(result.exitStatus, 1);
  // The whole of standard error is compared: one line for each failed file, in argument order, and
  // nothing about the good ones.
  EXPECT_EQ(Lines(result.standardError),
            (std::vector<std::string>{
                "bad.png: EPngInvalidCRC: This \"Portable Network Graphics\" image is not valid because it contains "
                "invalid pieces of data (crc error), left as it is",
                "missing.png: EFOpenError: Cannot open file \"missing.png\". No such file or directory, left as it is",
                "text.png: EPNGInvalidFileHeader: The file being readed is not a valid \"Portable Network Graphics\" "
                "image because it contains an invalid header. This file may be corruped, try obtaining it again, left "
                "as it is"}));
  EXPECT_EQ(ReadFile(At("bad.png")), damaged);
  // A failed input must not leave a new file under its name.
  EXPECT_FALSE(fs::exists(At("missing.png")));
  ExpectBlackenedCopy(RgbaFile(10), ReadFile(At("a.png")));
  ExpectBlackenedCopy(RgbaFile(30), ReadFile(At("c.png")));
  const std::vector<std::string> lines = Lines(result.standardOutput);
  // Failed files have no line on standard output, but the summary still counts them: 2 written and
  // 3 failed make 5.
  ASSERT_EQ(lines.size(), 3u) << result.standardOutput;
  EXPECT_TRUE(StartsWith(lines[0], "a.png: "));
  EXPECT_TRUE(StartsWith(lines[1], "c.png: "));
  EXPECT_TRUE(StartsWith(lines[2], "5 files: 2 written, 0 skipped, 3 failed; ")) << lines[2];
}

TEST_F(ConventionalCommandLine, QuietPrintsOnlyErrors) {
  WriteFile(At("a.png"), RgbaFile());
  WriteFile(At("bad.png"), {1, 2, 3});
  const ProcessResult result = Run({"-q", "a.png", "bad.png"});
  EXPECT_EQ(result.exitStatus, 1);
  // Neither the line for a.png nor the summary is printed.
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_TRUE(StartsWith(result.standardError, "bad.png: EPNGInvalidFileHeader: ")) << result.standardError;
}

// Palette entries 1 and 3 are fully transparent under colours that are not black, entry 5 is fully
// transparent and black already, entry 2 half transparent; 4 bits per index, indices 0 to 5.
LibpngFixture PaletteFixture() {
  LibpngFixture fixture;
  fixture.width = 7;
  fixture.height = 3;
  fixture.colorType = 3;
  fixture.bitDepth = 4;
  // Three bytes for each of the six entries; the alpha list below has one value for each.
  fixture.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 0, 0, 0};
  fixture.paletteAlpha = {255, 0, 128, 0, 255, 0};
  // Entry 5 is used by three pixels. They must not be counted, because their colour is black
  // already.
  fixture.samples = {0, 1, 2, 3, 4, 5, 1,  //
                     3, 3, 0, 0, 5, 5, 2,  //
                     4, 4, 4, 4, 4, 4, 1};
  return fixture;
}

TEST_F(ConventionalCommandLine, TransparentPaletteEntriesTurnBlackAndEveryIndexStays) {
  // The encoded input is kept, since the run replaces the file.
  const Bytes input = EncodeWithLibpng(PaletteFixture());
  WriteFile(At("p.png"), input);
  const ProcessResult result = Run({"--json", "p.png"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(result.standardOutput.find("2 transparent palette entries blackened"), std::string::npos)
      << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("\"blackened\":6,\"palette_entries\":2"), std::string::npos)
      << result.standardOutput;  // indices 1 and 3: three pixels in the first row, two in the second, one in the last

  const Bytes output = ReadFile(At("p.png"));
  // This decoder gives the palette indices as samples. The other one, further down, is used for
  // the palette and its alpha values.
  const FullImage before = DecodeFullWithLibpng(input);
  const FullImage after = DecodeFullWithLibpng(output);
  ASSERT_TRUE(before.ok && after.ok) << before.error << after.error;
  // The image must stay a 4-bit palette image; expanding it to RGBA could look the same and still
  // be wrong here.
  EXPECT_EQ(after.bitDepth, 4);
  EXPECT_EQ(after.colorType, 3);
  EXPECT_EQ(after.samples, before.samples);
  const OracleImage palette = DecodeWithLibpng(output);
  // Only entries 1 and 3 turn to 0 0 0. Entry 2 is half transparent, so its colour shows and 70,
  // 80, 90 has to stay.
  EXPECT_EQ(palette.palette, (Bytes{10, 20, 30, 0, 0, 0, 70, 80, 90, 0, 0, 0, 130, 140, 150, 0, 0, 0}));
  EXPECT_EQ(palette.paletteAlpha, (Bytes{255, 0, 128, 0, 255, 0}));
}

TEST_F(ConventionalCommandLine, JsonLinesParseAndHoldTheFields) {
  WriteFile(At("a.png"), RgbaFile());
  WriteFile(At("grey.png"), GreyFile());
  WriteFile(At("bad \"one\".png"), {1, 2, 3});
  // The dry run has to come first: the second pass rewrites a.png, after which it has nothing left
  // to blacken.
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "written");
    std::vector<std::string> arguments = {"--json", "a.png", "grey.png", "bad \"one\".png"};
    if (dryRun) arguments.insert(arguments.begin(), "-n");
    const ProcessResult result = Run(arguments);
    EXPECT_EQ(result.exitStatus, 1);
    // jq reads each line as one object and prints its fields, tab-separated.
    const ProcessResult parsed = RunProcess(
        "/usr/bin/jq",
        {"-r", "[.path, .output, .status, (.bytes_in|tostring), (.bytes_out|tostring), (.blackened|tostring), "
               ".message] | @tsv"},
        result.standardOutput);
    // A plain-text summary among the lines would make jq fail, so this also shows that --json
    // prints objects only.
    ASSERT_EQ(parsed.exitStatus, 0) << parsed.standardError << result.standardOutput;
    const std::vector<std::string> rows = Lines(parsed.standardOutput);
    // One object for each file and none for the totals.
    ASSERT_EQ(rows.size(), 3u) << parsed.standardOutput;
    const std::string size = std::to_string(RgbaFile().size());
    // Read after the run. In the dry run this is still the input's size, so it is used only in the
    // written pass.
    const std::string written = std::to_string(fs::file_size(At("a.png")));
    // In a dry run the output field is empty, because no file was made, and the status reads
    // "would write".
    const std::string head = "a.png\t" + std::string(dryRun ? "" : "a.png") + "\t" +
                             (dryRun ? "would write" : "written") + "\t" + size + "\t";
    EXPECT_TRUE(StartsWith(rows[0], head)) << rows[0];
    EXPECT_NE(rows[0].find("\t4\t"), std::string::npos) << rows[0];
    EXPECT_TRUE(EndsWith(rows[0], dryRun ? "blackened, not written (dry run)" : "blackened")) << rows[0];
    // A skipped file has an input size but no output size; jq's tostring turns that null into the
    // word.
    EXPECT_EQ(rows[1], "grey.png\t\tskipped\t" + std::to_string(GreyFile().size()) +
                           "\tnull\t0\tno alpha channel, left as it is");
    // The quotes in the name come back unescaped, which shows that the JSON escaping was undone
    // correctly. The file was read before it failed, so its 3 bytes are reported.
    EXPECT_TRUE(StartsWith(rows[2], "bad \"one\".png\t\tfailed\t3\tnull\t0\tEPNGInvalidFileHeader: ")) << rows[2];
    if (!dryRun) {
      EXPECT_NE(rows[0].find("\t" + written + "\t"), std::string::npos) << rows[0];
    }
    // The failure is also on standard error, as without --json.
    EXPECT_TRUE(StartsWith(result.standardError, "bad \"one\".png: EPNGInvalidFileHeader: ")) << result.standardError;
  }
}

TEST_F(ConventionalCommandLine, ProgressOnlyOnATerminal) {
  WriteFile(At("a.png"), RgbaFile());
  WriteFile(At("b.png"), RgbaFile(7));
  const std::string tool = PNGBLACK_TOOL_PATH;
  // The command goes through a shell, hence the single quotes round the paths. -e passes on the
  // tool's exit status, -q drops script's own messages, and /dev/null takes the recording.
  auto underTerminal = [&](const std::string& options) {
    // script gives the tool a pseudo-terminal for its output and passes back what it wrote there.
    return RunProcess("/usr/bin/script",
                      {"-qec", "'" + tool + "' " + options + " '" + At("a.png") + "' '" + At("b.png") + "'", "/dev/null"});
  };
  const std::string progress = "pngblack: 1/2 files";
  const ProcessResult terminal = underTerminal("");
  EXPECT_EQ(terminal.exitStatus, 0);
  // On the pseudo-terminal standard output and standard error arrive together, so the progress
  // text is looked for in script's standard output.
  EXPECT_NE(terminal.standardOutput.find(progress), std::string::npos) << terminal.standardOutput;
  // Both options must silence the progress text even on a terminal.
  EXPECT_EQ(underTerminal("--no-progress").standardOutput.find(progress), std::string::npos);
  EXPECT_EQ(underTerminal("-q").standardOutput.find(progress), std::string::npos);

  const ProcessResult pipes = Run({"a.png", "b.png"});
  // With pipes the progress text would go to standard error, so that is where its absence counts.
  EXPECT_EQ(pipes.standardError.find(progress), std::string::npos) << pipes.standardError;
  // --progress turns it on without a terminal.
  const ProcessResult forced = Run({"--progress", "a.png", "b.png"});
  EXPECT_NE(forced.standardError.find(progress), std::string::npos) << forced.standardError;
}

TEST_F(ConventionalCommandLine, BytesDoNotDependOnTheNumberOfJobs) {
  const std::vector<std::filesystem::path> corpus = GeneratedCorpusFiles();
  // More than 40 files are needed for the step below: with fewer, the division would give 0 and
  // the loop would not end.
  ASSERT_GT(corpus.size(), 40u);
  fs::create_directories(At("in"));
  for (std::size_t i = 0; i < corpus.size(); i += corpus.size() / 40) {
    // The index in front keeps the names apart, and copying fails on an existing target instead of
    // replacing it.
    fs::copy_file(corpus[i], At("in/" + std::to_string(i) + "-" + corpus[i].filename().string()),
                  fs::copy_options::none);
  }
  // A broken file in the batch, so that the reports are compared with a failure among the jobs as
  // well.
  WriteFile(At("in/zz-bad.png"), {1, 2, 3});
  std::vector<std::string> reports[2];
  const char* jobs[2] = {"1", "4"};
  for (int j = 0; j < 2; ++j) {
    // Each job count gets its own output folder, out1 or out4. The lines name only the inputs, so
    // the two reports can still be equal.
    const ProcessResult result = Run({"-r", "-j", jobs[j], "-t", "2", "-d", std::string("out") + jobs[j], "in"});
    // The broken file makes 1 the expected status of both runs.
    EXPECT_EQ(result.exitStatus, 1);
    reports[j] = Lines(result.standardOutput);
    ASSERT_FALSE(reports[j].empty());
    reports[j].pop_back();  // the summary holds the time
  }
  // The lines must match in order too, although four jobs may finish in a different one.
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_EQ(FilesUnder(At("out1")), FilesUnder(At("out4")));
  // Guards against two empty folders passing as equal. The bound is well below the number of
  // inputs, as images without alpha are skipped.
  EXPECT_GT(FilesUnder(At("out1")).size(), 10u);
}

// The conventional form writes the one-argument form's bytes: with --no-exact those of the plain
// argument, with --exact those of its "exact" option, at -O0 and once --force has it write every file. One run per filter and level, over every
// generated image.
TEST_F(ConventionalCommandLine, WritesTheBytesOfTheOneArgumentForm) {
  const std::vector<std::filesystem::path> corpus = GeneratedCorpusFiles();
  ASSERT_FALSE(corpus.empty());
  const int kLevels[] = {0, 6, 9};
  // Five filters times three levels. Group 7 gets filter 7 % 5 + 1 = 3 and level kLevels[7 / 5] =
  // 6.
  for (int group = 0; group < 15; ++group) {
    const int filter = group % 5 + 1;
    const int level = kLevels[group / 5];
    std::vector<std::string> inputs;
    // Image i belongs to group i % 15, so each image meets one filter and level pair, not all of
    // them. A corpus of fewer than 15 images would leave a group without a PATH, which is a usage
    // error.
    for (std::size_t i = group; i < corpus.size(); i += 15) inputs.push_back(corpus[i].string());
    for (const bool exact : {false, true}) {
      SCOPED_TRACE(testing::Message() << "filter " << filter << ", level " << level << (exact ? ", exact" : ""));
      // A folder for each mode and group, so a file found there can only come from this run.
      const std::string folder = At(std::string(exact ? "exact" : "plain") + std::to_string(group));
      // -O0: the single encoding of the filter and level; --force: a file with nothing to blacken is
      // written too, not left as it is.
      std::vector<std::string> arguments = {exact ? "--exact" : "--no-exact", "-O0", "--force", "-f",
                                            std::to_string(filter), "-l", std::to_string(level), "-d", folder};
      arguments.insert(arguments.end(), inputs.begin(), inputs.end());
      const ProcessResult conventional = Run(arguments);
      ASSERT_EQ(conventional.exitStatus, 0) << conventional.standardError;
      for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const std::string name = fs::path(input).filename().string();
        const std::string one = At("one.png");
        // The name is used again for each image, so the old file must go first; otherwise its
        // presence would say nothing about this run.
        fs::remove(one);
        // Builds input|filter|level|output| and adds exact| for the second mode, for example
        // a.png|3|6|one.png|exact|.
        const ProcessResult oneArgument =
            Run({input + "|" + std::to_string(filter) + "|" + std::to_string(level) + "|" + one + "|" +
                 (exact ? "exact|" : "")});
        ASSERT_EQ(oneArgument.exitStatus, 0) << oneArgument.standardError;
        // The output keeps only the last part of the input's path, so the images in a group need
        // different file names.
        const std::string ours = folder + "/" + name;
        if (fs::exists(one)) {
          // Stops before the comparison when the conventional form wrote nothing.
          ASSERT_TRUE(fs::exists(ours));
          EXPECT_EQ(ReadFile(ours), ReadFile(one));
        } else {
          // "Not found alpha": of these the conventional form writes a palette image with tRNS only.
          const Bytes original = ReadFile(input);
          bool hasTransparency = false;
          for (const ParsedChunk& chunk : ParseChunks(original)) hasTransparency |= chunk.type == "tRNS";
          // Offset 25 is 8 signature bytes, 8 of length and type, 8 of width and height and 1 of
          // bit depth. The equality works both ways: such a palette image must have been written,
          // and no other image may have been.
          EXPECT_EQ(fs::exists(ours), original[25] == 3 && hasTransparency);  // IHDR's colour type
        }
      }
    }
  }
}

}  // namespace
