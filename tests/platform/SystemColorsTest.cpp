// System colours: resolution of system colour values, plain colours passing unchanged.
#include "platform/SystemColors.h"

#include <gtest/gtest.h>

namespace {

TEST(ResolveSystemColor, SystemColoursBecomeTheirRgbValue) {
  struct Case {
    const char* name;
    TColor color;
    TColor want;
  };
  const Case kCases[] = {
      {"window", clWindow, 0xFFFFFF},
      {"window text", clWindowText, 0x000000},
      {"highlight", clHighlight, 0xD77800},  // red 0, green 120, blue 215
      {"tooltip background", clInfoBk, 0xE1FFFF},
      {"an index the table lacks", SystemColor(200), 0},
      {"plain red", 0x0000FF, 0x0000FF},
      {"plain with a high byte", 0x02123456, 0x02123456},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveSystemColor(c.color), c.want);
  }
}

}  // namespace
