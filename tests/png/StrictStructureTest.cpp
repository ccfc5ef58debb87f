// The strict read: each structural fault the writer would carry raises its reason; the lenient read stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/PngImage.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Small PNG files are put together in memory, most with a structural fault, and read by TPNGObject
// with StrictStructure on or off. ReadAndWrite turns each read and the rewrite after it into a
// plain Outcome, so the tests compare strings and bytes instead of catching exceptions. FaultCases
// feeds two tests that depend on each other: a file must be refused with its exact reason when
// strict, and must still read when lenient. The last two tests mark the other limit, with faults
// the writer mends and valid corpus files, which the strict read has to accept.
struct Outcome {
  std::string errorClass;  // empty when ReadPng succeeded
  std::string message;
  Bytes written;  // what WritePng made of the image read, when it was read
};

// Only ReadPng runs inside the try. An exception from WritePng leaves this function and fails the
// calling test, so a non-empty errorClass can only mean that the read was refused.
Outcome ReadAndWrite(const Bytes& file, bool isStrict, bool isExact) {
  TPNGObject image;
  // Both switches are set before ReadPng because they govern the read; a new image for each call
  // keeps one case from affecting the next.
  image.StrictStructure = isStrict;
  image.ExactSamples = isExact;
  Outcome outcome;
  TMemoryStream in(file);
  try {
    image.ReadPng(in);
  } catch (const Exception& error) {
    outcome.errorClass = error.ClassName();
    outcome.message = error.Message();
    // Nothing is written after a failed read, so written stays empty here.
    return outcome;
  }
  TMemoryStream out;
  image.WritePng(out);
  outcome.written = out.Bytes();
  return outcome;
}

// The rows are uncompressed scanlines: the leading 0 is the filter type None and the samples
// follow. They go through Zlib before they become IDAT data.
const Bytes kGray = {0, 0x80};            // a 1 x 1 row of grey 8-bit
const Bytes kRgb = {0, 10, 20, 30};       // a 1 x 1 row of RGB 8-bit
const Bytes kRgba = {0, 10, 20, 30, 40};  // a 1 x 1 row of RGBA 8-bit
const Bytes kIndex = {0, 0};              // a 1 x 1 row of palette index 0 (8 or 1 bit)
// Six bytes make two RGB entries, so index 0 is valid, while a tRNS chunk of three bytes has one
// alpha value too many.
const Bytes kTwoEntries = {1, 2, 3, 4, 5, 6};
// Big-endian 0x0000B18F is 45455, which gAMA defines as the gamma times 100000, so about 0.45.
const Bytes kGamma = {0, 0, 0xB1, 0x8F};
const Bytes kTime = {0x07, 0xD0, 6, 1, 12, 30, 45};

// The builder comes back with the signature and header already in it, and a case appends its
// chunks in file order. That order is itself what many cases test.
PngBuilder Gray() { return PngBuilder().Signature().Ihdr(1, 1, 8, 0); }
// No PLTE is added here: each case supplies, repeats, misplaces or omits it.
PngBuilder Palette() { return PngBuilder().Signature().Ihdr(1, 1, 8, 3); }

// The isExact field becomes ExactSamples for the read. The reason is the whole expected message,
// and stays empty where the strict read is expected to succeed.
struct Case {
  const char* name;
  Bytes file;
  bool isExact;
  const char* reason;
  // libpng takes a few faults of the standard in silence: a palette longer than the bit depth can
  // index (it cuts it) and a tEXt keyword out of length.
  bool isNoticedByLibpng = true;
};

// A row added here has to meet both tests that loop over the list: the strict read raises exactly
// its reason, and the lenient read succeeds. For example, nine PLTE bytes are 3 entries, but a bit
// depth of 1 can index only 2, hence "holds 3 entries, more than the bit depth of 1 can index".
std::vector<Case> FaultCases() {
  // Thirteen header bytes: width 1, height 1, bit depth 8, colour type 0, compression 0, filter
  // method 1, interlace 0. Only the filter method is out of the standard.
  const Bytes filterMethod1 = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 1, 0};
  // A valid 13-byte grey header with one extra byte. Its row sets isExact, and the strict read
  // refuses this length only together with ExactSamples.
  const Bytes longHeader = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0, 0};
  return {
      {"two IHDR", Gray().Ihdr(1, 1, 8, 0).Idat(Zlib(kGray)).Iend().Bytes(), false, "The file holds two IHDR chunks"},
      {"width 0", PngBuilder().Signature().Ihdr(0, 1, 8, 0).Idat(Zlib({0})).Iend().Bytes(), false,
       "The image has a width of 0"},
      {"height 0", PngBuilder().Signature().Ihdr(1, 0, 8, 0).Idat(Zlib({})).Iend().Bytes(), false,
       "The image has a height of 0"},
      {"palette at 16 bits",
       PngBuilder().Signature().Ihdr(1, 1, 16, 3).Chunk("PLTE", {1, 2, 3}).Idat(Zlib({0, 0, 0})).Iend().Bytes(), false,
       "Colour type 3 does not allow a bit depth of 16"},
      {"filter method 1", PngBuilder().Signature().Chunk("IHDR", filterMethod1).Idat(Zlib(kGray)).Iend().Bytes(), false,
       "The header names filter method 1; PNG defines only 0"},
      {"palette image without PLTE", Palette().Idat(Zlib(kIndex)).Iend().Bytes(), false,
       "The palette image has no PLTE chunk before its image data"},
      {"PLTE in a grey image", Gray().Chunk("PLTE", {1, 2, 3}).Idat(Zlib(kGray)).Iend().Bytes(), false,
       "The grey image holds a PLTE chunk"},
      {"two PLTE", Palette().Chunk("PLTE", {1, 2, 3}).Chunk("PLTE", {4, 5, 6}).Idat(Zlib(kIndex)).Iend().Bytes(), false,
       "The file holds two PLTE chunks"},
      {"PLTE after IDAT",
       PngBuilder().Signature().Ihdr(1, 1, 8, 2).Idat(Zlib(kRgb)).Chunk("PLTE", {1, 2, 3}).Iend().Bytes(), false,
       "The PLTE chunk comes after the image data"},
      {"empty PLTE", Palette().Chunk("PLTE", {}).Idat(Zlib(kIndex)).Iend().Bytes(), false,
       "The PLTE chunk holds no entries"},
      {"PLTE beyond the bit depth",
       PngBuilder()
           .Signature()
           .Ihdr(1, 1, 1, 3)
           .Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9})
           .Idat(Zlib(kIndex))
           .Iend()
           .Bytes(),
       false, "The PLTE chunk holds 3 entries, more than the bit depth of 1 can index", false},
      {"tRNS with alpha",
       PngBuilder().Signature().Ihdr(1, 1, 8, 6).Chunk("tRNS", {0, 0, 0, 0, 0, 0}).Idat(Zlib(kRgba)).Iend().Bytes(),
       false, "The image has an alpha channel and a tRNS chunk"},
      {"tRNS longer than the palette",
       Palette().Chunk("PLTE", kTwoEntries).Chunk("tRNS", {0, 0, 0}).Idat(Zlib(kIndex)).Iend().Bytes(), false,
       "The tRNS chunk holds 3 entries, more than the palette's 2"},
      {"tRNS before PLTE", Palette().Chunk("tRNS", {0}).Chunk("PLTE", kTwoEntries).Idat(Zlib(kIndex)).Iend().Bytes(),
       false, "The tRNS chunk comes before the PLTE chunk"},
      {"grey tRNS of 3 bytes", Gray().Chunk("tRNS", {0, 0, 0}).Idat(Zlib(kGray)).Iend().Bytes(), false,
       "The tRNS chunk holds 3 bytes"},
      {"two tRNS", Gray().Chunk("tRNS", {0, 1}).Chunk("tRNS", {0, 2}).Idat(Zlib(kGray)).Iend().Bytes(), false,
       "The file holds two tRNS chunks"},
      {"tRNS after IDAT", Gray().Idat(Zlib(kGray)).Chunk("tRNS", {0, 1}).Iend().Bytes(), false,
       "The tRNS chunk comes after the image data"},
      {"two gAMA", Gray().Chunk("gAMA", kGamma).Chunk("gAMA", kGamma).Idat(Zlib(kGray)).Iend().Bytes(), false,
       "The file holds two gAMA chunks"},
      {"gAMA after PLTE", Palette().Chunk("PLTE", kTwoEntries).Chunk("gAMA", kGamma).Idat(Zlib(kIndex)).Iend().Bytes(),
       false, "The gAMA chunk comes after the PLTE chunk"},
      {"gAMA after IDAT", Gray().Idat(Zlib(kGray)).Chunk("gAMA", kGamma).Iend().Bytes(), false,
       "The gAMA chunk comes after the image data"},
      {"two tIME", Gray().Idat(Zlib(kGray)).Chunk("tIME", kTime).Chunk("tIME", kTime).Iend().Bytes(), false,
       "The file holds two tIME chunks"},
      {"two pHYs",
       Gray()
           .Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 0})
           .Chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 0})
           .Idat(Zlib(kGray))
           .Iend()
           .Bytes(),
       false, "The file holds two pHYs chunks"},
      {"sRGB after PLTE", Palette().Chunk("PLTE", kTwoEntries).Chunk("sRGB", {0}).Idat(Zlib(kIndex)).Iend().Bytes(),
       false, "The sRGB chunk comes after the PLTE chunk"},
      {"bKGD before PLTE", Palette().Chunk("bKGD", {0}).Chunk("PLTE", kTwoEntries).Idat(Zlib(kIndex)).Iend().Bytes(),
       false, "The bKGD chunk comes before the PLTE chunk"},
      {"chunk type with a digit", Gray().Chunk("ab1c", {1}).Idat(Zlib(kGray)).Iend().Bytes(), false,
       "A chunk type holds a byte that is no letter"},
      {"IEND with data", Gray().Idat(Zlib(kGray)).Chunk("IEND", {0}).Bytes(), false, "The IEND chunk holds data"},
      {"tEXt without keyword", Gray().Chunk("tEXt", {0, 'a', 'b'}).Idat(Zlib(kGray)).Iend().Bytes(), false,
       "The tEXt chunk's keyword is empty or longer than 79 bytes", false},
      {"gAMA of 3 bytes", Gray().Chunk("gAMA", {0, 0, 1}).Idat(Zlib(kGray)).Iend().Bytes(), false,
       "The gAMA chunk holds 3 bytes"},
      {"gAMA of 0", Gray().Chunk("gAMA", {0, 0, 0, 0}).Idat(Zlib(kGray)).Iend().Bytes(), false,
       "The gAMA chunk holds a gamma of 0"},
      {"tIME of 6 bytes", Gray().Idat(Zlib(kGray)).Chunk("tIME", {7, 0xD0, 6, 1, 12, 30}).Iend().Bytes(), false,
       "The tIME chunk holds 6 bytes"},
      {"tIME in month 13", Gray().Idat(Zlib(kGray)).Chunk("tIME", {7, 0xD0, 13, 1, 12, 30, 45}).Iend().Bytes(), false,
       "The tIME chunk holds a month, day or time of day out of range"},
      {"exact: IHDR of 14 bytes", PngBuilder().Signature().Chunk("IHDR", longHeader).Idat(Zlib(kGray)).Iend().Bytes(),
       true, "The IHDR chunk holds 14 bytes"},
  };
}

// Messages are compared whole, so rewording one in the reader means changing its row too. A file
// that reads without error leaves both strings empty and fails both checks, and the loop still
// goes on to the remaining cases.
TEST(StrictStructure, EachCarriedFaultRaisesItsReason) {
  for (const Case& c : FaultCases()) {
    SCOPED_TRACE(c.name);
    const Outcome strict = ReadAndWrite(c.file, /*isStrict=*/true, c.isExact);
    EXPECT_EQ(strict.errorClass, "EPngInvalidStructure");
    EXPECT_EQ(strict.message, c.reason);
  }
}

// Off by default, and off the files read as they always have; what they write is what the strict
// read guards against: libpng complains about it.
TEST(StrictStructure, OffTheFaultyFilesReadAndWriteTheirFault) {
  // A newly made object pins the default, which callers that never set the switch depend on.
  EXPECT_FALSE(TPNGObject().StrictStructure);
  for (const Case& c : FaultCases()) {
    SCOPED_TRACE(c.name);
    const Outcome lenient = ReadAndWrite(c.file, /*isStrict=*/false, c.isExact);
    // This has to be an ASSERT: after a failed read there are no written bytes for libpng to
    // judge.
    ASSERT_EQ(lenient.errorClass, "") << lenient.message;
    if (c.isNoticedByLibpng) {
      // An empty complaint means libpng found nothing, so a non-empty one shows that the fault
      // went through the read and the write into the output.
      EXPECT_NE(LibpngComplaint(lenient.written), "");
    }
  }
}

// Faults the writer repairs are no reason to refuse a file: it reads, and what it writes is clean.
TEST(StrictStructure, FaultsTheWriterRepairsStillRead) {
  // The same 14 bytes as in FaultCases, but here isExact is false, and then the strict read
  // accepts them.
  const Bytes longHeader = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0, 0};
  const Bytes zlib = Zlib(kGray);
  // The zlib header takes two bytes, so a cut after four falls inside the compressed data. Neither
  // half can be decompressed alone; the reader has to join the IDAT chunks first.
  const Bytes firstHalf(zlib.begin(), zlib.begin() + 4);
  const Bytes secondHalf(zlib.begin() + 4, zlib.end());
  const Case kCases[] = {
      {"IDAT after another chunk", Gray().Idat(zlib).Chunk("tEXt", {'k', 0, 't'}).Idat(Zlib(kGray)).Iend().Bytes(),
       false, ""},
      {"cHRM after PLTE",
       Palette().Chunk("PLTE", kTwoEntries).Chunk("cHRM", Bytes(32, 0)).Idat(Zlib(kIndex)).Iend().Bytes(), false, ""},
      {"IHDR of 14 bytes", PngBuilder().Signature().Chunk("IHDR", longHeader).Idat(zlib).Iend().Bytes(), false, ""},
      {"chunks after IEND", Gray().Idat(zlib).Iend().Chunk("gAMA", kGamma).Bytes(), false, ""},
      {"image data over two IDAT chunks", Gray().Chunk("IDAT", firstHalf).Chunk("IDAT", secondHalf).Iend().Bytes(),
       false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome strict = ReadAndWrite(c.file, /*isStrict=*/true, c.isExact);
    ASSERT_EQ(strict.errorClass, "") << strict.message;
    // The check is on the rewritten bytes, not the input, so it shows that the writer did not
    // carry the fault over.
    EXPECT_EQ(LibpngComplaint(strict.written), "");
  }
}

// Every conformance image is valid: the strict read takes each as the lenient one does.
TEST(StrictStructure, ValidFilesRead) {
  for (const std::filesystem::path& path : GeneratedCorpusFiles()) {
    SCOPED_TRACE(path.filename().string());
    // Each file gets its own image, so nothing left from an earlier read can change the result.
    TPNGObject image;
    image.StrictStructure = true;
    // The file is opened outside the expectation, so a failure to open it is not reported as a
    // refusal by the strict read.
    TFileStream stream(path.string(), TFileMode::fmOpenRead);
    EXPECT_NO_THROW(image.ReadPng(stream));
  }
}

}  // namespace
