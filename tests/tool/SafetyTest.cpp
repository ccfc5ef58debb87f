// The tool pointed at hostile folders and files: names that look like the one-argument form, hard
// links and two runs at once, huge headers, text bombs, broken outputs, interrupts, names that are
// not text.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/RunProcess.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Files made with different shades differ in content, so a test can tell when one file's pixels
// turn up under another's name.
Bytes RgbaFile(std::uint8_t shade) { return SmallRgbaFile(shade); }

// A noisy RGBA image large enough that the highest level takes a while over it.
Bytes SlowFile(std::uint32_t seed) {
  constexpr std::uint32_t kSide = 96;
  Bytes raw;
  // The seed alone fixes the whole image, so equal seeds give equal files. Unsigned arithmetic
  // wraps, which is defined, and the added 1 makes seed 0 start from 1 instead of 0.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    // Each PNG row opens with its filter type, here 0 for none, followed by 96 * 4 = 384 bytes of
    // samples.
    raw.push_back(0);
    for (std::uint32_t x = 0; x < kSide * 4; ++x) {
      state = state * 1103515245u + 12345u;
      // Every fourth byte is alpha: about one pixel in three gets 0 over noisy colours, which
      // leaves hidden colour to blacken, and the others get 255. The bits from 16 up are used
      // because the low bits of such a generator repeat after short periods.
      raw.push_back(static_cast<std::uint8_t>(x % 4 == 3 ? ((state >> 16) % 3 == 0 ? 0 : 255) : (state >> 16)));
    }
  }
  return PngBuilder().Signature().Ihdr(kSide, kSide, 8, 6).Idat(Zlib(raw)).Iend().Bytes();
}

void WriteFile(const std::string& path, const Bytes& bytes) { WriteTextFile(path, std::string(bytes.begin(), bytes.end())); }

Bytes ReadFile(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Temporary files of ours left anywhere below folder.
std::vector<std::string> LeftTemporaries(const std::string& folder) {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Only the file name is searched, not the folders above it, and the marker may stand anywhere
    // in the name.
    if (Contains(entry.path().filename().string(), ".pngblack-")) left.push_back(entry.path().string());
  }
  return left;
}

bool DecodesAsPng(const Bytes& bytes) { return DecodeWithLibpng(bytes).ok; }

// f0.png, f1.png, ...
std::string FileName(int i) {
  std::string name(1, 'f');
  name += std::to_string(i);
  name += ".png";
  return name;
}

// Peak resident memory of the command in kilobytes, as /usr/bin/time reports it on the last line of
// standard error; -1 when it cannot be told.
long PeakKilobytes(const ProcessResult& result) {
  const std::string& err = result.standardError;
  // The search starts before the final newline, or it would find that one and leave an empty line.
  // For "x\n5120\n", 7 characters, it starts at index 5, finds the newline at 1 and yields
  // "5120\n", which stol reads as 5120. The size check keeps the unsigned subtraction from
  // wrapping on very short text.
  const std::size_t lastLine = err.find_last_of('\n', err.size() >= 2 ? err.size() - 2 : 0);
  const std::string line = err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
  try {
    return std::stol(line);
  } catch (...) {
    // stol throws when the line does not begin with a number, as with empty output, and when the
    // number does not fit a long.
    return -1;
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// folder. The tool runs inside it, which lets tests pass bare file names.
class ToolSafety : public testing::Test {
 protected:
  ProcessResult Run(const std::vector<std::string>& arguments) {
    return RunProcess(PNGBLACK_TOOL_PATH, arguments, "", folder_.Path());
  }
  std::string At(const std::string& name) const { return folder_.Path(name); }

  TempFolder folder_;
};

TEST_F(ToolSafety, FileNamesHoldingBarsAreFilesNeverTheOneArgumentForm) {
  // Split at its bars, this name reads as input zz, filter 5, level 9 and output photo.png. Taken
  // as the one-argument form, it would point the tool at a neighbouring file as its output.
  const std::string crafted = "zz|5|9|photo.png|.png";
  struct Case {
    const char* name;
    std::vector<std::string> files;      // made in the folder, each a PNG of its own shade
    std::vector<std::string> arguments;  // what the shell hands the tool
  };
  // The second case makes no photo.png, so the checks on that file are skipped there. The third
  // names a file that does not exist and leaves photo.png out of the arguments, so photo.png must
  // stay byte for byte the same.
  const Case kCases[] = {
      {"glob over a mixed folder", {"a.png", "photo.png", crafted}, {"a.png", crafted, "photo.png"}},
      {"glob over crafted names only", {crafted, "b|1|1|photo.png|.png"}, {crafted, "b|1|1|photo.png|.png"}},
      {"after --", {"photo.png"}, {"--", "x|5|9|photo.png|"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::uint8_t shade = 10;
    // The shade is raised before each file is made: 50, 90, 130 for three files.
    for (const std::string& name : c.files) WriteFile(folder.Path(name), RgbaFile(shade += 40));
    // Read before the tool runs, since a named photo.png may be rewritten. Empty bytes stand for a
    // case without that file.
    const Bytes photoBefore = fs::exists(folder.Path("photo.png")) ? ReadFile(folder.Path("photo.png")) : Bytes{};
    const ProcessResult result = RunProcess(PNGBLACK_TOOL_PATH, c.arguments, "", folder.Path());
    // This usage line belongs to the one-argument form, so seeing it would mean a file name had
    // been parsed as that form.
    EXPECT_FALSE(Contains(result.standardOutput, "Usage: pngblack \"input.png")) << result.standardOutput;
    for (const std::string& name : c.files) {
      const Bytes after = ReadFile(folder.Path(name));
      ASSERT_TRUE(DecodesAsPng(after)) << name;
      // Each file named is its own image blackened, never another's.
      const bool isNamed = std::find(c.arguments.begin(), c.arguments.end(), name) != c.arguments.end();
      if (isNamed) {
        EXPECT_TRUE(Contains(result.standardOutput, name + ": ")) << result.standardOutput;
      }
    }
    if (!photoBefore.empty() && std::find(c.arguments.begin(), c.arguments.end(), "photo.png") == c.arguments.end()) {
      EXPECT_EQ(ReadFile(folder.Path("photo.png")), photoBefore);
    }
    if (!photoBefore.empty()) {
      const OracleImage photo = DecodeWithLibpng(ReadFile(folder.Path("photo.png")));
      const OracleImage original = DecodeWithLibpng(photoBefore);
      ASSERT_TRUE(photo.ok && original.ok);
      // With four samples a pixel, index 6 is 1 * 4 + 2, the blue of the second pixel. Blackening
      // leaves opaque pixels alone, so a different value here would mean the content came from
      // another file.
      EXPECT_EQ(photo.samples[6], original.samples[6]) << "an opaque pixel's blue comes from photo.png itself";
    }
  }
}

TEST_F(ToolSafety, InvalidFilesFailAndAreLeftAsTheyAre) {
  struct Case {
    const char* name;
    Bytes file;
  };
  // Apart from its repeated header, the first case holds a proper 1 x 1 RGBA image: filter byte 0,
  // then the colour 1, 2, 3 under alpha 0. It has a hidden colour to blacken, so leaving the file
  // alone must come from refusing it, not from having nothing to do.
  const Case kCases[] = {
      {"two IHDR chunks",
       PngBuilder().Signature().Ihdr(1, 1, 8, 6).Ihdr(1, 1, 8, 6).Idat(Zlib({0, 1, 2, 3, 0})).Iend().Bytes()},
      {"a width of 0", PngBuilder().Signature().Ihdr(0, 1, 8, 6).Idat(Zlib({0})).Iend().Bytes()},
      {"a height of 0", PngBuilder().Signature().Ihdr(1, 0, 8, 6).Idat(Zlib({})).Iend().Bytes()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(At("bad.png"), c.file);
    const ProcessResult result = Run({"bad.png"});
    EXPECT_EQ(result.exitStatus, 1) << result.standardOutput << result.standardError;
    EXPECT_TRUE(Contains(result.standardError, "bad.png: ")) << result.standardError;
    EXPECT_TRUE(Contains(result.standardError, "left as it is")) << result.standardError;
    EXPECT_EQ(ReadFile(At("bad.png")), c.file);
  }
}

TEST_F(ToolSafety, HardLinkedFileIsReplacedWholeAndItsOtherNameKeepsTheOldFile) {
  const Bytes original = RgbaFile(200);
  WriteFile(At("a.png"), original);
  // Both names now lead to the same file. Writing in place through a.png would change b.png as
  // well, so the unchanged b.png below shows that a new file took over the name a.png.
  ASSERT_EQ(link(At("a.png").c_str(), At("b.png").c_str()), 0);
  const ProcessResult result = Run({"a.png"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_TRUE(Contains(result.standardOutput, "1 other hard link keeps the old file")) << result.standardOutput;
  EXPECT_EQ(ReadFile(At("b.png")), original);
  EXPECT_TRUE(DecodesAsPng(ReadFile(At("a.png"))));
  EXPECT_NE(ReadFile(At("a.png")), original);
}

TEST_F(ToolSafety, TwoRunsAtOnceOnOneFileThroughBothNamesLeaveCompleteFiles) {
  // How the three runs overlap can differ from round to round, and each round has its own folder
  // and its own image, from seeds 0 to 5.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    TempFolder folder;
    WriteFile(folder.Path("a.png"), SlowFile(static_cast<std::uint32_t>(round)));
    ASSERT_EQ(link(folder.Path("a.png").c_str(), folder.Path("b.png").c_str()), 0);
    // Both runs through a shell at once: each name given to one of them, and the first name to both.
    const std::string tool = PNGBLACK_TOOL_PATH;
    // Each process is waited for by its own id, because a bare wait would hide a failure. One
    // failing run sets s to 1, which becomes the exit status of the script. The single quotes keep
    // a tool path with spaces in one piece.
    const std::string script = "'" + tool + "' --force -q a.png & p1=$!; '" + tool + "' --force -q b.png & p2=$!; '" +
                               tool + "' --force -q a.png & p3=$!; s=0; for p in $p1 $p2 $p3; do wait $p || s=1; done; exit $s";
    const ProcessResult result = RunProcess("/bin/bash", {"-c", script}, "", folder.Path());
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    for (const char* name : {"a.png", "b.png"}) EXPECT_TRUE(DecodesAsPng(ReadFile(folder.Path(name)))) << name;
    EXPECT_TRUE(LeftTemporaries(folder.Path()).empty());
  }
}

// A header that claims 32768 x 32768 RGBA over a few bytes of data.
Bytes HugeHeaderFile() {
  // The header promises 32768 * 32768 * 4 bytes, 4 GiB of pixels, while the image data inflates to
  // 5 bytes, less than a single row.
  return PngBuilder().Signature().Ihdr(32768, 32768, 8, 6).Idat(Zlib({0, 0, 0, 0, 0})).Iend().Bytes();
}

// A zTXt chunk whose text inflates to inflatedBytes of 'a'.
Bytes TextBombFile(std::size_t inflatedBytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  // The output space is set once for the whole stream and never refilled, so it must hold the
  // complete result. The extra 1024 bytes are headroom over zlib's bound.
  Bytes compressed(deflateBound(&z, inflatedBytes) + 1024);
  // One block of 1 MiB is fed again and again, so the test never holds the whole text in memory.
  const Bytes block(1 << 20, 'a');
  z.next_out = compressed.data();
  z.avail_out = static_cast<uInt>(compressed.size());
  for (std::size_t left = inflatedBytes; left > 0;) {
    const std::size_t now = std::min(left, block.size());
    // The remainder is lowered before deflate is called, so the last block sees 0 and is sent with
    // Z_FINISH, which ends the stream. For 256 MiB that is the 256th block. inflatedBytes must be
    // above 0, or the loop never runs and no stream is written.
    left -= now;
    z.next_in = const_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(now);
    EXPECT_NE(deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH), Z_STREAM_ERROR);
  }
  compressed.resize(z.total_out);
  static_cast<void>(deflateEnd(&z));
  // The 9 bytes are the 7 letters of the keyword, the zero that ends it and the zero for the
  // method.
  Bytes payload(9 + compressed.size());
  std::memcpy(payload.data(), "Comment\0\0", 9);  // keyword, its end, compression method 0
  std::copy(compressed.begin(), compressed.end(), payload.begin() + 9);
  Bytes raw;
  for (std::uint32_t y = 0; y < 3; ++y) {
    raw.push_back(0);
    // The diagonal gives three transparent pixels that still hold 9, 9, 9, so the tool has
    // something to blacken in this file.
    for (std::uint32_t x = 0; x < 4; ++x) raw.insert(raw.end(), {9, 9, 9, static_cast<std::uint8_t>(x == y ? 0 : 255)});
  }
  return PngBuilder().Signature().Ihdr(4, 3, 8, 6).Chunk("zTXt", payload).Idat(Zlib(raw)).Iend().Bytes();
}

TEST_F(ToolSafety, MemoryFollowsWhatAFileHoldsNotWhatItClaims) {
  if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time (Debian's time) measures the peak";
  WriteFile(At("huge.png"), HugeHeaderFile());
  // The format %M prints the peak resident size in kilobytes. It comes after anything the tool
  // itself wrote to standard error, and time passes on the tool's exit status.
  const ProcessResult huge = RunProcess("/usr/bin/time", {"-f", "%M", PNGBLACK_TOOL_PATH, "huge.png"}, "", folder_.Path());
  EXPECT_EQ(huge.exitStatus, 1) << huge.standardError;
  EXPECT_TRUE(Contains(huge.standardError, "huge.png: ")) << huge.standardError;
  EXPECT_EQ(ReadFile(At("huge.png")), HugeHeaderFile());
  const long hugePeak = PeakKilobytes(huge);
  // A peak that could not be read is -1, which would slip under the upper bound below if it were
  // not stopped here.
  ASSERT_GT(hugePeak, 0) << huge.standardError;
  // Under AddressSanitizer its quarantine keeps freed memory resident and its shadow adds to every
  // read: the bounds hold for the tool as it ships, which the Release run measures.
  if (!kUnderAddressSanitizer) {
    EXPECT_LT(hugePeak, 64 * 1024) << "kilobytes resident";
  }

  // 256 MB of text: kept as it was read, never inflated past the limit.
  const Bytes bomb = TextBombFile(std::size_t{256} << 20);
  WriteFile(At("bomb.png"), bomb);
  const ProcessResult text = RunProcess("/usr/bin/time", {"-f", "%M", PNGBLACK_TOOL_PATH, "bomb.png"}, "", folder_.Path());
  EXPECT_EQ(text.exitStatus, 0) << text.standardError;
  const long textPeak = PeakKilobytes(text);
  ASSERT_GT(textPeak, 0) << text.standardError;
  if (!kUnderAddressSanitizer) {
    // The bound is 96 MiB, well under the 256 MiB of text, so holding the inflated text in memory
    // would break it.
    EXPECT_LT(textPeak, 96 * 1024) << "kilobytes resident";
  }
  const Bytes written = ReadFile(At("bomb.png"));
  const std::vector<ParsedChunk> before = ParseChunks(bomb);
  const std::vector<ParsedChunk> after = ParseChunks(written);
  // Gives the data of the first zTXt chunk, or empty bytes when there is none. The input has one,
  // so an output that lost it fails the comparison, which is made on the compressed bytes.
  const auto zTXtOf = [](const std::vector<ParsedChunk>& chunks) {
    for (const ParsedChunk& chunk : chunks) {
      if (chunk.type == "zTXt") return chunk.data;
    }
    return Bytes{};
  };
  EXPECT_EQ(zTXtOf(after), zTXtOf(before));
  EXPECT_TRUE(DecodesAsPng(written));
}

TEST_F(ToolSafety, FailedWritesToStandardOutputFailTheFile) {
  WriteFile(At("a.png"), RgbaFile(90));
  // A full disk.
  const std::string tool = PNGBLACK_TOOL_PATH;
  // Every write to /dev/full fails as if the disk had no space left. The shell is there for the
  // redirection, and its exit status is the tool's.
  const ProcessResult full = RunProcess("/bin/sh", {"-c", "'" + tool + "' --stdout a.png > /dev/full"}, "", folder_.Path());
  EXPECT_EQ(full.exitStatus, 1) << full.standardError;
  EXPECT_TRUE(Contains(full.standardError, "a.png: EWriteError")) << full.standardError;
  EXPECT_FALSE(Contains(full.standardError, "1 written")) << full.standardError;
  // A pipe whose reader is gone.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The reading end is closed before the fork, so the child does not inherit it. An inherited copy
  // would count as a reader, and writes to the pipe would not fail.
  close(ends[0]);
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    // Status 98 means the folder could not be entered and 99 that the tool could not be started,
    // so neither passes for the expected 1. _exit leaves without running the exit handlers the
    // child inherited from the test process.
    if (chdir(folder_.Path().c_str()) != 0) _exit(98);
    execl(PNGBLACK_TOOL_PATH, PNGBLACK_TOOL_PATH, "--stdout", "a.png", static_cast<char*>(nullptr));
    _exit(99);
  }
  close(ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // By default, writing to a pipe without a reader kills the process with SIGPIPE. The tool has to
  // end normally with status 1 instead.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(ToolSafety, NamesThatAreNotTextStayRecoverableAndHarmless) {
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, and the escape sequence would turn a
  // terminal's text red if it were printed raw.
  const std::string odd = std::string("a\xff\xfe") + "\x1b[31m.png";
  WriteFile(At(odd), RgbaFile(70));
  const ProcessResult json = Run({"-n", "--json", odd});
  ASSERT_EQ(json.exitStatus, 0) << json.standardError;
  // A strict reader: the line must be UTF-8 and JSON, and its base64 field the name's exact bytes.
  WriteTextFile(At("line.json"), json.standardOutput);
  // Strict decoding and json.loads both raise on bad input, which makes Python exit with a nonzero
  // status. The name leaves through the binary buffer, since text output could not carry its stray
  // bytes unchanged.
  const ProcessResult parsed = RunProcess(
      "/usr/bin/python3",
      {"-c",
       "import base64, json, sys; line = open(sys.argv[1], 'rb').read().decode('utf-8', 'strict'); "
       "o = json.loads(line); sys.stdout.buffer.write(base64.b64decode(o['path_base64']))",
       At("line.json")});
  EXPECT_EQ(parsed.exitStatus, 0) << parsed.standardError;
  EXPECT_EQ(parsed.standardOutput, odd);
  // The text report shows the escape sequence and the stray bytes as text, not as they are.
  const ProcessResult text = Run({"-n", odd});
  EXPECT_EQ(text.exitStatus, 0);
  EXPECT_FALSE(Contains(text.standardOutput, "\x1b")) << text.standardOutput;
  // The doubled backslashes in this literal stand for single ones: the report spells each
  // unprintable byte as \x and two capital hex digits, while the printable [31m stays as it is.
  EXPECT_TRUE(Contains(text.standardOutput, "a\\xFF\\xFE\\x1B[31m.png: ")) << text.standardOutput;
}

TEST_F(ToolSafety, InterruptedRunRemovesItsTemporariesAndReportsWhatItDid) {
  struct Case {
    int signal;
    int shellStatus;
  };
  // A shell reports a process ended by a signal as 128 plus the signal's number: 2 gives 130, 15
  // gives 143 and 1 gives 129.
  const Case kCases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.signal);
    TempFolder folder;
    constexpr int kFiles = 60;
    std::vector<Bytes> originals;
    std::vector<std::string> arguments = {"-O4", "-j2", "--no-progress"};
    for (int i = 0; i < kFiles; ++i) {
      originals.push_back(SlowFile(static_cast<std::uint32_t>(i)));
      const std::string name = FileName(i);
      WriteFile(folder.Path(name), originals.back());
      arguments.push_back(name);
    }
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    if (child == 0) {
      // Both output streams share one pipe, so the file reports and the notice of the interruption
      // all end up in seen.
      dup2(output[1], STDOUT_FILENO);
      dup2(output[1], STDERR_FILENO);
      close(output[0]);
      if (chdir(folder.Path().c_str()) != 0) _exit(98);
      std::vector<char*> argv = {const_cast<char*>(PNGBLACK_TOOL_PATH)};
      // The pointers lead into the strings of arguments, which stay unchanged until execv replaces
      // the process. The list must end with a null pointer.
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(PNGBLACK_TOOL_PATH, argv.data());
      _exit(99);
    }
    // While the test holds this end open, read never reports the end of the output, and the second
    // reading loop would wait forever.
    close(output[1]);
    // The signal comes once the first file is reported: the run is under way, most files still to do.
    std::string seen;
    char buffer[4096];
    // The newline is looked for before each read, so the loop does not block again once a full
    // line has come. It also stops if the tool ends without writing one.
    for (ssize_t n; seen.find('\n') == std::string::npos && (n = read(output[0], buffer, sizeof buffer)) > 0;) {
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    kill(child, c.signal);
    // The rest is read before waiting for the child, because a child blocked on a full pipe would
    // never end.
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The tool must end by the signal itself, not by exiting with a number such as 130, so that
    // whoever started it can see it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << seen;
    EXPECT_EQ(128 + WTERMSIG(status), c.shellStatus);
    EXPECT_TRUE(Contains(seen, "interrupted by")) << seen;
    EXPECT_TRUE(LeftTemporaries(folder.Path()).empty());
    int reported = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = FileName(i);
      const Bytes now = ReadFile(folder.Path(name));
      // The leading f and the colon keep names apart: "f1.png: " is not found inside "f11.png: ".
      const bool isReported = Contains(seen, name + ": ");
      reported += isReported ? 1 : 0;
      // A file is either reported and complete, or untouched.
      if (isReported) {
        EXPECT_TRUE(DecodesAsPng(now)) << name;
      } else {
        EXPECT_EQ(now, originals[static_cast<std::size_t>(i)]) << name;
      }
    }
    // The signal was sent only after a line had arrived, so at least one file should be reported.
    // Fewer than 60 shows that the signal cut the run short.
    EXPECT_GE(reported, 1);
    EXPECT_LT(reported, kFiles);
  }
}

}  // namespace
