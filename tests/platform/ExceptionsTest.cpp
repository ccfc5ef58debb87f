// Error classes and message templates.
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatMessage, FillsPlaceholdersInOrder) {
  EXPECT_EQ(FormatMessage("Cannot assign a %s to a %s", "TBitmap", "TPNGObject"),
            "Cannot assign a TBitmap to a TPNGObject");
  // Inserted text is not scanned again: an argument that itself contains %s comes out unchanged.
  EXPECT_EQ(FormatMessage("'%s' is not a valid integer value", "%s"), "'%s' is not a valid integer value");
  EXPECT_EQ(FormatMessage("%s%s!", "a", "b"), "ab!");
  // An argument without a placeholder is dropped without an error.
  EXPECT_EQ(FormatMessage("no place", "a"), "no place");
}

TEST(Exception, RaisesCarryClassMessageAndAddress) {
  try {
    RaiseInvalidCast();
    FAIL() << "no error raised";
  } catch (const Exception& error) {
    // The error is caught as the base class, yet ClassName must still name the class that was
    // raised.
    EXPECT_STREQ(error.ClassName(), "EInvalidCast");
    EXPECT_EQ(error.Message(), "Invalid class typecast");
    EXPECT_STREQ(error.what(), "Invalid class typecast");
    EXPECT_NE(error.Address(), nullptr);
  }
}

}  // namespace
