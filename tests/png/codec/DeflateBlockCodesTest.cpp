// A zlib stream's blocks read back: the data each one gives and its code lengths, from streams built
// by hand bit by bit and checked by zlib's inflate.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "png/codec/DeflateBlockCodes.h"
#include "tests/support/PngBuilder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bits from the lowest of each byte up; a Huffman code goes in from its first (highest) bit.
class BitWriter {
 public:
  void Put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) PutBit((value >> i) & 1u);
  }
  void PutCode(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1u);
  }
  const std::vector<std::uint8_t>& Written() const { return bytes_; }

 private:
  void PutBit(std::uint32_t bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | bit << (used_ % 8));
    ++used_;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

// "AB" in a dynamic block (A coded 0, B 10, end of block 11, no distances), then "AAAA" in a final
// fixed block: A, and a match of length 3 at distance 1.
Bytes TwoBlockStream() {
  BitWriter bits;
  bits.Put(0, 1);   // not the last block
  bits.Put(2, 2);   // dynamic
  bits.Put(0, 5);   // 257 literal/length codes
  bits.Put(0, 5);   // 1 distance code
  bits.Put(14, 4);  // 18 code-length codes, in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  const int codeLengthLengths[18] = {0, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3};
  for (int length : codeLengthLengths) bits.Put(static_cast<std::uint32_t>(length), 3);
  // The code-length code: 18 is 0, 2 is 10, 0 is 110, 1 is 111.
  bits.PutCode(0, 1);
  bits.Put(65 - 11, 7);  // lengths of 0 to 64: none
  bits.PutCode(7, 3);    // A: 1
  bits.PutCode(2, 2);    // B: 2
  bits.PutCode(0, 1);
  bits.Put(138 - 11, 7);  // 67 to 204
  bits.PutCode(0, 1);
  bits.Put(51 - 11, 7);  // 205 to 255
  bits.PutCode(2, 2);    // end of block: 2
  bits.PutCode(6, 3);    // the one distance code: none
  bits.PutCode(0, 1);    // A
  bits.PutCode(2, 2);    // B
  bits.PutCode(3, 2);    // end of block
  bits.Put(1, 1);        // the last block
  bits.Put(1, 2);        // fixed
  bits.PutCode(0x30 + 'A', 8);
  bits.PutCode(1, 7);  // length 3 (257)
  bits.PutCode(0, 5);  // distance 1
  bits.PutCode(0, 7);  // end of block
  Bytes stream = {0x78, 0x01};
  const Bytes deflated = bits.Written();
  stream.insert(stream.end(), deflated.begin(), deflated.end());
  // Adler-32 of "ABAAAA": 1 + 65 + 66 + 4 * 65 = 392, and the running sums 66 + 132 + ... + 392 = 1376.
  for (std::uint8_t byte : {0x05, 0x60, 0x01, 0x88}) stream.push_back(byte);
  return stream;
}

}  // namespace

TEST(DeflateBlockCodes, ABlockGivesItsDataAndCodeLengths) {
  const Bytes stream = TwoBlockStream();
  ASSERT_EQ(Unzlib(stream), (Bytes{'A', 'B', 'A', 'A', 'A', 'A'})) << "the hand-built stream is what zlib reads";
  const std::vector<TBlockCodes> blocks = ReadBlockCodes(stream);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].start, 0u);
  EXPECT_EQ(blocks[0].end, 2u);
  std::array<std::uint8_t, 288> dynamicLengths{};
  dynamicLengths['A'] = 1;
  dynamicLengths['B'] = 2;
  dynamicLengths[256] = 2;
  EXPECT_EQ(blocks[0].litLengths, dynamicLengths);
  EXPECT_EQ(blocks[0].distLengths, (std::array<std::uint8_t, 32>{}));
  EXPECT_EQ(blocks[1].start, 2u);
  EXPECT_EQ(blocks[1].end, 6u);
  // The fixed code: 8 bits for 0 to 143, 9 to 255, 7 to 279, 8 to 287; every distance 5.
  for (const auto& [symbol, length] : {std::pair{0, 8}, {143, 8}, {144, 9}, {255, 9}, {256, 7}, {279, 7}, {280, 8}, {287, 8}}) {
    SCOPED_TRACE(symbol);
    EXPECT_EQ(blocks[1].litLengths[static_cast<std::size_t>(symbol)], length);
  }
  EXPECT_EQ(blocks[1].distLengths[0], 5);
  EXPECT_EQ(blocks[1].distLengths[29], 5);
}

TEST(DeflateBlockCodes, StoredBlocksCoverTheirBytes) {
  Bytes data(70000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
  // zlib's level 0 stores: a stored block holds at most 65,535 bytes, so there are at least two.
  const std::vector<TBlockCodes> blocks = ReadBlockCodes(Zlib(data, 0));
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks.front().start, 0u);
  for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].start, blocks[i - 1].end);
  EXPECT_EQ(blocks.back().end, data.size());
}

TEST(DeflateBlockCodes, AStreamNotWholeOrWellFormedHasNoBlocks) {
  const Bytes whole = TwoBlockStream();
  struct Case {
    const char* name;
    Bytes stream;
  };
  Bytes cut(whole.begin(), whole.end() - 6);  // ends inside the fixed block
  Bytes noChecksum(whole.begin(), whole.end() - 2);
  Bytes reserved = whole;
  reserved[2] = static_cast<std::uint8_t>(reserved[2] | 0x06);  // the first block's type 3
  Bytes dictionary = whole;
  dictionary[1] = 0x20;  // a preset dictionary, the header's check still right (0x7820 = 31 * 992)
  const Case kCases[] = {{"cut", cut}, {"checksum cut", noChecksum}, {"reserved block type", reserved}, {"preset dictionary", dictionary}, {"empty", {}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ReadBlockCodes(c.stream).empty());
  }
}
