// The deliberately broken PngSuite images (names starting with x) through the tool: each ends with
// the error its bytes call for, a two-line report, exit status 1 and no output written.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

const std::string kInvalidFileHeader =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
const std::string kInvalidCrc =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error).";
const std::string kInvalidIhdr =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
    "might be corrupted.";
const std::string kNoImageData = "This \"Portable Network Graphics\" image contains no data.";

struct BrokenFile {
  const char* name;
  const char* errorClass;
  const std::string& message;
};

// Worked out from each file's bytes: signature, chunk walk, CRCs recomputed with an independent zlib.
const BrokenFile kBrokenFiles[] = {
    // Signature bytes 1, 2, 4 and 7 damaged; 0D 0D 1A 0D and 0A 0A 1A 0A are line-end conversions.
    {"xs1n0g01", "EPNGInvalidFileHeader", kInvalidFileHeader},  // 09 50 4E 47 ...
    {"xs2n0g01", "EPNGInvalidFileHeader", kInvalidFileHeader},  // 89 51 4E 47 ...
    {"xs4n0g01", "EPNGInvalidFileHeader", kInvalidFileHeader},  // 89 50 4E 67 ...
    {"xs7n0g01", "EPNGInvalidFileHeader", kInvalidFileHeader},  // ... 0D 0A 20 0A
    {"xcrn0g04", "EPNGInvalidFileHeader", kInvalidFileHeader},  // ... 0D 0D 1A 0D
    {"xlfn0g04", "EPNGInvalidFileHeader", kInvalidFileHeader},  // ... 0A 0A 1A 0A
    // Colour types 1 and 9, and RGB at bit depths 0, 3 and 99: the header loads (it checks neither),
    // but no row routine exists for the pair, so the image data is refused as a bad header.
    {"xc1n0g08", "EPngInvalidIHDR", kInvalidIhdr},
    {"xc9n2c08", "EPngInvalidIHDR", kInvalidIhdr},
    {"xd0n2c08", "EPngInvalidIHDR", kInvalidIhdr},
    {"xd3n2c08", "EPngInvalidIHDR", kInvalidIhdr},
    {"xd9n2c08", "EPngInvalidIHDR", kInvalidIhdr},
    // The IHDR chunk's stored CRC does not match its bytes: caught before any header field is looked at.
    {"xhdn0g08", "EPngInvalidCRC", kInvalidCrc},
    // The IDAT chunk's CRC does not match; its zlib data is sound, so the rows decode and the check fails.
    {"xcsn0g01", "EPngInvalidCRC", kInvalidCrc},
    // IHDR, gAMA, IEND: no IDAT chunk at all.
    {"xdtn0g01", "EPNGNoImageData", kNoImageData},
};

// "Exception <class> in module pngblack at 0x<hex>." then the message, then an empty line.
void ExpectReport(const ProcessResult& result, const std::string& errorClass, const std::string& message) {
  EXPECT_EQ(result.exitStatus, 1);
  const std::string& report = result.standardError;
  const std::string start = "Exception " + errorClass + " in module pngblack at 0x";
  ASSERT_EQ(report.substr(0, start.size()), start) << report;
  const std::size_t addressEnd = report.find_first_not_of("0123456789abcdefABCDEF", start.size());
  ASSERT_NE(addressEnd, std::string::npos) << report;
  EXPECT_GT(addressEnd, start.size()) << report;
  EXPECT_EQ(report.substr(addressEnd), ".\n" + message + "\n\n");
  EXPECT_EQ(result.standardOutput.find("Not found alpha"), std::string::npos);
}

TEST(BrokenFiles, EachEndsWithItsErrorAndWritesNothing) {
  const std::filesystem::path suite = PNGSUITE_DIR;
  if (!std::filesystem::is_directory(suite)) GTEST_SKIP() << "no PngSuite at " << suite;

  // Every x file of the suite has its row: a new one must be worked out before it counts.
  int listed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    const std::string name = entry.path().stem().string();
    if (name.front() != 'x' || entry.path().extension() != ".png") continue;
    ++listed;
    bool known = false;
    for (const BrokenFile& file : kBrokenFiles) known = known || name == file.name;
    EXPECT_TRUE(known) << name << " has no expected error";
  }
  EXPECT_EQ(listed, static_cast<int>(std::size(kBrokenFiles)));

  for (const BrokenFile& file : kBrokenFiles) {
    SCOPED_TRACE(file.name);
    const std::string input = (suite / (std::string(file.name) + ".png")).string();
    TempFolder folder;
    const std::string fresh = folder.Path("fresh.png");
    ExpectReport(RunProcess(PNGBLACK_TOOL_PATH, {input + "|5|9|" + fresh + "|"}), file.errorClass, file.message);
    EXPECT_FALSE(std::filesystem::exists(fresh));

    const std::string existing = folder.Path("existing.png");
    WriteTextFile(existing, "earlier content");
    ExpectReport(RunProcess(PNGBLACK_TOOL_PATH, {input + "|1|0|" + existing + "|"}), file.errorClass, file.message);
    EXPECT_EQ(ReadTextFile(existing), "earlier content");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"existing.png"});
  }
}

}  // namespace
