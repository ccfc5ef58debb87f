// What the conventional command line says about each file and the whole run: text lines and JSON.
#include "tool/BatchReport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// "(-7.0 %)": the change from before to after, in tenths of a per cent, rounded half away from zero.
std::string ChangeText(std::int64_t before, std::int64_t after) {
  // An unknown size, held as -1, and an empty input have no ratio, so they give no text. The check
  // also keeps the division below from a zero divisor.
  if (before <= 0) return "";
  // From 6354 to 5912 bytes: -442 * 1000 / 6354 is about -69.56, which rounds to -70 and prints as
  // "-7.0".
  const long double tenths = static_cast<long double>(after - before) * 1000.0L / static_cast<long double>(before);
  const long long rounded = std::llround(static_cast<double>(tenths));
  // The sign is kept apart from the digits, because integer division would lose it for small
  // changes: -4 / 10 is 0, yet the text must read "-0.4".
  const char* sign = rounded < 0 ? "-" : rounded > 0 ? "+" : "";
  const long long magnitude = std::llabs(rounded);
  // The leading blank belongs to the result, so callers append it directly and an empty result
  // leaves no stray space.
  return " (" + std::string(sign) + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10) + " %)";
}

std::string Counted(std::int64_t count, const char* one, const char* many) {
  return GroupedNumber(count) + " " + (count == 1 ? one : many);
}

std::string SizesText(const TJobOutcome& outcome) {
  return GroupedNumber(outcome.bytesIn) + " -> " + GroupedNumber(outcome.bytesOut) + " bytes" +
         ChangeText(outcome.bytesIn, outcome.bytesOut);
}

// The length of the UTF-8 sequence at text[i] (2 to 4 bytes for a non-ASCII character, 1 for ASCII),
// or 0 when the bytes there are not one: overlong forms, surrogates and values past U+10FFFF are not.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative. The caller
  // must pass an i below text.size().
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t value = 0;
  // 0xC0 and 0xC1 are left out since they could only begin overlong forms, which is why the
  // overlong test below needs no case for length 2. Continuation bytes 0x80 to 0xBF fall through
  // to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then 0x20AC.
    value = (value << 6) | (byte(i + k) & 0x3Fu);
  }
  const bool isOverlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  const bool isSurrogate = value >= 0xD800 && value <= 0xDFFF;
  // The upper limit still matters for lead byte 0xF4: F4 90 80 80 would give 0x110000.
  if (isOverlong || isSurrogate || value > 0x10FFFF) return 0;
  return length;
}

// Steps by whole sequences, so a continuation byte is never taken for a lead byte. Empty text
// counts as valid.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Base64(const std::string& bytes) {
  constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes of the last group are filled with zeros, so the shifts below are the same
      // for a full and a partial group.
      group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    // count bytes yield count + 1 digits and the rest is padding. The single byte 0x4D makes the
    // group 0x4D0000, whose first two digits are 19 and 16: "TQ==".
    for (std::size_t k = 0; k < 4; ++k) text += k <= count ? kDigits[(group >> (18 - 6 * k)) & 63u] : '=';
  }
  return text;
}

// Returns the text with its quotes. Valid multi-byte characters are copied unescaped, and each
// byte that starts no valid sequence is replaced singly, so reading resumes at the very next byte.
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      quoted += "\\ufffd";  // the exact bytes are in the _base64 field beside it
      ++i;
      continue;
    }
    if (length > 1) {
      quoted.append(text, i, length);
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        // JSON forbids raw control characters below 0x20 inside a string; DEL is allowed there but
        // is escaped as well.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

// ,"name":"…" and, for a name that is not UTF-8, ,"name_base64":"…" with its exact bytes.
std::string JsonNameFields(const char* name, const std::string& value) {
  // Every field starts with a comma, which JsonLine relies on when it turns the first one into the
  // opening brace.
  std::string fields = std::string(",\"") + name + "\":" + JsonString(value);
  if (!IsUtf8(value)) fields += std::string(",\"") + name + "_base64\":\"" + Base64(value) + "\"";
  return fields;
}

const char* StatusWord(TFileStatus status) {
  switch (status) {
    case TFileStatus::Written: return "written";
    case TFileStatus::WouldWrite: return "would write";
    case TFileStatus::Unchanged: return "unchanged";
    case TFileStatus::Skipped: return "skipped";
    case TFileStatus::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "failed";
}

}  // namespace

std::string GroupedNumber(std::int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three.
    // For 1234567 that is at i = 1 (six left) and i = 4 (three left); i > 0 keeps "123" from
    // starting with a comma.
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
    // A run of line breaks and the blanks after it becomes one blank, so "a\r\n  b" turns into "a
    // b".
    line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // Trailing blanks must go first, or the stop in "x.\n" would hide behind the blank made from the
  // line break. Only one stop is removed.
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
  // Only one of the two counts is told: the palette entries win whenever there are any, even if
  // pixels were counted too.
  if (outcome.blackenedPaletteEntries > 0) {
    text += Counted(outcome.blackenedPaletteEntries, "transparent palette entry", "transparent palette entries");
  } else {
    text += Counted(outcome.blackenedPixels, "transparent pixel", "transparent pixels");
  }
  text += " blackened";
  if (outcome.frames > 0) text += " in " + Counted(outcome.frames, "frame", "frames");
  if (report.status == TFileStatus::WouldWrite) text += ", not written (dry run)";
  if (outcome.otherLinks > 0) {
    // The verb is part of both forms, so it agrees with the number: "1 other hard link keeps", "2
    // other hard links keep".
    text += "; " + Counted(static_cast<std::int64_t>(outcome.otherLinks), "other hard link keeps", "other hard links keep") +
            " the old file";
  }
  return text;
}

std::string ReportLine(const TFileReport& report) { return report.path + ": " + ReportText(report); }

// Line breaks are control characters here too and come out as \x0A, so a line's own ending has to
// be added after this call. Backslashes pass unchanged, so the result is for display and cannot be
// turned back reliably.
std::string PrintableText(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8SequenceLength(text, i);
    // C1 controls are U+0080 to U+009F, two bytes from 0xC2 0x80.
    const bool isC1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    const bool isControl = length == 1 && (c < 0x20 || c == 0x7F);
    if (length == 0 || isControl || isC1) {
      // A C1 control is valid UTF-8 of two bytes and both are escaped: U+0085 becomes \xC2\x85. A
      // stray byte is escaped alone.
      const std::size_t count = isC1 ? 2 : 1;
      for (std::size_t k = 0; k < count; ++k) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[i + k])));
        shown += escaped;
      }
      i += count;
      continue;
    }
    shown.append(text, i, length);
    i += length;
  }
  return shown;
}

std::string JsonLine(const TFileReport& report) {
  // Skipped and failed files get a null bytes_out, which readers can tell from a size of 0.
  const bool hasOutput = report.status == TFileStatus::Written || report.status == TFileStatus::WouldWrite ||
                         report.status == TFileStatus::Unchanged;
  const bool hasInput = report.outcome.bytesIn >= 0;
  const TJobOutcome& outcome = report.outcome;
  std::string line = JsonNameFields("path", report.path);
  line[0] = '{';  // the first field's comma opens the object
  return line + JsonNameFields("output", report.outputPath) +
         ",\"status\":" + JsonString(StatusWord(report.status)) +
         ",\"bytes_in\":" + (hasInput ? std::to_string(outcome.bytesIn) : "null") +
         ",\"bytes_out\":" + (hasOutput ? std::to_string(outcome.bytesOut) : "null") +
         ",\"blackened\":" + std::to_string(outcome.blackenedPixels) +
         ",\"palette_entries\":" + std::to_string(outcome.blackenedPaletteEntries) +
         (outcome.frames > 0 ? ",\"frames\":" + std::to_string(outcome.frames) : std::string()) +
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
      // The input size is added to both sums, as the input's bytes stand, so an unchanged file
      // dilutes the overall percentage without shifting the difference.
      bytesOut += report.outcome.bytesIn;
      break;
    // Skipped and failed files add no bytes, which also keeps a failure's -1 out of the sums.
    case TFileStatus::Skipped: ++skipped; break;
    case TFileStatus::Failed: ++failed; break;
  }
}

std::string SummaryLine(const TRunTotals& totals, bool dryRun, double seconds) {
  std::string line = Counted(totals.written + totals.unchanged + totals.skipped + totals.failed, "file", "files") +
                     ": " + GroupedNumber(totals.written) + (dryRun ? " would be written, " : " written, ");
  if (totals.unchanged > 0) line += GroupedNumber(totals.unchanged) + " unchanged, ";
  line += GroupedNumber(totals.skipped) + " skipped, " + GroupedNumber(totals.failed) + " failed";
  // With nothing written or unchanged both sums are zero, so the size part is left out.
  if (totals.written + totals.unchanged > 0) {
    line += "; " + GroupedNumber(totals.bytesIn) + " -> " + GroupedNumber(totals.bytesOut) + " bytes" +
            ChangeText(totals.bytesIn, totals.bytesOut);
  }
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, " in %.2f s", seconds);
  return line + elapsed;
}
