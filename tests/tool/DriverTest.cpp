// Splitting of the argument into fields.
#include <gtest/gtest.h>

#include "tool/Driver.h"

namespace {

TEST(Driver, SplitArgumentFillsSlotsAtEachBar) {
  struct Case {
    const char* argument;
    const char* input;
    const char* filter;
    const char* level;
    const char* output;
  };
  const Case kCases[] = {
      {"in.png|2|9|out.png|", "in.png", "2", "9", "out.png"},
      {"in.png|2|9|out.png", "in.png", "2", "9", ""},  // text after the last bar is dropped
      {"in.png|", "in.png", "0", "0", ""},             // unreached slots keep their starting values
      {"in.png|||out.png|", "in.png", "", "", "out.png"},
      {"|5|1|o|", "", "5", "1", "o"},
      {" a b | 2 |x|y|z|", " a b ", " 2 ", "x", "y"},  // blanks stay part of a field
      {"", "", "0", "0", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    const TArgumentFields fields = SplitArgument(c.argument);
    EXPECT_EQ(fields[1], c.input);
    EXPECT_EQ(fields[2], c.filter);
    EXPECT_EQ(fields[3], c.level);
    EXPECT_EQ(fields[4], c.output);
  }
}

TEST(Driver, FieldsBeyondTheTenthAreIgnored) {
  const TArgumentFields fields = SplitArgument("1|2|3|4|5|6|7|8|9|10|11|12|");
  EXPECT_EQ(fields[10], "10");
  EXPECT_EQ(fields[1], "1");
}

}  // namespace
