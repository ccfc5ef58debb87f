// Splitting of the argument into fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png/PngImage.h"
#include "tool/Driver.h"

namespace {

// Each bar closes a field and stores it in the next slot, counted from 1. In "in.png|||out.png|"
// the second and third bars close empty fields, so slots 2 and 3 lose their starting "0" and
// become empty, while "in.png|" never reaches them and leaves "0".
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
    // All rows share the same checks, so the trace tells which argument failed.
    SCOPED_TRACE(c.argument);
    const TArgumentFields fields = SplitArgument(c.argument);
    EXPECT_EQ(fields[1], c.input);
    EXPECT_EQ(fields[2], c.filter);
    EXPECT_EQ(fields[3], c.level);
    EXPECT_EQ(fields[4], c.output);
  }
}

// Fields 11 and 12 must neither replace the tenth slot nor wrap round to the first.
TEST(Driver, FieldsBeyondTheTenthAreIgnored) {
  const TArgumentFields fields = SplitArgument("1|2|3|4|5|6|7|8|9|10|11|12|");
  EXPECT_EQ(fields[10], "10");
  EXPECT_EQ(fields[1], "1");
}

TEST(Driver, OptionsFieldIsTheFifthAndLaterFieldsStayUnread) {
  const TArgumentFields fields = SplitArgument("in.png|5|9|out.png|exact|six|7|");
  EXPECT_EQ(fields[5], "exact");
  EXPECT_EQ(fields[6], "six");
  // Four bars fill slots 1 to 4 only, so a missing options field reads the same as an empty one.
  EXPECT_EQ(SplitArgument("in.png|5|9|out.png|")[5], "");
}

TEST(Driver, OptionWordsTurnSettingsOnAndUnknownOnesAreNamed) {
  // Complaints are compared word for word, so a new option or a reworded message must be changed
  // here too.
  const std::string known = "; known options: exact, threads=N";
  auto complaint = [&](const char* word) { return "pngblack: option \"" + std::string(word) + "\" not understood, ignored" + known; };
  struct Case {
    const char* field;
    bool exact;
    std::uint32_t deflateThreads;
    // In the order of the words in the field: "fast,exact other" gives fast, then other, and exact
    // between them still takes effect.
    std::vector<std::string> complaints;
  };
  const Case kCases[] = {
      {"", false, 1, {}},
      {"exact", true, 1, {}},
      {"  exact , ,exact\t", true, 1, {}},  // blanks, tabs and commas separate; repeats do no harm
      {"fast", false, 1, {complaint("fast")}},
      {"fast,exact other", true, 1, {complaint("fast"), complaint("other")}},
      {"EXACT", false, 1, {complaint("EXACT")}},
      {"exact=1", false, 1, {complaint("exact=1")}},  // takes no value
      {"exactly", false, 1, {complaint("exactly")}},
      {"threads=2", false, 2, {}},
      {"exact,threads=0", true, 0, {}},  // 0: one per core
      {"threads=8 threads=3", false, 3, {}},  // the last one counts
      {"threads", false, 1, {complaint("threads")}},
      {"threads=", false, 1, {complaint("threads=")}},
      {"threads=-1", false, 1, {complaint("threads=-1")}},
      {"threads=2x", false, 1, {complaint("threads=2x")}},
      {"threads=0x10", false, 1, {complaint("threads=0x10")}},
      {"threads=99999999999 exact", true, 1, {complaint("threads=99999999999")}},  // beyond 32 bits
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    // A fresh image for each row keeps settings from an earlier row from passing as this one's.
    TPNGObject image;
    // This call changes the image in place, so it must come before the two checks below.
    EXPECT_EQ(ApplyOptions(c.field, ToolOptions(), image), c.complaints);
    EXPECT_EQ(image.ExactSamples, c.exact);
    EXPECT_EQ(image.DeflateThreads, c.deflateThreads);
  }
}

}  // namespace
