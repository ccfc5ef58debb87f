// Memory and file streams: reading, writing, seeking and their errors.
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Converts to unsigned bytes, so the result can be compared with a stream's content directly.
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One position serves both reading and writing: after the write it stands at 5, so the test must
// seek back before it can read.
TEST(MemoryStream, ReadsWhatWasWrittenAndStopsAtTheEnd) {
  TMemoryStream stream;
  EXPECT_EQ(stream.Write("abcde", 5), 5);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(stream.Seek(1, TSeekOrigin::soBeginning), 1);
  char got[8] = {};
  EXPECT_EQ(stream.Read(got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "bc");
  EXPECT_EQ(stream.Read(got, 8), 2);  // only "de" is left
  EXPECT_EQ(std::string(got, 2), "de");
  // At the end a read returns 0 and is not an error, which is what loops such as the one in
  // LoadFromStream rely on.
  EXPECT_EQ(stream.Read(got, 8), 0);
  // Offsets from the end are negative to go back: 5 - 2 = 3.
  EXPECT_EQ(stream.Seek(-2, TSeekOrigin::soEnd), 3);
  EXPECT_EQ(stream.Seek(1, TSeekOrigin::soCurrent), 4);
  EXPECT_EQ(stream.Size(), 5);
}

TEST(MemoryStream, WritesOverwriteAndGrowWithZeroFilledGaps) {
  TMemoryStream stream(BytesOf("abcd"));
  stream.SetPosition(2);
  // Starting at 2, the three bytes replace "cd" and add one more, so the size goes from 4 to 5.
  stream.Write("XYZ", 3);
  EXPECT_EQ(stream.Bytes(), BytesOf("abXYZ"));
  EXPECT_EQ(stream.Seek(8, TSeekOrigin::soBeginning), 8);  // past the end is allowed
  EXPECT_EQ(stream.Size(), 5);                            // and changes nothing until written
  char none[1];
  EXPECT_EQ(stream.Read(none, 1), 0);
  // The size is 5 and the position 8, so this write first fills indexes 5 to 7 with zeros and then
  // puts its byte at 8.
  stream.Write("!", 1);
  EXPECT_EQ(stream.Bytes(), (Bytes{'a', 'b', 'X', 'Y', 'Z', 0, 0, 0, '!'}));
}

TEST(MemoryStream, SeekBeforeTheStartFailsAndKeepsThePosition) {
  TMemoryStream stream(BytesOf("abc"));
  stream.SetPosition(2);
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soBeginning), -1);
  // From position 2 this would lead to -1, one before the start. The failed seek reports -1 and
  // moves nothing.
  EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soCurrent), -1);
  EXPECT_EQ(stream.Position(), 2);
}

TEST(FileStream, WrittenBytesReadBack) {
  TempFolder folder;
  const std::string path = folder.Path("data.bin");
  {
    TFileStream stream(path, TFileMode::fmCreate);
    stream.Write("hello world", 11);
    // The size must include the written bytes even before the flush, while they may still be in a
    // buffer.
    EXPECT_EQ(stream.Size(), 11);
    EXPECT_EQ(stream.Position(), 11);
    stream.Flush();
  }
  // The writing stream has left its scope by now, so the file is closed before it is opened again.
  TFileStream stream(path, TFileMode::fmOpenRead);
  EXPECT_EQ(stream.Size(), 11);
  EXPECT_EQ(stream.Seek(6, TSeekOrigin::soBeginning), 6);
  char got[16] = {};
  // From offset 6, 11 - 6 = 5 bytes remain, fewer than the 16 asked for.
  EXPECT_EQ(stream.Read(got, 16), 5);
  EXPECT_EQ(std::string(got, 5), "world");
  EXPECT_EQ(stream.Read(got, 16), 0);
}

// Nothing is written between opening and closing, so it is the opening itself that must empty the
// file.
TEST(FileStream, CreateEmptiesAnExistingFile) {
  TempFolder folder;
  const std::string path = folder.Path("data.bin");
  WriteTextFile(path, "old content");
  { TFileStream stream(path, TFileMode::fmCreate); }
  EXPECT_EQ(ReadTextFile(path), "");
}

TEST(FileStream, OpenAndCreateErrorsNameThePathAndTheReason) {
  TempFolder folder;
  const std::string missing = folder.Path("missing.png");
  const std::string inMissingFolder = folder.Path("nowhere/out.png");
  try {
    TFileStream stream(missing, TFileMode::fmOpenRead);
    // ADD_FAILURE keeps the test going, so all three errors are checked in one run.
    ADD_FAILURE() << "opened a missing file";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  try {
    TFileStream stream(inMissingFolder, TFileMode::fmCreate);
    ADD_FAILURE() << "created a file in a missing folder";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Cannot create file \"" + inMissingFolder + "\". No such file or directory");
  }
  try {
    // The system allows a folder to be opened for reading and refuses only the read itself, so the
    // stream has to find this out when it opens.
    TFileStream stream(folder.Path(), TFileMode::fmOpenRead);
    ADD_FAILURE() << "opened a folder for reading";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file \"" + folder.Path() + "\". Is a directory");
  }
}

TEST(FileStream, FullDeviceRaisesWriteError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Stands outside the try block because opening the device succeeds; only storing bytes on it
  // fails.
  TFileStream stream("/dev/full", TFileMode::fmCreate);
  const std::vector<char> bytes(1000, 'x');
  try {
    // The bytes may sit in the buffer until the flush; one of the two must fail.
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.Flush();
    FAIL() << "no error raised";
  } catch (const EWriteError& error) {
    EXPECT_EQ(error.Message(), "Stream write error");
  }
}

}  // namespace
