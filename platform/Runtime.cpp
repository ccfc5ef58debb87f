// Process services the driver uses: arguments, console lines, file test, integer conversion, error report.
#include "platform/Runtime.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>
#include <vector>

#include "platform/Exceptions.h"

namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

// Digits that change the value; leading zeros do not count.
constexpr int kMaxHexDigits = 8;
constexpr std::uint64_t kMaxNegativeMagnitude = 2147483648u;
constexpr std::uint64_t kMaxPositive = 2147483647u;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void RaiseInvalidInteger(const std::string& text) {
  throw EConvertError(FormatMessage(kSInvalidInteger, text));
}

std::string ProgramName() {
  const std::string program = ParamStr(0);
  const std::size_t slash = program.find_last_of('/');
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  return name.empty() ? "pngblack" : name;
}

int WriteReport(const char* className, const void* address, const std::string& message, std::FILE* out,
                std::FILE* err) {
  // Pending console lines come before the report.
  static_cast<void>(std::fflush(out));  // nothing left to report a failure to
  char addressText[2 + 16 + 1];
  std::snprintf(addressText, sizeof addressText, "0x%08" PRIxPTR, reinterpret_cast<std::uintptr_t>(address));
  std::string report = "Exception ";
  report += className;
  report += " in module " + ProgramName() + " at " + addressText + ".\n";
  report += message;
  if (message.empty() || message.back() != '.') report += '.';
  report += "\n\n";
  static_cast<void>(std::fputs(report.c_str(), err));  // the last thing the process says
  static_cast<void>(std::fflush(err));
  return 1;
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  std::vector<std::string>& arguments = Arguments();
  arguments.clear();
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

int ParamCount() {
  const std::size_t count = Arguments().size();
  return count == 0 ? 0 : static_cast<int>(count - 1);
}

std::string ParamStr(int i) {
  const std::vector<std::string>& arguments = Arguments();
  if (i < 0 || static_cast<std::size_t>(i) >= arguments.size()) return {};
  return arguments[static_cast<std::size_t>(i)];
}

void WriteLn(const std::string& line) {
  // Console output has no one to report a failure to.
  static_cast<void>(std::fwrite(line.data(), 1, line.size(), stdout));
  static_cast<void>(std::fputc('\n', stdout));
}

std::string ReadLn() {
  // Whatever was written before the wait (a prompt) must be out before the wait begins, also
  // when standard output is a pipe and so fully buffered.
  static_cast<void>(std::fflush(stdout));
  std::string line;
  for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::int32_t StrToInt(const std::string& text) {
  const std::size_t length = text.size();
  std::size_t i = 0;
  // Every control character and the space count as blanks, except the terminating zero.
  while (i < length && text[i] != '\0' && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool isNegative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) {
    isNegative = text[i] == '-';
    ++i;
  }
  bool isHex = false;
  if (i < length && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    isHex = true;
    i += 1;
  } else if (i + 1 < length && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    isHex = true;
    i += 2;
  }
  if (i == length) RaiseInvalidInteger(text);

  if (isHex) {
    std::uint32_t pattern = 0;
    int significantDigits = 0;
    for (; i < length; ++i) {
      const int digit = HexDigitValue(text[i]);
      if (digit < 0) RaiseInvalidInteger(text);
      if (pattern != 0 || digit != 0) ++significantDigits;
      if (significantDigits > kMaxHexDigits) RaiseInvalidInteger(text);
      pattern = (pattern << 4) | static_cast<std::uint32_t>(digit);
    }
    // The sign negates the 32-bit pattern: "-$1" is -1, "-$FFFFFFFF" is 1.
    if (isNegative) pattern = 0u - pattern;
    return static_cast<std::int32_t>(pattern);
  }

  const std::uint64_t limit = isNegative ? kMaxNegativeMagnitude : kMaxPositive;
  std::uint64_t magnitude = 0;
  for (; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') RaiseInvalidInteger(text);
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (magnitude > limit) RaiseInvalidInteger(text);
  }
  const std::int64_t value = isNegative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(value);
}

int ReportUnhandledException(const Exception& error) { return ReportUnhandledException(error, stdout, stderr); }

int ReportUnhandledException(const Exception& error, std::FILE* out, std::FILE* err) {
  return WriteReport(error.ClassName(), error.Address(), error.Message(), out, err);
}

// A foreign error carries no raise address; the handler that reports it is the nearest one known.
__attribute__((noinline)) int ReportForeignException(const char* className, const char* message) {
  return WriteReport(className, __builtin_return_address(0), message != nullptr ? message : "", stdout, stderr);
}

__attribute__((noinline)) int ReportForeignException(const char* className, const char* message, std::FILE* out,
                                                     std::FILE* err) {
  return WriteReport(className, __builtin_return_address(0), message != nullptr ? message : "", out, err);
}
