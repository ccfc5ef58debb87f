// The time chunk: seven payload bytes to fields and back.
#include <gtest/gtest.h>

#include "tests/support/ChunkLoad.h"

namespace {

// Loads time payloads and compares the fields and the bytes written back. Only a payload of
// exactly seven bytes fills the fields; with other sizes they keep their zeros, yet seven bytes
// are still written. Values are carried through without a range check.
TChunktIME& LoadTime(TPNGObject& image, const Bytes& payload) {
  return dynamic_cast<TChunktIME&>(LoadChunk(image, "tIME", payload));
}

TEST(ChunktIME, SevenBytesReadAndWriteBack) {
  // The year takes two bytes, high byte first: 0x07D0 is 7 * 256 + 208 = 2000. The other five
  // fields take one byte each.
  const Bytes payload = {0x07, 0xD0, 0x06, 0x01, 0x0C, 0x1E, 0x2D};
  TPNGObject image;
  TChunktIME& time = LoadTime(image, payload);
  EXPECT_EQ(time.Year, 2000);
  EXPECT_EQ(time.Month, 6);
  EXPECT_EQ(time.Day, 1);
  EXPECT_EQ(time.Hour, 12);
  EXPECT_EQ(time.Minute, 30);
  EXPECT_EQ(time.Second, 45);
  EXPECT_EQ(SavedPayload(time, "tIME"), payload);
}

TEST(ChunktIME, OtherSizesLeaveTheFieldsAndWriteSevenBytes) {
  for (std::size_t size : {0u, 6u, 8u}) {
    SCOPED_TRACE(size);
    TPNGObject image;
    TChunktIME& time = LoadTime(image, Bytes(size, 0x41));
    EXPECT_EQ(time.Year, 0);
    EXPECT_EQ(time.Second, 0);
    EXPECT_EQ(SavedPayload(time, "tIME"), Bytes(7, 0));
  }
}

TEST(ChunktIME, CopyGivesTheSameSevenBytes) {
  const Bytes payload = {0xFF, 0xFE, 13, 32, 25, 61, 99};  // out-of-range values pass unchecked
  TPNGObject image;
  TChunktIME& source = LoadTime(image, payload);
  TChunktIME copy(&image);
  copy.CopyFrom(source);
  // A year with its top bit set must stay positive, so 0xFFFE reads as 65534 and not as -2.
  EXPECT_EQ(copy.Year, 0xFFFE);
  EXPECT_EQ(copy.Day, 32);
  EXPECT_EQ(SavedPayload(copy, "tIME"), payload);
  TChunktEXt other(&image);
  EXPECT_THROW(copy.CopyFrom(other), EPngError);
}

}  // namespace
