// Integer conversion, file test, arguments and the top-level error report.
#include "platform/Runtime.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "tests/support/TempFolder.h"

namespace {

// Checks text-to-integer conversion, the regular-file test, the stored command line and the report
// printed for an unhandled error. The command line is state shared by the whole process, so the
// tests that change it use a fixture which saves it first and restores it afterwards. The report
// takes its module name from that command line, and its output is captured in memory streams to be
// compared as text.
TEST(StrToInt, AcceptsDecimalAndHexadecimalForms) {
  struct Case {
    const char* text;
    std::int32_t want;
  };
  // Hexadecimal digits fill a 32-bit pattern that is then read as signed, so $80000000 is
  // INT32_MIN and $FFFFFFFF is -1. A minus sign negates that result, which makes -$FFFFFFFF equal
  // 1. Decimal text has no such wrap and must fit the signed range.
  const Case kCases[] = {
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"+5", 5},
      {"-17", -17},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"   42", 42},
      {"\t\n 9", 9},
      {"  -3", -3},
      {"$FF", 255},
      {"$ff", 255},
      {"xA", 10},
      {"X10", 16},
      {"0x10", 16},
      {"0X1f", 31},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"$000000001", 1},  // leading zeros are not significant digits
      {"-$1", -1},
      {"-0x10", -16},
      {"-$FFFFFFFF", 1},
      {" +$A", 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.want);
  }
}

TEST(StrToInt, RejectsEverythingElse) {
  // Blanks are accepted in front but not behind, after the sign or after a prefix. A sign or
  // prefix needs at least one digit, and more than eight significant hexadecimal digits are too
  // many.
  const char* const kTexts[] = {
      "",          " ",           "+",     "-",    "$",     "x",    "0x",  "-$",
      "2147483648", "-2147483649", "99999999999999999999", "$100000000", "0x123456789",
      "12 ",       "1a",          "1 2",   "- 1",  "+-1",   "--1",  "$ 1", "0x-1",
      "1.0",       "$G",          "0b1",   "1e3",
  };
  for (const char* text : kTexts) {
    // The quotes make an empty or blank text visible in the trace.
    SCOPED_TRACE(std::string("'") + text + "'");
    EXPECT_THROW(StrToInt(text), EConvertError);
  }
}

TEST(StrToInt, ErrorMessageQuotesTheOriginalText) {
  try {
    StrToInt(" 12 ");
    FAIL() << "no error raised";
  } catch (const EConvertError& error) {
    // The blanks on both sides remain in the message although leading ones are skipped in the
    // conversion.
    EXPECT_EQ(error.Message(), "' 12 ' is not a valid integer value");
    EXPECT_STREQ(error.ClassName(), "EConvertError");
  }
}

TEST(FileExists, OnlyRegularFilesCount) {
  TempFolder folder;
  WriteTextFile(folder.Path("file.png"), "x");
  EXPECT_TRUE(FileExists(folder.Path("file.png")));
  // The folder exists, so this fails for any test of mere existence.
  EXPECT_FALSE(FileExists(folder.Path()));
  EXPECT_FALSE(FileExists(folder.Path("missing.png")));
  EXPECT_FALSE(FileExists(""));
}

// Sets the command line for one test and puts the previous one back.
class CommandLineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bound is inclusive because ParamCount leaves out the program name, which is ParamStr(0).
    for (int i = 0; i <= ParamCount(); ++i) saved_.push_back(ParamStr(i));
    // With no command line set, the loop still stores one empty string. Clearing it makes the
    // restore pass zero arguments instead of one empty argument.
    if (ParamStr(0).empty() && ParamCount() == 0) saved_.clear();
  }
  // Runs even when the test body stops at a fatal assertion, so a failing test does not pass its
  // arguments on to the next.
  void TearDown() override { SetArguments(saved_); }

  // Takes its own copy of the strings because SetCommandLine wants writable text. The copy and
  // argv end with this call, while ParamStr is read later, so these pointers must not be kept.
  static void SetArguments(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    SetCommandLine(static_cast<int>(argv.size()), argv.data());
  }

 private:
  std::vector<std::string> saved_;
};

using CommandLine = CommandLineFixture;

TEST_F(CommandLine, ParamStrIsEmptyOutOfRange) {
  // The last argument is empty yet counted: ParamStr(2) is a real empty argument, while indexes 3
  // and -1 are out of range and give the same text.
  SetArguments({"prog", "a|1|2|b|", ""});
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(0), "prog");
  EXPECT_EQ(ParamStr(1), "a|1|2|b|");
  EXPECT_EQ(ParamStr(2), "");
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(ParamStr(-1), "");
}

// Output of a report written into memory streams.
struct CapturedReport {
  int status = 0;
  std::string out;
  std::string err;
};

template <class Report>
CapturedReport Capture(Report report) {
  char* outText = nullptr;
  char* errText = nullptr;
  std::size_t outSize = 0;
  std::size_t errSize = 0;
  FILE* out = open_memstream(&outText, &outSize);
  FILE* err = open_memstream(&errText, &errSize);
  // Left unflushed in the buffer, like normal output that was still waiting when the error struck.
  fputs("pending line\n", out);
  CapturedReport captured;
  captured.status = report(out, err);
  // The memory stream shows only what was flushed: the report must have flushed out itself.
  captured.out.assign(outText, outSize);
  fclose(out);
  fclose(err);
  // Read after fclose, which flushes the stream, so the report is not required to flush err.
  captured.err.assign(errText, errSize);
  // Buffers made by open_memstream belong to the caller and must be freed once the stream is
  // closed.
  std::free(outText);
  std::free(errText);
  return captured;
}

using ErrorReport = CommandLineFixture;

TEST_F(ErrorReport, NamesClassModuleAddressAndMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
    // The last part of the program path, or "pngblack" when there are no arguments at all.
    std::string wantModule;
    std::string wantMessageLine;
  };
  const Case kCases[] = {
      {"full stop added", {"/usr/local/bin/pngtool", "x"}, "'' is not a valid integer value", "pngtool",
       "'' is not a valid integer value."},
      {"full stop kept", {"pngtool"}, "Out of memory.", "pngtool", "Out of memory."},
      {"no program name", {}, "Cannot create file \"a/b.png\". No such file or directory", "pngblack",
       "Cannot create file \"a/b.png\". No such file or directory."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetArguments(c.arguments);
    const EConvertError error(c.message);
    const CapturedReport report = Capture([&](FILE* out, FILE* err) { return ReportUnhandledException(error, out, err); });
    EXPECT_EQ(report.status, 1);
    // The report adds nothing to out; it only flushes what was waiting there.
    EXPECT_EQ(report.out, "pending line\n");

    const std::string head = "Exception EConvertError in module " + c.wantModule + " at 0x";
    ASSERT_EQ(report.err.substr(0, head.size()), head) << report.err;
    // The search starts behind the head, so the first full stop at a line end after it closes the
    // address.
    const std::size_t addressEnd = report.err.find(".\n", head.size());
    ASSERT_NE(addressEnd, std::string::npos) << report.err;
    const std::string hexDigits = report.err.substr(head.size(), addressEnd - head.size());
    EXPECT_GE(hexDigits.size(), 8u);
    EXPECT_EQ(hexDigits.find_first_not_of("0123456789abcdef"), std::string::npos) << hexDigits;
    // The digits must spell the address stored in the error object itself.
    EXPECT_EQ(std::strtoull(hexDigits.c_str(), nullptr, 16), reinterpret_cast<std::uintptr_t>(error.Address()));
    // A full stop is added only if the message lacks one, and a blank line ends the report.
    EXPECT_EQ(report.err.substr(addressEnd), ".\n" + c.wantMessageLine + "\n\n");
  }
}

// Covers errors that are not of the program's own classes: class name and message are passed as
// plain text. The address is not compared, as the test has no value to hold it against.
TEST_F(ErrorReport, ForeignErrorUsesTheGivenClassName) {
  SetArguments({"pngtool"});
  const CapturedReport report =
      Capture([](FILE* out, FILE* err) { return ReportForeignException("std::bad_alloc", "std::bad_alloc", out, err); });
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.out, "pending line\n");
  const std::string head = "Exception std::bad_alloc in module pngtool at 0x";
  EXPECT_EQ(report.err.substr(0, head.size()), head) << report.err;
  const std::string tail = ".\nstd::bad_alloc.\n\n";
  // Without this check a shorter report would make the subtraction below wrap round.
  ASSERT_GE(report.err.size(), tail.size());
  EXPECT_EQ(report.err.substr(report.err.size() - tail.size()), tail);
}

}  // namespace
