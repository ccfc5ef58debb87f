// Zopfli's blocks cut at the best of evenly spaced points: every length gives one zlib stream that
// zlib inflates back to the data, across its master blocks too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png/PngZlib.h"
#include "png/codec/WholeDeflaters.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stretches of 4 KiB that alternate between noise of 16 values and noise of all 256, with a
// repeat now and then: one block's codes for both cost more than a code for each.
Bytes AlternatingNoise(std::size_t length) {
  Bytes data(length);
  std::uint32_t state = 2024;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    const std::uint8_t noise = static_cast<std::uint8_t>(state >> 16);
    data[i] = (i / 4096) % 2 == 0 ? noise % 16 : noise;
    if (i % 1000 < 20 && i >= 1000) data[i] = data[i - 1000];
  }
  return data;
}

// zlib's inflate of a whole stream; empty with a flag unset when it does not end cleanly.
Bytes Inflated(const Bytes& stream, std::size_t expected, bool& ok) {
  Bytes out(expected + 1);
  uLongf outLength = static_cast<uLongf>(out.size());
  ok = uncompress(out.data(), &outLength, stream.data(), static_cast<uLong>(stream.size())) == Z_OK;
  out.resize(ok ? outLength : 0);
  return out;
}

// Kinds of data that take each of deflate's block types: noise of all 256 values no code shrinks
// (stored), a few bytes of text (fixed codes cost less than a header) and the alternating noise
// (dynamic codes); and long runs of one byte, whose header has few code lengths.
Bytes DataOfKind(const std::string& kind, std::size_t length) {
  if (kind == "alternating") return AlternatingNoise(length);
  Bytes data(length);
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    if (kind == "noise") data[i] = static_cast<std::uint8_t>(state >> 16);
    if (kind == "text") data[i] = static_cast<std::uint8_t>("a short text, "[i % 14]);
    if (kind == "runs") data[i] = static_cast<std::uint8_t>((i / 5000) % 2 == 0 ? 0 : 255);
  }
  return data;
}

}  // namespace

TEST(DeflateByZopfli, CutBlocksInflateToTheData) {
  struct Case {
    const char* name;
    std::size_t length;
    int candidates;
  };
  const Case kCases[] = {
      {"one byte", 1, 32},
      {"fewer symbols than a block is worth", 200, 32},
      {"one cut", 50000, 1},
      {"32 cuts", 50000, 32},
      {"255 cuts", 50000, 255},
      // Zopfli parses a million bytes at a time; the last block of the first is not the final one.
      {"just past a master block", 1000001, 32},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes data = AlternatingNoise(c.length);
    const Bytes stream = DeflateByZopfli(data, 1, static_cast<std::uint8_t>(c.candidates));
    bool ok = false;
    EXPECT_EQ(Inflated(stream, data.size(), ok), data);
    EXPECT_TRUE(ok);
    // The blocks deflated side by side are joined bit by bit into the bytes of one thread.
    EXPECT_EQ(DeflateByZopfli(data, 1, static_cast<std::uint8_t>(c.candidates), /*threads=*/3), stream);
  }
}

TEST(DeflateByZopfli, CutBlocksCostLittleAgainstZopflisOwnSplitting) {
  const Bytes data = AlternatingNoise(60000);
  const std::size_t own = DeflateByZopfli(data, 2, 0).size();
  const std::size_t cut = DeflateByZopfli(data, 2, 32).size();
  const std::size_t unsplit = DeflateByZopfli(data, 2, 1).size();
  EXPECT_LT(cut, unsplit);
  EXPECT_LE(cut, own + own / 100);
}

// The prefix codes that price Zopfli's cut blocks, worked out by hand: Huffman's lengths, and
// under a length limit the cheapest code that keeps it (found by trying every code of lengths 1
// to 4 for the eight Fibonacci counts: 135 bits).
TEST(DeflateByZopfli, PrefixCodeLengthsTakeTheFewestBits) {
  struct Case {
    std::vector<std::size_t> counts;
    int maxBits;
    std::vector<unsigned> want;
  };
  const Case kCases[] = {
      {{1, 1, 2, 4}, 15, {3, 3, 2, 1}},
      {{10, 10, 10, 10}, 15, {2, 2, 2, 2}},
      {{0, 5, 0, 0}, 15, {0, 1, 0, 0}},
      {{0, 0, 0}, 15, {0, 0, 0}},
      {{3, 0, 3}, 15, {1, 0, 1}},
      {{1, 1, 2, 3, 5, 8, 13, 21}, 15, {7, 7, 6, 5, 4, 3, 2, 1}},
      {{1, 1, 2, 3, 5, 8, 13, 21}, 4, {4, 4, 4, 4, 3, 3, 2, 2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.counts) + " up to " + std::to_string(c.maxBits));
    std::vector<unsigned> lengths(c.counts.size(), 99);
    PrefixCodeLengths(c.counts.data(), static_cast<int>(c.counts.size()), c.maxBits, lengths.data());
    EXPECT_EQ(lengths, c.want);
  }
}

// The cut blocks parsed by this code's own iterations (stopsEarly) and written with its own codes
// (small ones parsed from two starts): every kind of block, across a master block too,
// inflates back to the data, side by side in the bytes of one thread.
TEST(DeflateByZopfli, BlocksStoppedEarlyInflateToTheData) {
  struct Case {
    const char* kind;
    std::size_t length;
    int candidates;
  };
  const Case kCases[] = {
      {"text", 1, 32},        {"text", 40, 32},         {"text", 3000, 32},      {"noise", 70000, 32},
      {"runs", 60000, 32},    {"alternating", 200, 32}, {"alternating", 50000, 1}, {"alternating", 50000, 32},
      {"alternating", 50000, 255}, {"alternating", 1000001, 32},
      // Cuts inside repeats, where the matches found for the whole master block reach past a
      // block's end and are cut there.
      {"text", 30000, 255},   {"runs", 60000, 255},
      // Blocks past the size where a second start is parsed: one parse each.
      {"text", 30000, 1},     {"runs", 60000, 1},       {"noise", 70000, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.length) + " " + std::to_string(c.candidates));
    const Bytes data = DataOfKind(c.kind, c.length);
    const auto candidates = static_cast<std::uint8_t>(c.candidates);
    const Bytes stream = DeflateByZopfli(data, 10, candidates, 1, /*stopsEarly=*/true);
    bool ok = false;
    EXPECT_EQ(Inflated(stream, data.size(), ok), data);
    EXPECT_TRUE(ok);
    EXPECT_EQ(DeflateByZopfli(data, 10, candidates, /*threads=*/3, /*stopsEarly=*/true), stream);
  }
}

// Stopping early costs little against Zopfli's own iterations on the same cut blocks, and never
// takes more bytes than a stored copy of the data would.
TEST(DeflateByZopfli, BlocksStoppedEarlyCostLittleAgainstZopflisIterations) {
  for (const char* kind : {"alternating", "text", "runs", "noise"}) {
    SCOPED_TRACE(kind);
    const Bytes data = DataOfKind(kind, 60000);
    const std::size_t zopfli = DeflateByZopfli(data, 10, 32).size();
    const std::size_t stopped = DeflateByZopfli(data, 10, 32, 1, /*stopsEarly=*/true).size();
    EXPECT_LE(stopped, zopfli + zopfli / 100 + 8);
    EXPECT_LE(stopped, data.size() + 5 * (data.size() / 65535 + 1) + 6);
  }
}
