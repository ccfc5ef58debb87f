// What the conventional command line says about each file and the whole run: text lines and JSON.
#include "tool/BatchReport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// "(-7.0 %)": the change from before to after, in tenths of a per cent, rounded half away from zero.
std::string ChangeText(std::int64_t before, std::int64_t after) {
  if (before <= 0) return "";
  const long double tenths = static_cast<long double>(after - before) * 1000.0L / static_cast<long double>(before);
  const long long rounded = std::llround(static_cast<double>(tenths));
  const char* sign = rounded < 0 ? "-" : rounded > 0 ? "+" : "";
  const long long magnitude = std::llabs(rounded);
  return " (" + std::string(sign) + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10) + " %)";
}

std::string Counted(std::int64_t count, const char* one, const char* many) {
  return GroupedNumber(count) + " " + (count == 1 ? one : many);
}

std::string SizesText(const TJobOutcome& outcome) {
  return GroupedNumber(outcome.bytesIn) + " -> " + GroupedNumber(outcome.bytesOut) + " bytes" +
         ChangeText(outcome.bytesIn, outcome.bytesOut);
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          quoted += escaped;
        } else {
          quoted += c;  // other bytes as they are: UTF-8 names stay readable
        }
    }
  }
  return quoted + "\"";
}

const char* StatusWord(TFileStatus status) {
  switch (status) {
    case TFileStatus::Written: return "written";
    case TFileStatus::WouldWrite: return "would write";
    case TFileStatus::Unchanged: return "unchanged";
    case TFileStatus::Skipped: return "skipped";
    case TFileStatus::Failed: return "failed";
  }
  return "failed";
}

}  // namespace

std::string GroupedNumber(std::int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return value < 0 ? "-" + grouped : grouped;
}

std::string OneLineMessage(const std::string& message) {
  std::string line;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '\r' && message[i] != '\n') {
      line += message[i];
      continue;
    }
    while (i + 1 < message.size() && (message[i + 1] == '\r' || message[i + 1] == '\n' || message[i + 1] == ' ')) ++i;
    line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (!line.empty() && line.back() == '.') line.pop_back();
  return line;
}

std::string ReportText(const TFileReport& report) {
  switch (report.status) {
    case TFileStatus::Skipped: return "no alpha channel, left as it is";
    case TFileStatus::Unchanged:
      return Counted(report.outcome.bytesIn, "byte", "bytes") + ", unchanged: nothing to blacken, no smaller encoding";
    case TFileStatus::Failed: return report.errorClass + ": " + OneLineMessage(report.errorMessage) + ", left as it is";
    case TFileStatus::Written:
    case TFileStatus::WouldWrite: break;
  }
  const TJobOutcome& outcome = report.outcome;
  std::string text = SizesText(outcome) + ", ";
  if (outcome.blackenedPaletteEntries > 0) {
    text += Counted(outcome.blackenedPaletteEntries, "transparent palette entry", "transparent palette entries");
  } else {
    text += Counted(outcome.blackenedPixels, "transparent pixel", "transparent pixels");
  }
  text += " blackened";
  if (report.status == TFileStatus::WouldWrite) text += ", not written (dry run)";
  return text;
}

std::string ReportLine(const TFileReport& report) { return report.path + ": " + ReportText(report); }

std::string JsonLine(const TFileReport& report) {
  const bool hasOutput = report.status == TFileStatus::Written || report.status == TFileStatus::WouldWrite ||
                         report.status == TFileStatus::Unchanged;
  const bool hasInput = report.outcome.bytesIn >= 0;
  const TJobOutcome& outcome = report.outcome;
  return "{\"path\":" + JsonString(report.path) + ",\"output\":" + JsonString(report.outputPath) +
         ",\"status\":" + JsonString(StatusWord(report.status)) +
         ",\"bytes_in\":" + (hasInput ? std::to_string(outcome.bytesIn) : "null") +
         ",\"bytes_out\":" + (hasOutput ? std::to_string(outcome.bytesOut) : "null") +
         ",\"blackened\":" + std::to_string(outcome.blackenedPixels) +
         ",\"palette_entries\":" + std::to_string(outcome.blackenedPaletteEntries) +
         ",\"message\":" + JsonString(ReportText(report)) + "}";
}

void TRunTotals::Add(const TFileReport& report) {
  switch (report.status) {
    case TFileStatus::Written:
    case TFileStatus::WouldWrite:
      ++written;
      bytesIn += report.outcome.bytesIn;
      bytesOut += report.outcome.bytesOut;
      break;
    case TFileStatus::Unchanged:
      ++unchanged;
      bytesIn += report.outcome.bytesIn;
      bytesOut += report.outcome.bytesIn;
      break;
    case TFileStatus::Skipped: ++skipped; break;
    case TFileStatus::Failed: ++failed; break;
  }
}

std::string SummaryLine(const TRunTotals& totals, bool dryRun, double seconds) {
  std::string line = Counted(totals.written + totals.unchanged + totals.skipped + totals.failed, "file", "files") +
                     ": " + GroupedNumber(totals.written) + (dryRun ? " would be written, " : " written, ");
  if (totals.unchanged > 0) line += GroupedNumber(totals.unchanged) + " unchanged, ";
  line += GroupedNumber(totals.skipped) + " skipped, " + GroupedNumber(totals.failed) + " failed";
  if (totals.written + totals.unchanged > 0) {
    line += "; " + GroupedNumber(totals.bytesIn) + " -> " + GroupedNumber(totals.bytesOut) + " bytes" +
            ChangeText(totals.bytesIn, totals.bytesOut);
  }
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, " in %.2f s", seconds);
  return line + elapsed;
}
