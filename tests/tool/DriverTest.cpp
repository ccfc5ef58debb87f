// Splitting of the argument into fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/PngImage.h"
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

TEST(Driver, OptionsFieldIsTheFifthAndLaterFieldsStayUnread) {
  const TArgumentFields fields = SplitArgument("in.png|5|9|out.png|exact|six|7|");
  EXPECT_EQ(fields[5], "exact");
  EXPECT_EQ(fields[6], "six");
  EXPECT_EQ(SplitArgument("in.png|5|9|out.png|")[5], "");
}

TEST(Driver, OptionWordsTurnSettingsOnAndUnknownOnesAreNamed) {
  const std::string known = "; known options: exact";
  struct Case {
    const char* field;
    bool exact;
    std::vector<std::string> complaints;
  };
  const Case kCases[] = {
      {"", false, {}},
      {"exact", true, {}},
      {"  exact , ,exact\t", true, {}},  // blanks, tabs and commas separate; repeats do no harm
      {"fast", false, {"pngblack: option \"fast\" not understood, ignored" + known}},
      {"fast,exact other", true,
       {"pngblack: option \"fast\" not understood, ignored" + known,
        "pngblack: option \"other\" not understood, ignored" + known}},
      {"EXACT", false, {"pngblack: option \"EXACT\" not understood, ignored" + known}},
      {"exact=1", false, {"pngblack: option \"exact=1\" not understood, ignored" + known}},  // takes no value
      {"exactly", false, {"pngblack: option \"exactly\" not understood, ignored" + known}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    TPNGObject image;
    EXPECT_EQ(ApplyOptions(c.field, ToolOptions(), image), c.complaints);
    EXPECT_EQ(image.ExactSamples, c.exact);
  }
}

// A row that takes a value, as "threads=N" will: the value reaches the row, and a missing or
// refused value is named like an unknown word.
TEST(Driver, OptionRowsWithAValue) {
  const TOptionRow kTable[] = {
      {"exact", nullptr,
       [](TPNGObject& image, std::string_view) {
         image.ExactSamples = true;
         return true;
       }},
      {"level", "N",
       [](TPNGObject& image, std::string_view value) {
         if (value.size() != 1 || value[0] < '0' || value[0] > '9') return false;
         image.DeflateLevel = static_cast<std::uint8_t>(value[0] - '0');
         return true;
       }},
  };
  const std::string known = "; known options: exact, level=N";
  struct Case {
    const char* field;
    int level;
    std::vector<std::string> complaints;
  };
  const Case kCases[] = {
      {"level=3", 3, {}},
      {"exact,level=0", 0, {}},
      {"level", 7, {"pngblack: option \"level\" not understood, ignored" + known}},
      {"level=", 7, {"pngblack: option \"level=\" not understood, ignored" + known}},
      {"level=12 exact", 7, {"pngblack: option \"level=12\" not understood, ignored" + known}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    TPNGObject image;
    EXPECT_EQ(ApplyOptions(c.field, kTable, image), c.complaints);
    EXPECT_EQ(image.DeflateLevel, c.level);
  }
}

}  // namespace
