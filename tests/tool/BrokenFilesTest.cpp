// Broken files through the tool: byte patches of a generated image and, where it is present, the
// deliberately broken PngSuite images (names starting with x). Each ends with the error its bytes
// call for, a two-line report, exit status 1 and no output written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ConformanceCorpus.h"
#include "tests/support/PngBuilder.h"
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
const std::string kIhdrNotFirst =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
    "first).";
const std::string kUnknownCriticalChunk =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
const std::string kSizeExceeds =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
const std::string kUnknownCompression =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
const std::string kUnknownInterlace =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";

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

// Both ways the tool may meet a broken file: no output yet, and an output that must stay as it was.
void ExpectRefusedWithoutOutput(const std::string& input, const char* errorClass, const std::string& message) {
  TempFolder folder;
  const std::string fresh = folder.Path("fresh.png");
  ExpectReport(RunProcess(PNGBLACK_TOOL_PATH, {input + "|5|9|" + fresh + "|"}), errorClass, message);
  EXPECT_FALSE(std::filesystem::exists(fresh));

  const std::string existing = folder.Path("existing.png");
  WriteTextFile(existing, "earlier content");
  ExpectReport(RunProcess(PNGBLACK_TOOL_PATH, {input + "|1|0|" + existing + "|"}), errorClass, message);
  EXPECT_EQ(ReadTextFile(existing), "earlier content");
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"existing.png"});
}

using Bytes = std::vector<std::uint8_t>;

// Where a patch applies: from the start of the signature or of the first chunk of a type (its length
// field), from that chunk's data or from its CRC.
enum class From { kStart, kData, kCrc };
enum class Damage {
  kReplace,    // old bytes, checked, become the new ones; lengths may differ
  kFlipBits,   // the byte is XORed with the first new byte (a CRC, whose value is not worked out here)
  kDropChunk,  // the whole chunk goes
  kCutFile,    // the file ends here
};

struct Patch {
  const char* fault;
  const char* chunk;  // "" for the signature
  From from;
  std::size_t at;
  Damage damage;
  Bytes old, replacement;
  bool repairCrc;  // the chunk's CRC made right again, so the content is the fault
  const char* errorClass;
  // A copy, not a reference: GCC 12 leaves rows that it could build at compile time all zero.
  std::string message;
};

// The base: RGBA 8-bit, 9 x 2, not interlaced, written by libpng as IHDR, one IDAT, IEND. Its IHDR
// data: width 0 0 0 9, height 0 0 0 2, bit depth 8, colour type 6, then three zero method bytes.
constexpr const char* kBase = "c6d8n-9x2.png";
const Patch kPatches[] = {
    // Signature 89 50 4E 47 0D 0A 1A 0A as transfers damage it.
    {"7-bit transfer clears the high bit", "", From::kStart, 0, Damage::kReplace, {0x89}, {0x09}, false,
     "EPNGInvalidFileHeader", kInvalidFileHeader},
    {"one bit per byte changed: P becomes Q", "", From::kStart, 1, Damage::kReplace, {0x50}, {0x51}, false,
     "EPNGInvalidFileHeader", kInvalidFileHeader},
    {"one bit per byte changed: G becomes g", "", From::kStart, 3, Damage::kReplace, {0x47}, {0x67}, false,
     "EPNGInvalidFileHeader", kInvalidFileHeader},
    {"end-of-file mark becomes a space", "", From::kStart, 6, Damage::kReplace, {0x1A}, {0x20}, false,
     "EPNGInvalidFileHeader", kInvalidFileHeader},
    {"CR LF becomes LF", "", From::kStart, 4, Damage::kReplace, {0x0D, 0x0A}, {0x0A}, false,
     "EPNGInvalidFileHeader", kInvalidFileHeader},
    {"LF becomes CR LF", "", From::kStart, 4, Damage::kReplace, {0x0D, 0x0A, 0x1A, 0x0A},
     {0x0D, 0x0D, 0x0A, 0x1A, 0x0D, 0x0A}, false, "EPNGInvalidFileHeader", kInvalidFileHeader},
    {"LF becomes CR", "", From::kStart, 5, Damage::kReplace, {0x0A, 0x1A, 0x0A}, {0x0D, 0x1A, 0x0D}, false,
     "EPNGInvalidFileHeader", kInvalidFileHeader},
    {"CR becomes LF", "", From::kStart, 4, Damage::kReplace, {0x0D}, {0x0A}, false, "EPNGInvalidFileHeader",
     kInvalidFileHeader},
    // The header loads without checking colour type or bit depth, but no row routine exists for the
    // pair, so the image data is refused as a bad header.
    {"colour type 1", "IHDR", From::kData, 9, Damage::kReplace, {6}, {1}, true, "EPngInvalidIHDR", kInvalidIhdr},
    {"colour type 9", "IHDR", From::kData, 9, Damage::kReplace, {6}, {9}, true, "EPngInvalidIHDR", kInvalidIhdr},
    {"bit depth 0", "IHDR", From::kData, 8, Damage::kReplace, {8}, {0}, true, "EPngInvalidIHDR", kInvalidIhdr},
    {"bit depth 99", "IHDR", From::kData, 8, Damage::kReplace, {8}, {99}, true, "EPngInvalidIHDR", kInvalidIhdr},
    {"RGBA at bit depth 4", "IHDR", From::kData, 8, Damage::kReplace, {8}, {4}, true, "EPngInvalidIHDR",
     kInvalidIhdr},
    {"width of 65545", "IHDR", From::kData, 1, Damage::kReplace, {0}, {1}, true, "EPNGSizeExceeds", kSizeExceeds},
    {"compression method 1", "IHDR", From::kData, 10, Damage::kReplace, {0}, {1}, true, "EPNGUnknownCompression",
     kUnknownCompression},
    {"interlace method 2", "IHDR", From::kData, 12, Damage::kReplace, {0}, {2}, true, "EPNGUnknownInterlace",
     kUnknownInterlace},
    {"first chunk IHDr, not IHDR", "IHDR", From::kStart, 7, Damage::kReplace, {'R'}, {'r'}, false,
     "EPNGIHDRNotFirst", kIhdrNotFirst},
    {"CRC of IHDR wrong", "IHDR", From::kCrc, 3, Damage::kFlipBits, {}, {0x01}, false, "EPngInvalidCRC",
     kInvalidCrc},
    {"CRC of IDAT wrong", "IDAT", From::kCrc, 3, Damage::kFlipBits, {}, {0x01}, false, "EPngInvalidCRC",
     kInvalidCrc},
    {"IDAT renamed to the unknown critical IDAX", "IDAT", From::kStart, 7, Damage::kReplace, {'T'}, {'X'}, true,
     "EPNGUnknownCriticalChunk", kUnknownCriticalChunk},
    {"no IDAT before IEND", "IDAT", From::kStart, 0, Damage::kDropChunk, {}, {}, false, "EPNGNoImageData",
     kNoImageData},
    {"file cut inside IDAT", "IDAT", From::kData, 20, Damage::kCutFile, {}, {}, false, "EPngInvalidCRC",
     kInvalidCrc},
    // The IDAT's length is below 2^24, so its first byte is 0; 0x80 makes it 2^31 and more.
    {"IDAT length of 2^31 and more", "IDAT", From::kStart, 0, Damage::kReplace, {0}, {0x80}, false,
     "EPngInvalidCRC", kInvalidCrc},
};

std::uint32_t BigEndian32(const Bytes& bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}

// The file with the patch applied; an empty result when the patch does not fit the file.
Bytes Patched(Bytes file, const Patch& patch) {
  std::size_t start = 0;
  std::size_t length = 0;
  if (patch.chunk[0] != '\0') {
    start = 8;
    while (start + 8 <= file.size() &&
           std::string(file.begin() + static_cast<std::ptrdiff_t>(start) + 4,
                       file.begin() + static_cast<std::ptrdiff_t>(start) + 8) != patch.chunk) {
      start += 12 + std::size_t{BigEndian32(file, start)};
    }
    if (start + 12 > file.size()) {
      ADD_FAILURE() << "no " << patch.chunk << " chunk in the base";
      return {};
    }
    length = BigEndian32(file, start);
  }
  const std::size_t data = start + 8;
  const std::size_t crc = data + length;
  const std::size_t at = (patch.from == From::kStart ? start : patch.from == From::kData ? data : crc) + patch.at;
  const auto position = file.begin() + static_cast<std::ptrdiff_t>(at);
  switch (patch.damage) {
    case Damage::kReplace:
      if (!std::equal(patch.old.begin(), patch.old.end(), position)) {
        ADD_FAILURE() << "the base does not hold the expected bytes at " << at;
        return {};
      }
      file.erase(position, position + static_cast<std::ptrdiff_t>(patch.old.size()));
      file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), patch.replacement.begin(), patch.replacement.end());
      break;
    case Damage::kFlipBits:
      file[at] ^= patch.replacement[0];
      break;
    case Damage::kDropChunk:
      file.erase(file.begin() + static_cast<std::ptrdiff_t>(start), file.begin() + static_cast<std::ptrdiff_t>(crc + 4));
      break;
    case Damage::kCutFile:
      file.resize(at);
      break;
  }
  if (patch.repairCrc) {
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(start) + 4,
                           file.begin() + static_cast<std::ptrdiff_t>(data));
    const std::uint32_t right = ChunkCrc(type.c_str(), Bytes(file.begin() + static_cast<std::ptrdiff_t>(data),
                                                            file.begin() + static_cast<std::ptrdiff_t>(crc)));
    for (int i = 0; i < 4; ++i) file[crc + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(right >> (24 - 8 * i));
  }
  return file;
}

TEST(BrokenFiles, EachPatchOfAGeneratedFileEndsWithItsErrorAndWritesNothing) {
  std::ifstream base(GeneratedCorpusFile(kBase), std::ios::binary);
  const Bytes good(std::istreambuf_iterator<char>(base), {});
  ASSERT_FALSE(good.empty());
  TempFolder inputs;
  {
    SCOPED_TRACE("the base itself");  // so that every failure below is the patch's doing
    const std::string input = inputs.Path("good.png");
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(good.data()),
                                                 static_cast<std::streamsize>(good.size()));
    const ProcessResult run = RunProcess(PNGBLACK_TOOL_PATH, {input + "|5|9|" + inputs.Path("out.png") + "|"});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE(std::filesystem::exists(inputs.Path("out.png")));
  }
  for (const Patch& patch : kPatches) {
    SCOPED_TRACE(patch.fault);
    const Bytes broken = Patched(good, patch);
    ASSERT_FALSE(broken.empty());
    ASSERT_NE(broken, good);
    const std::string input = inputs.Path("broken.png");
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(broken.data()), static_cast<std::streamsize>(broken.size()));
    ExpectRefusedWithoutOutput(input, patch.errorClass, patch.message);
  }
}

PNGSUITE_TEST(BrokenFiles, EachEndsWithItsErrorAndWritesNothing) {
  const std::filesystem::path suite = PngSuiteFolder();
  ASSERT_FALSE(suite.empty()) << "PNGSUITE_DIR names no folder";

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
    ExpectRefusedWithoutOutput((suite / (std::string(file.name) + ".png")).string(), file.errorClass, file.message);
  }
}

}  // namespace
