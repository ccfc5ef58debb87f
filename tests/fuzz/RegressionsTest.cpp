// Inputs the fuzzers found, kept in tests/regressions/: each loads with the outcome its bytes call for.
// (The replay tests run the same files through the fuzz targets' own checks.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "png/PngImage.h"

namespace {

const std::filesystem::path kRegressions = std::filesystem::path(PNGBLACK_REGRESSIONS_DIR);

std::vector<unsigned char> ReadFile(const std::string& name) {
  std::ifstream file(kRegressions / name, std::ios::binary);
  EXPECT_TRUE(file.good()) << "missing " << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A tEXt chunk whose length field says 2^31 - 1 while the file ends 9 bytes into its data. Reading
// it once cost a 2 GB payload and a CRC over it; now the chunk fails its CRC holding the 9 bytes.
TEST(Regressions, ChunkLengthBeyondTheEndOfTheFileCostsOnlyTheBytesThere) {
  TMemoryStream stream(ReadFile("long-chunk-length.png"));
  TPNGObject image;
  EXPECT_THROW(image.ReadPng(stream), EPngInvalidCRC);
  ASSERT_EQ(image.ChunkList.Count(), 2);
  const TChunk* text = image.ChunkList.ItemAt(1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->TypeCode().data()), 4), "tEXt");
  EXPECT_EQ(text->PayloadSize(), 9u);
}

}  // namespace
