// The text chunk: payload shapes read into keyword and text, and the payload rebuilt from them.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ChunkLoad.h"

namespace {

using namespace std::string_literals;

// Feeds payloads to text chunks and compares the keyword, the text and the payload written back.
// The first zero byte splits keyword from text, and later zeros belong to the text. Writing joins
// the two fields with one zero byte again, so a payload read without a separator comes back one
// byte longer. Payloads under three bytes are not read into the fields; copying works between the
// plain and the compressed text class.
TEST(ChunktEXt, PayloadShapes) {
  struct Case {
    const char* name;
    std::string payload, keyword, text, written;
  };
  const Case kCases[] = {
      {"keyword and text", "Title\0Hello"s, "Title", "Hello", "Title\0Hello"s},
      {"one letter each", "A\0B"s, "A", "B", "A\0B"s},
      {"zero inside the text", "K\0a\0b"s, "K", "a\0b"s, "K\0a\0b"s},
      {"no zero byte", "ABCD", "ABCD", "", "ABCD\0"s},
      {"zero byte last", "AB\0"s, "AB", "", "AB\0"s},
      {"empty keyword", "\0abc"s, "", "abc", "\0abc"s},
      {"high bytes pass through", "\xE9t\xE9\0\xFF\x80"s, "\xE9t\xE9", "\xFF\x80", "\xE9t\xE9\0\xFF\x80"s},
      {"two bytes are too short", "A\0"s, "", "", "\0"s},
      {"empty", "", "", "", "\0"s},
  };
  // The s suffix in the table matters: without it a literal would end at its first zero byte and
  // the case would test a shorter payload.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TPNGObject image;
    auto& text = dynamic_cast<TChunktEXt&>(LoadChunk(image, "tEXt", AsBytes(c.payload)));
    EXPECT_EQ(text.Keyword, c.keyword);
    EXPECT_EQ(text.Text, c.text);
    EXPECT_EQ(SavedPayload(text, "tEXt"), AsBytes(c.written));
  }
}

TEST(ChunktEXt, ShortPayloadLeavesTheFieldsAlone) {
  TPNGObject image;
  TChunktEXt text(&image);
  // The fields are filled by hand first, since on a fresh chunk an untouched field could not be
  // told from a cleared one.
  text.Keyword = "Old";
  text.Text = "kept";
  LoadInto(text, "tEXt", {'A', 0});
  EXPECT_EQ(text.Keyword, "Old");
  EXPECT_EQ(text.Text, "kept");
  // A new payload without text clears the text that was there.
  LoadInto(text, "tEXt", {'N', 'e', 'w'});
  EXPECT_EQ(text.Keyword, "New");
  EXPECT_EQ(text.Text, "");
}

TEST(ChunktEXt, CopyTakesKeywordAndTextFromEitherTextClass) {
  TPNGObject image;
  TChunkzTXt compressed(&image);
  compressed.Keyword = "Author";
  compressed.Text = "a\0b"s;
  TChunktEXt plain(&image);
  plain.CopyFrom(compressed);
  EXPECT_EQ(plain.Keyword, "Author");
  EXPECT_EQ(plain.Text, "a\0b"s);
  EXPECT_EQ(SavedPayload(plain, "tEXt"), AsBytes("Author\0a\0b"s));

  TChunkzTXt back(&image);
  back.CopyFrom(plain);
  EXPECT_EQ(back.Keyword, "Author");
  EXPECT_EQ(back.Text, "a\0b"s);

  TChunktIME other(&image);
  // The chunk class is checked before anything is copied, so the earlier keyword survives the
  // exception.
  EXPECT_THROW(plain.CopyFrom(other), EPngError);
  EXPECT_EQ(plain.Keyword, "Author");
}

}  // namespace
