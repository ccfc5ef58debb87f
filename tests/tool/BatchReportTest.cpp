// The words and numbers of the conventional command line's report lines, JSON objects and summary.
#include <gtest/gtest.h>

#include <string>

#include "tool/BatchReport.h"

namespace {

// Sets the file status and the job status, two separate fields. The output path stays
// "icons/a.png" whatever path is passed, so a test that needs another must overwrite it. With
// entries left at 0 the report counts pixels, otherwise palette entries.
TFileReport Written(std::int64_t bytesIn, std::int64_t bytesOut, std::int64_t pixels, std::int32_t entries = 0,
                    const std::string& path = "icons/a.png") {
  TFileReport report;
  report.path = path;
  report.outputPath = "icons/a.png";
  report.status = TFileStatus::Written;
  report.outcome.status = TJobStatus::Blackened;
  report.outcome.bytesIn = bytesIn;
  report.outcome.bytesOut = bytesOut;
  report.outcome.blackenedPixels = pixels;
  report.outcome.blackenedPaletteEntries = entries;
  return report;
}

TEST(BatchReport, NumbersAreGroupedByThousands) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  // 999 and 1000 stand on either side of the first comma, and 1234567 needs two. The minus sign is
  // no digit: -1234 must give "-1,234".
  const Case kCases[] = {{0, "0"},         {999, "999"},           {1000, "1,000"},
                         {6354, "6,354"}, {1234567, "1,234,567"}, {-1234, "-1,234"}};
  for (const Case& c : kCases) EXPECT_EQ(GroupedNumber(c.value), c.text);
}

TEST(BatchReport, LinesSayWhatEachFileGot) {
  TFileReport dryRun = Written(6354, 5912, 1204);
  dryRun.status = TFileStatus::WouldWrite;
  TFileReport skipped;
  skipped.path = "grey.png";
  skipped.status = TFileStatus::Skipped;
  // The status is left at its default, which the lines and JSON objects below expect to mean
  // failed.
  TFileReport failed;
  failed.path = "bad.png";
  failed.errorClass = "EPNGZLIBError";
  // The expected line folds the CR LF and the space after it into one space and drops the final
  // full stop, so that ", left as it is" can follow.
  failed.errorMessage = "Could not decompress the image.\r\n Description: incorrect header check.";
  // The byte change is taken against the input: -5 / 10000 is -0.05 % and becomes -0.1, while -4 /
  // 10000 becomes 0.0 without a minus sign. Where palette entries are given, their number replaces
  // the pixel count, so the 17 must not appear.
  struct Case {
    const char* name;
    TFileReport report;
    const char* line;
  };
  // Change in tenths of a per cent, rounded half away from zero: -442 / 6354 is -6.96 %.
  const Case kCases[] = {
      {"smaller", Written(6354, 5912, 1204), "icons/a.png: 6,354 -> 5,912 bytes (-7.0 %), 1,204 transparent pixels blackened"},
      {"larger", Written(1000, 1005, 1), "icons/a.png: 1,000 -> 1,005 bytes (+0.5 %), 1 transparent pixel blackened"},
      {"same", Written(1000, 1000, 0), "icons/a.png: 1,000 -> 1,000 bytes (0.0 %), 0 transparent pixels blackened"},
      {"half a tenth", Written(10000, 9995, 2), "icons/a.png: 10,000 -> 9,995 bytes (-0.1 %), 2 transparent pixels blackened"},
      {"under half", Written(10000, 9996, 2), "icons/a.png: 10,000 -> 9,996 bytes (0.0 %), 2 transparent pixels blackened"},
      {"palette", Written(300, 290, 17, 3), "icons/a.png: 300 -> 290 bytes (-3.3 %), 3 transparent palette entries blackened"},
      {"one entry", Written(300, 300, 17, 1), "icons/a.png: 300 -> 300 bytes (0.0 %), 1 transparent palette entry blackened"},
      {"dry run", dryRun, "icons/a.png: 6,354 -> 5,912 bytes (-7.0 %), 1,204 transparent pixels blackened, not written (dry run)"},
      {"skipped", skipped, "grey.png: no alpha channel, left as it is"},
      {"failed", failed,
       "bad.png: EPNGZLIBError: Could not decompress the image. Description: incorrect header check, left as it is"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReportLine(c.report), c.line);
  }
}

TEST(BatchReport, JsonEscapesWhatJsonMust) {
  TFileReport report = Written(10, 20, 3, 0, "a \"b\"\\c\n\x01.png");
  report.outputPath.assign(1, '-');  // standard output
  // The message leaves out the path, which has its own field.
  EXPECT_EQ(JsonLine(report),
            "{\"path\":\"a \\\"b\\\"\\\\c\\n\\u0001.png\",\"output\":\"-\",\"status\":\"written\",\"bytes_in\":10,"
            "\"bytes_out\":20,\"blackened\":3,\"palette_entries\":0,"
            "\"message\":\"10 -> 20 bytes (+100.0 %), 3 transparent pixels blackened\"}");
  TFileReport unreadable;
  unreadable.path = "gone.png";
  unreadable.errorClass = "EFOpenError";
  unreadable.errorMessage = "Cannot open file \"gone.png\". No such file or directory";
  // A size of -1 must become null, not a number. The output size keeps its default and is expected
  // as null too.
  unreadable.outcome.bytesIn = -1;
  EXPECT_EQ(JsonLine(unreadable),
            "{\"path\":\"gone.png\",\"output\":\"\",\"status\":\"failed\",\"bytes_in\":null,\"bytes_out\":null,"
            "\"blackened\":0,\"palette_entries\":0,"
            "\"message\":\"EFOpenError: Cannot open file \\\"gone.png\\\". No such file or directory, left as it is\"}");
}

TFileReport Unchanged(std::int64_t bytesIn, const std::string& outputPath) {
  TFileReport report;
  report.path = "tidy.png";
  report.outputPath = outputPath;
  report.status = TFileStatus::Unchanged;
  report.outcome.status = TJobStatus::Unchanged;
  report.outcome.bytesIn = bytesIn;
  // Equal sizes on both sides, so the file adds no change of its own to the totals.
  report.outcome.bytesOut = bytesIn;
  return report;
}

TEST(BatchReport, UnchangedFilesHaveTheirOwnLineStatusAndCount) {
  EXPECT_EQ(ReportLine(Unchanged(1234, "")), "tidy.png: 1,234 bytes, unchanged: nothing to blacken, no smaller encoding");
  // A size of 1 takes the singular "1 byte".
  EXPECT_EQ(JsonLine(Unchanged(1, "out/tidy.png")),
            "{\"path\":\"tidy.png\",\"output\":\"out/tidy.png\",\"status\":\"unchanged\",\"bytes_in\":1,"
            "\"bytes_out\":1,\"blackened\":0,\"palette_entries\":0,"
            "\"message\":\"1 byte, unchanged: nothing to blacken, no smaller encoding\"}");
  TRunTotals totals;
  totals.Add(Written(6000, 5000, 1));
  // Unchanged files count on both sides: 6000 + 354 = 6354 in, 5000 + 354 = 5354 out, and -1000 /
  // 6354 is -15.7 %.
  totals.Add(Unchanged(354, ""));
  EXPECT_EQ(SummaryLine(totals, false, 0.5), "2 files: 1 written, 1 unchanged, 0 skipped, 0 failed; 6,354 -> 5,354 bytes (-15.7 %) in 0.50 s");
  TRunTotals onlyUnchanged;
  onlyUnchanged.Add(Unchanged(354, ""));
  // An unchanged file alone is enough for the byte part to appear. The second argument only turns
  // "written" into "would be written".
  EXPECT_EQ(SummaryLine(onlyUnchanged, true, 0), "1 file: 0 would be written, 1 unchanged, 0 skipped, 0 failed; 354 -> 354 bytes (0.0 %) in 0.00 s");
}

TEST(BatchReport, SummaryCountsFilesAndBytesOfTheWrittenOnes) {
  TRunTotals totals;
  totals.Add(Written(6000, 5000, 1));
  // This file grows, and the sums take it as it is: 6000 + 354 = 6354 in and 5000 + 912 = 5912
  // out.
  totals.Add(Written(354, 912, 1));
  TFileReport skipped;
  skipped.status = TFileStatus::Skipped;
  // These 999 bytes must not reach the totals, since a skipped file has no output to set against
  // them.
  skipped.outcome.bytesIn = 999;
  totals.Add(skipped);
  TFileReport failed;
  totals.Add(failed);
  // Without an unchanged file the summary has no "unchanged" count. The time is rounded to
  // hundredths, 0.044 to 0.04.
  EXPECT_EQ(SummaryLine(totals, false, 0.044), "4 files: 2 written, 1 skipped, 1 failed; 6,354 -> 5,912 bytes (-7.0 %) in 0.04 s");
  EXPECT_EQ(SummaryLine(totals, true, 1.5), "4 files: 2 would be written, 1 skipped, 1 failed; 6,354 -> 5,912 bytes (-7.0 %) in 1.50 s");
  TRunTotals nothing;
  nothing.Add(skipped);
  // With no file written or unchanged the byte part is gone, and with it a percentage of zero
  // bytes.
  EXPECT_EQ(SummaryLine(nothing, false, 0), "1 file: 0 written, 1 skipped, 0 failed in 0.00 s");
}

}  // namespace
