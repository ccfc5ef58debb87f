// What the conventional command line says about each file and the whole run: text lines and JSON.
#pragma once

#include <cstdint>
#include <string>

#include "tool/ImageJob.h"

// Unchanged: nothing blackened and no smaller encoding, so the input's bytes stand (in place: not written).
enum class TFileStatus { Written, WouldWrite, Unchanged, Skipped, Failed };

// One file's fate, as the report lines and JSON objects tell it.
struct TFileReport {
  std::string path;                  // as the user named it; "-" for standard input
  std::string outputPath;            // "-" for standard output; empty when nothing is written
  TFileStatus status = TFileStatus::Failed;
  TJobOutcome outcome;               // a failure's bytesIn is -1 when its size cannot be told
  std::string errorClass;            // failures: the error class and its message
  std::string errorMessage;
};

// "6,354 -> 5,912 bytes (-7.0 %), 1,204 transparent pixels blackened", "6,354 bytes, unchanged:
// nothing to blacken, no smaller encoding", "no alpha channel, left as it is", "EPngInvalidCRC:
// <message>, left as it is": the line after "path: ".
std::string ReportText(const TFileReport& report);
// "path: text".
std::string ReportLine(const TFileReport& report);
// One JSON object: path, output, status, bytes_in, bytes_out, blackened, palette_entries, message;
// valid UTF-8 whatever the names hold. A name that is not UTF-8 is given with U+FFFD for each byte
// that is not, and its exact bytes follow in base64 as path_base64 (output_base64).
std::string JsonLine(const TFileReport& report);

struct TRunTotals {
  std::int64_t written = 0, unchanged = 0, skipped = 0, failed = 0;  // dry runs count what would be written
  std::int64_t bytesIn = 0, bytesOut = 0;  // of the files written and those unchanged
  void Add(const TFileReport& report);
};

// "3 files: 1 written, 1 skipped, 1 failed; 6,354 -> 5,912 bytes (-7.0 %) in 0.04 s"; "1 unchanged, "
// after the written count when there are any.
std::string SummaryLine(const TRunTotals& totals, bool dryRun, double seconds);

// Text as a terminal may be shown it: control characters (C0, DEL, C1) and bytes that are not UTF-8
// are written as \xHH, so that a file name cannot move the cursor or change the terminal.
std::string PrintableText(const std::string& text);

// 1234567 as "1,234,567".
std::string GroupedNumber(std::int64_t value);
// An error's message on one line: line breaks become blanks, a final full stop goes.
std::string OneLineMessage(const std::string& message);
