// Image data deflated on several threads: one valid zlib stream in IDAT chunks, the same rows and
// filter choices as the single stream, the single stream itself with one thread, and failures that
// come out on the caller's thread with every worker stopped.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/Streams.h"
#include "png/PngErrors.h"
#include "png/PngImage.h"
#include "png/codec/ParallelDeflate.h"
#include "tests/support/ConformanceCorpus.h"
#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/ProcessThreads.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kThreadCounts[] = {2, 3, 8};
const TRowFilters kAllFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth};

// The PNG standard's Adam7 passes 1 to 7.
constexpr int kStartRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int kStartColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr int kColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

struct Format {
  int colorType;
  int bitDepth;
  int interlace;
  std::uint32_t width;
  std::uint32_t height;
};

// A file of the format whose rows (filter type None) hold smooth runs with some noise, so that deflate
// finds matches but has work to do. Palette images get an entry for every index.
Bytes MakeFile(const Format& f) {
  const std::uint32_t bitsPerPixel = static_cast<std::uint32_t>(ChannelsOf(f.colorType) * f.bitDepth);
  Bytes raw;
  std::uint32_t noise = 2463534242u;
  const int passes = f.interlace == 1 ? 7 : 1;
  for (int p = 0; p < passes; ++p) {
    const std::uint32_t firstRow = f.interlace == 1 ? kStartRow[p] : 0, rowStep = f.interlace == 1 ? kRowStep[p] : 1;
    const std::uint32_t firstColumn = f.interlace == 1 ? kStartColumn[p] : 0;
    const std::uint32_t columnStep = f.interlace == 1 ? kColumnStep[p] : 1;
    if (firstColumn >= f.width) continue;
    const std::uint32_t passWidth = (f.width - firstColumn + columnStep - 1) / columnStep;
    const std::size_t rowBytes = (std::size_t{passWidth} * bitsPerPixel + 7) / 8;
    for (std::uint32_t y = firstRow; y < f.height; y += rowStep) {
      raw.push_back(0);
      for (std::size_t i = 0; i < rowBytes; ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        raw.push_back(static_cast<std::uint8_t>((i / 5 + y / 3) ^ (noise >> 29)));
      }
    }
  }
  PngBuilder file;
  file.Signature().Ihdr(f.width, f.height, static_cast<std::uint8_t>(f.bitDepth),
                        static_cast<std::uint8_t>(f.colorType), static_cast<std::uint8_t>(f.interlace));
  if (f.colorType == 3) {
    Bytes palette;
    for (int i = 0; i < (1 << f.bitDepth); ++i) {
      palette.insert(palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                     static_cast<std::uint8_t>(i * 7)});
    }
    file.Chunk("PLTE", palette);
  }
  file.Idat(Zlib(raw, 1)).Iend();
  return file.Bytes();
}

struct Written {
  Bytes file;
  std::vector<ParsedChunk> chunks;
  Bytes imageData;  // the IDAT chunks' data joined
};

Written Save(TPNGObject& image, std::uint32_t threads) {
  image.DeflateThreads = threads;
  TMemoryStream out;
  image.WritePng(out);
  Written written{out.Bytes(), ParseChunks(out.Bytes()), {}};
  for (const ParsedChunk& chunk : written.chunks) {
    if (chunk.type == "IDAT") written.imageData.insert(written.imageData.end(), chunk.data.begin(), chunk.data.end());
  }
  return written;
}

// Every chunk framed with a right CRC; the IDAT chunks one run, all of limit bytes but a last one
// of 1 to limit bytes.
void ExpectIdatFraming(const std::vector<ParsedChunk>& chunks, std::uint32_t limit) {
  std::size_t first = chunks.size(), last = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_TRUE(chunks[i].crcMatches) << "chunk " << i << " " << chunks[i].type;
    if (chunks[i].type != "IDAT") continue;
    first = std::min(first, i);
    last = i;
  }
  ASSERT_LT(first, chunks.size()) << "no IDAT chunk";
  for (std::size_t i = first; i <= last; ++i) {
    ASSERT_EQ(chunks[i].type, "IDAT") << "the IDAT chunks are not one run";
    if (i < last) {
      EXPECT_EQ(chunks[i].data.size(), limit) << "IDAT chunk " << i - first;
    }
  }
  EXPECT_GE(chunks[last].data.size(), 1u);
  EXPECT_LE(chunks[last].data.size(), limit);
}

// zlib's own one-call inflate of the whole stream; it checks the Adler-32 at the end.
Bytes Uncompress(const Bytes& stream, std::size_t expectedLength) {
  Bytes raw(expectedLength + 1);  // one spare byte shows a stream that inflates to more
  uLongf length = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &length, stream.data(), stream.size()), Z_OK);
  raw.resize(length);
  return raw;
}

// The checks on one PNG file: saved with 2, 3 and 8 threads, the image data is one zlib stream with
// zlib's own header for the level, which zlib inflates (Adler-32 included) to exactly the rows of the
// single stream, filter-type bytes and all; it is framed in IDAT chunks like the single stream, the
// other chunks are unchanged, and libpng decodes it to the pixels of the single-stream file.
void ExpectParallelDeflateKeepsImage(const Bytes& file, int level, std::uint32_t idatChunkLimit = 65535) {
  TPNGObject image;
  TMemoryStream in(file);
  image.ReadPng(in);
  image.RowFilters = kAllFilters;
  image.DeflateLevel = static_cast<std::uint8_t>(level);
  image.SetIdatChunkLimit(idatChunkLimit);
  const Written single = Save(image, 1);
  const Bytes singleRows = Unzlib(single.imageData);
  const OracleImage singlePixels = DecodeWithLibpng(single.file);
  ASSERT_TRUE(singlePixels.ok) << singlePixels.error;
  const Bytes emptyStream = Zlib({}, level);
  const Bytes zlibHeader(emptyStream.begin(), emptyStream.begin() + 2);

  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Written parallel = Save(image, threads);
    ExpectIdatFraming(parallel.chunks, image.IdatChunkLimit);
    std::vector<std::string> singleOthers, parallelOthers;
    for (const ParsedChunk& c : single.chunks) {
      if (c.type != "IDAT") singleOthers.push_back(c.type + std::string(c.data.begin(), c.data.end()));
    }
    for (const ParsedChunk& c : parallel.chunks) {
      if (c.type != "IDAT") parallelOthers.push_back(c.type + std::string(c.data.begin(), c.data.end()));
    }
    EXPECT_EQ(parallelOthers, singleOthers);
    ASSERT_GE(parallel.imageData.size(), 2u);
    EXPECT_EQ(Bytes(parallel.imageData.begin(), parallel.imageData.begin() + 2), zlibHeader);
    EXPECT_TRUE(Uncompress(parallel.imageData, singleRows.size()) == singleRows)
        << "the rows or their filter types differ from the single stream's";
    const OracleImage pixels = DecodeWithLibpng(parallel.file);
    ASSERT_TRUE(pixels.ok) << pixels.error;
    EXPECT_EQ(pixels.width, singlePixels.width);
    EXPECT_EQ(pixels.height, singlePixels.height);
    EXPECT_EQ(pixels.bitDepth, singlePixels.bitDepth);
    EXPECT_EQ(pixels.colorType, singlePixels.colorType);
    EXPECT_EQ(pixels.interlace, singlePixels.interlace);
    EXPECT_EQ(pixels.palette, singlePixels.palette);
    EXPECT_TRUE(pixels.samples == singlePixels.samples) << "libpng decodes other pixels";
  }
}

std::string NameOf(const Format& f) {
  return "colour type " + std::to_string(f.colorType) + ", depth " + std::to_string(f.bitDepth) +
         (f.interlace == 1 ? ", Adam7 " : ", sequential ") + std::to_string(f.width) + "x" +
         std::to_string(f.height);
}

// Filtered rows of about 2.2 MiB: three segments, so that with two threads a slot is reused.
const Format kSeveralSegments{2, 16, 0, 383, 1000};

TEST(ParallelDeflate, EveryFormatSmallerThanOneSegmentKeepsItsImage) {
  // Widths that leave the last byte of a row part-filled, and an image under 8x8 whose Adam7
  // passes are partly empty.
  std::vector<Format> formats;
  for (int interlace : {0, 1}) {
    for (int depth : {1, 2, 4, 8, 16}) formats.push_back({0, depth, interlace, 37, 29});
    for (int depth : {8, 16}) formats.push_back({2, depth, interlace, 37, 29});
    for (int depth : {1, 2, 4, 8}) formats.push_back({3, depth, interlace, 37, 29});
    for (int depth : {8, 16}) formats.push_back({4, depth, interlace, 37, 29});
    for (int depth : {8, 16}) formats.push_back({6, depth, interlace, 37, 29});
    formats.push_back({6, 8, interlace, 5, 3});
  }
  // Every level in turn, for zlib's header of each.
  for (std::size_t i = 0; i < formats.size(); ++i) {
    SCOPED_TRACE(NameOf(formats[i]));
    ExpectParallelDeflateKeepsImage(MakeFile(formats[i]), static_cast<int>(i % 10));
  }
}

TEST(ParallelDeflate, EveryGeneratedImageKeepsItsImage) {
  const std::vector<std::filesystem::path> files = GeneratedCorpusFiles();
  ASSERT_FALSE(files.empty());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    std::ifstream in(files[i], std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ExpectParallelDeflateKeepsImage(file, static_cast<int>(i % 10));
  }
}

TEST(ParallelDeflate, ImagesOfSeveralSegmentsKeepTheirImage) {
  struct Case {
    Format format;
    int level;
    std::uint32_t idatChunkLimit;
  };
  // Adam7 passes that cross segment boundaries; 1-bit rows with a part-filled last byte; 16-bit
  // samples; stored blocks at level 0; an IDAT size that is no power of two.
  const Case kCases[] = {
      {{6, 8, 1, 560, 1000}, 1, 65535},
      {{0, 1, 0, 16381, 560}, 1, 65535},
      {kSeveralSegments, 0, 100003},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(NameOf(c.format));
    ExpectParallelDeflateKeepsImage(MakeFile(c.format), c.level, c.idatChunkLimit);
  }
}

TEST(ParallelDeflate, OneThreadWritesZlibsOwnSingleStream) {
  // The default and an explicit 1 write what one zlib stream over the rows is: the rows from zlib's
  // inflate, deflated again by zlib in one call at the same level. The image spans several segments,
  // which would show.
  TPNGObject image;
  TMemoryStream in(MakeFile(kSeveralSegments));
  image.ReadPng(in);
  image.RowFilters = kAllFilters;
  image.DeflateLevel = 1;
  TMemoryStream out;
  image.WritePng(out);
  Bytes imageData;
  for (const ParsedChunk& chunk : ParseChunks(out.Bytes())) {
    if (chunk.type == "IDAT") imageData.insert(imageData.end(), chunk.data.begin(), chunk.data.end());
  }
  EXPECT_TRUE(imageData == Zlib(Unzlib(imageData), 1));
  EXPECT_TRUE(Save(image, 1).file == out.Bytes());
}

TEST(ParallelDeflate, OutputIsTheSameForEveryThreadCount) {
  // Segments are cut by size alone, so a file does not depend on the machine it was written on.
  TPNGObject image;
  TMemoryStream in(MakeFile(kSeveralSegments));
  image.ReadPng(in);
  image.RowFilters = TRowFilters{rfPaeth};
  image.DeflateLevel = 1;
  const Bytes withTwo = Save(image, 2).file;
  EXPECT_TRUE(Save(image, 3).file == withTwo);
  EXPECT_TRUE(Save(image, 8).file == withTwo);
  EXPECT_FALSE(Save(image, 1).file == withTwo) << "two threads should write segments, not the single stream";
}

TEST(ParallelDeflate, EachSegmentReachesBackIntoThePreviousOne) {
  // Rows of 29 600 bytes of noise, all alike, nearly as far as deflate reaches back: a segment that
  // could not see all of the row before it would have to spell its first row out again, for each of
  // the three segments after the first.
  constexpr std::uint32_t kWidth = 7400, kHeight = 142;
  Bytes row(kWidth * 4);
  std::uint32_t noise = 88172645u;
  for (std::uint8_t& sample : row) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    sample = static_cast<std::uint8_t>(noise >> 24);
  }
  Bytes raw;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  PngBuilder file;
  file.Signature().Ihdr(kWidth, kHeight, 8, 6).Idat(Zlib(raw, 1)).Iend();
  TPNGObject image;
  TMemoryStream in(file.Bytes());
  image.ReadPng(in);
  image.RowFilters = TRowFilters{rfNone};
  image.DeflateLevel = 6;
  const std::size_t singleSize = Save(image, 1).imageData.size();
  const Written parallel = Save(image, 2);
  EXPECT_TRUE(Uncompress(parallel.imageData, raw.size()) == raw);
  EXPECT_GT(singleSize, row.size());
  EXPECT_LT(parallel.imageData.size(), singleSize + 1024);
}

TEST(ParallelDeflate, EmptyImageDataIsAValidStream) {
  // Height 0: no rows at all; width 0: rows of a filter-type byte alone.
  const std::pair<std::uint32_t, std::uint32_t> kSizes[] = {{5, 0}, {0, 5}};
  for (const auto& [width, height] : kSizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    PngBuilder file;
    file.Signature().Ihdr(width, height, 8, 6).Idat(Zlib(Bytes(height, 0))).Iend();
    TPNGObject image;
    TMemoryStream in(file.Bytes());
    image.ReadPng(in);
    const Written parallel = Save(image, 2);
    ExpectIdatFraming(parallel.chunks, image.IdatChunkLimit);
    EXPECT_TRUE(Uncompress(parallel.imageData, height) == Bytes(height, 0));
  }
}

TEST(ParallelDeflate, ZlibFailureInAWorkerRaisesLikeTheSingleStreamWithNoThreadLeft) {
  // A level zlib refuses makes every segment's stream fail, the ones on workers included.
  TPNGObject image;
  TMemoryStream in(MakeFile(kSeveralSegments));
  image.ReadPng(in);
  image.DeflateLevel = 10;
  std::string singleMessage;
  try {
    static_cast<void>(Save(image, 1));
    ADD_FAILURE() << "level 10 accepted by the single stream";
  } catch (const EPNGZLIBError& error) {
    singleMessage = error.Message();
  }
  const int threadsBefore = ThreadsOfProcess();
  for (unsigned threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    try {
      static_cast<void>(Save(image, threads));
      ADD_FAILURE() << "level 10 accepted";
    } catch (const EPNGZLIBError& error) {
      EXPECT_EQ(error.Message(), singleMessage);
    }
    EXPECT_EQ(ThreadsOfProcess(), threadsBefore);
  }
}

TEST(ParallelDeflate, ThreadCountOfTheSetting) {
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_EQ(DeflateThreadCount(0), std::min(std::max(cores, 1u), kMaxDeflateThreads));
  EXPECT_EQ(DeflateThreadCount(1), 1u);
  EXPECT_EQ(DeflateThreadCount(3), 3u);
  EXPECT_EQ(DeflateThreadCount(kMaxDeflateThreads + 1), kMaxDeflateThreads);
  EXPECT_EQ(DeflateThreadCount(0xFFFFFFFFu), kMaxDeflateThreads);
}

TEST(ParallelDeflate, SettingIsOneByDefaultAndCopied) {
  TPNGObject source;
  EXPECT_EQ(source.DeflateThreads, 1u);
  TMemoryStream in(MakeFile({6, 8, 0, 4, 4}));
  source.ReadPng(in);
  source.DeflateThreads = 3;
  TPNGObject copy;
  copy.CopyPng(source);
  EXPECT_EQ(copy.DeflateThreads, 3u);
}

// Its reading counterpart, which the tool sets with it.
TEST(ParallelDeflate, DecodeSettingIsOneByDefaultAndCopied) {
  TPNGObject source;
  EXPECT_EQ(source.DecodeThreads, 1u);
  TMemoryStream in(MakeFile({6, 8, 0, 4, 4}));
  source.ReadPng(in);
  source.DecodeThreads = 2;
  TPNGObject copy;
  copy.CopyPng(source);
  EXPECT_EQ(copy.DecodeThreads, 2u);
}

}  // namespace
