// Separate images on separate threads: every round on every thread gives what one thread alone gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Clipboard.h"
#include "platform/Streams.h"
#include "png/PngImage.h"
#include "png/codec/FastInflate.h"
#include "tests/support/GraphicsFixtures.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/TempFolder.h"

#ifndef PNGBLACK_CONCURRENCY_ROUNDS
#define PNGBLACK_CONCURRENCY_ROUNDS 20
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

constexpr std::uint8_t Byte(std::uint32_t value) { return static_cast<std::uint8_t>(value); }

// The bytes of pixel (x, y) as the PNG row holds them; whole bytes per pixel.
using PixelBytes = std::function<Bytes(std::uint32_t x, std::uint32_t y)>;

// The filtered (type None) image data of a byte-aligned format, sequential or in the seven Adam7 passes.
Bytes RawImageData(std::uint32_t width, std::uint32_t height, bool interlaced, const PixelBytes& pixel) {
  struct Pass { std::uint32_t x0, y0, dx, dy; };
  const Pass kSequential[] = {{0, 0, 1, 1}};
  const Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  Bytes raw;
  for (const Pass& pass : interlaced ? std::vector<Pass>(std::begin(kAdam7), std::end(kAdam7))
                                     : std::vector<Pass>(std::begin(kSequential), std::end(kSequential))) {
    // A pass without columns has no rows at all.
    if (pass.x0 >= width) continue;
    for (std::uint32_t y = pass.y0; y < height; y += pass.dy) {
      raw.push_back(0);
      for (std::uint32_t x = pass.x0; x < width; x += pass.dx) {
        const Bytes bytes = pixel(x, y);
        raw.insert(raw.end(), bytes.begin(), bytes.end());
      }
    }
  }
  return raw;
}

struct Sample {
  std::string name;
  Bytes file;
  TRowFilter filter;
  std::uint8_t level;
};

Bytes Build(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colorType, bool interlaced,
            const std::vector<ExtraChunk>& extra, const Bytes& raw) {
  PngBuilder png;
  png.Signature().Ihdr(width, height, depth, colorType, interlaced ? 1 : 0);
  for (const ExtraChunk& chunk : extra) png.Chunk(chunk.type, chunk.payload);
  // Small IDAT chunks, so that reading crosses chunk boundaries.
  png.Idat(Zlib(raw), 97).Iend();
  return png.Bytes();
}

std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  {
    // Palette, 4 bits per pixel, 11 entries: two cells a byte and an odd width.
    Bytes plte;
    for (int i = 0; i < 11; ++i) plte.insert(plte.end(), {Byte(i * 23), Byte(255 - i * 20), Byte(i * 7 + 40)});
    Bytes raw;
    const std::uint32_t width = 13, height = 7;
    for (std::uint32_t y = 0; y < height; ++y) {
      raw.push_back(0);
      for (std::uint32_t x = 0; x < width; x += 2) {
        const auto cell = [&](std::uint32_t cx) { return cx < width ? (cx + 2 * y) % 11 : 0; };
        raw.push_back(Byte(cell(x) << 4 | cell(x + 1)));
      }
    }
    samples.push_back({"palette", Build(width, height, 4, 3, false, {{"PLTE", plte}}, raw), rfPaeth, 9});
  }
  samples.push_back({"grey+alpha", Build(9, 6, 8, 4, false, {},
                                         RawImageData(9, 6, false, [](std::uint32_t x, std::uint32_t y) {
                                           return Bytes{Byte(x * 28), Byte(y * 51)};
                                         })),
                     rfSub, 1});
  samples.push_back({"rgba16", Build(7, 5, 16, 6, false, {},
                                     RawImageData(7, 5, false, [](std::uint32_t x, std::uint32_t y) {
                                       return Bytes{Byte(x * 36), Byte(y), Byte(y * 60), Byte(x),
                                                    Byte(x * y * 9), 0, Byte(x * 40 + 3), Byte(y * 7)};
                                     })),
                     rfUp, 6});
  samples.push_back({"interlaced rgb with gamma", Build(11, 9, 8, 2, true, {{"gAMA", {0, 0, 0xAF, 0xC8}}},
                                                        RawImageData(11, 9, true, [](std::uint32_t x, std::uint32_t y) {
                                                          return Bytes{Byte(x * 23), Byte(y * 28), Byte(x * y * 3)};
                                                        })),
                     rfAverage, 0});
  // Every third pixel shows the key colour (10, 20, 30).
  samples.push_back({"key colour", Build(10, 8, 8, 2, false, {{"tRNS", {0, 10, 0, 20, 0, 30}}},
                                         RawImageData(10, 8, false, [](std::uint32_t x, std::uint32_t y) {
                                           if ((x + y) % 3 == 0) return Bytes{10, 20, 30};
                                           return Bytes{Byte(x * 25), Byte(200 - y * 20), Byte(x + y)};
                                         })),
                     rfNone, 3});
  return samples;
}

// The decoded storage: colour plane, alpha plane and colour table.
Bytes StorageOf(const TPNGObject& image) {
  if (!image.HasHeader()) return {};
  const TChunkIHDR& header = image.Header();
  Bytes bytes(header.ColorPlane, header.ColorPlane + std::size_t(header.RowStride) * header.Height);
  if (header.AlphaPlane != nullptr) {
    bytes.insert(bytes.end(), header.AlphaPlane, header.AlphaPlane + std::size_t(header.Width) * header.Height);
  }
  const auto* colors = reinterpret_cast<const std::uint8_t*>(header.DibInfo.bmiColors);
  bytes.insert(bytes.end(), colors, colors + sizeof header.DibInfo.bmiColors);
  return bytes;
}

Bytes Written(TPNGObject& image) {
  TMemoryStream stream;
  image.WritePng(stream);
  return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

// Everything one round produces, each part compared on its own.
struct Outcome {
  Bytes decoded;
  Bytes written;
  Bytes fileBack;
  unsigned fileMode = 0;
  Words drawn;
  Words asBitmap;
  Bytes fromBitmap;
  Words pixels;
  Bytes fromClipboard;

  // The name of the first part that differs; empty when all agree.
  std::string Difference(const Outcome& other) const {
    if (decoded != other.decoded) return "decoded storage";
    if (written != other.written) return "written datastream";
    if (fileBack != other.fileBack) return "file written and read back";
    if (fileMode != other.fileMode) return "permissions of the new file";
    if (drawn != other.drawn) return "drawn bitmap";
    if (asBitmap != other.asBitmap) return "image given to a bitmap";
    if (fromBitmap != other.fromBitmap) return "image taken from a bitmap";
    if (pixels != other.pixels) return "pixels after SetPixelColor";
    return {};
  }
};

// Loads, writes to memory and to a file, draws onto a bitmap, converts to and from a bitmap, sets
// pixels and passes through the clipboard. Only the clipboard is shared with other threads.
Outcome RunRound(const Sample& sample, const std::string& path) {
  Outcome out;
  TPNGObject image;
  LoadPng(image, sample.file);
  out.decoded = StorageOf(image);
  image.RowFilters = TRowFilters{sample.filter};
  image.DeflateLevel = sample.level;
  out.written = Written(image);

  image.SaveFile(path);
  const TGraphicFactory factory = FindPictureFormat("png");
  if (factory == nullptr) return out;
  std::unique_ptr<TGraphic> fromFile = factory();
  fromFile->LoadFile(path);
  out.fileBack = Written(static_cast<TPNGObject&>(*fromFile));
  // A new file each round takes its permissions from the umask, which no thread may disturb.
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) out.fileMode = info.st_mode & 07777;
  static_cast<void>(std::remove(path.c_str()));

  const int width = image.Width();
  const int height = image.Height();
  {
    TBitmap canvasBitmap;
    canvasBitmap.SetSize(2 * width + 3, 2 * height + 3);
    canvasBitmap.Canvas().BrushColor = 0x4080C0;
    canvasBitmap.Canvas().FillRect(TRect{0, 0, canvasBitmap.Width(), canvasBitmap.Height()});
    canvasBitmap.Canvas().Draw(1, 1, image);
    canvasBitmap.Canvas().StretchDraw(TRect{width + 2, height + 2, 2 * width + 3, 2 * height + 3}, image);
    out.drawn = BitmapWords(canvasBitmap.Handle(), canvasBitmap.Width(), canvasBitmap.Height());
  }
  {
    TBitmap bitmap;
    image.AssignInto(bitmap);
    out.asBitmap = BitmapWords(bitmap.Handle(), bitmap.Width(), bitmap.Height());
    TPNGObject back;
    back.AssignFrom(bitmap);
    out.fromBitmap = Written(back);
  }
  {
    // A palette image looks up its nearest colours in a platform palette made here.
    TPNGObject copy;
    copy.AssignFrom(image);
    for (int y = 0; y < height; ++y) copy.SetPixelColor(width - 1 - y % width, y, copy.PixelColor(y % width, 0));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) out.pixels.push_back(static_cast<std::uint32_t>(copy.PixelColor(x, y)));
    }
  }
  Clipboard().Assign(image);
  TPNGObject fromClipboard;
  Clipboard().AssignInto(fromClipboard);
  out.fromClipboard = StorageOf(fromClipboard);
  return out;
}

struct ThreadResult {
  int mismatches = 0;
  std::string firstMismatch;
};

}  // namespace

TEST(Concurrency, SeparateImagesOnSeparateThreadsMatchOneThreadAlone) {
  const std::vector<Sample> samples = Samples();
  TempFolder folder;
  Clipboard().Clear();
  const int liveAtStart = GdiLiveObjectCount();
  const mode_t umaskAtStart = umask(0);
  static_cast<void>(umask(umaskAtStart));  // read while no other thread runs

  // The reference: each sample alone, on this thread.
  std::vector<Outcome> expected;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].name);
    expected.push_back(RunRound(samples[i], folder.Path("alone" + std::to_string(i) + ".png")));
    ASSERT_FALSE(expected.back().fileBack.empty()) << "the PNG picture format is not registered";
    ASSERT_FALSE(expected.back().written.empty());
    ASSERT_FALSE(expected.back().drawn.empty());
    ASSERT_FALSE(expected.back().fromClipboard.empty());
    ASSERT_EQ(expected.back().fileMode, 0666u & ~umaskAtStart);
  }

  const int rounds = PNGBLACK_CONCURRENCY_ROUNDS;
  std::vector<ThreadResult> results(samples.size());
  std::latch start(static_cast<std::ptrdiff_t>(samples.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      ThreadResult& result = results[i];
      try {
        const std::string extension = "thread" + std::to_string(i);
        for (int round = 0; round < rounds; ++round) {
          // The picture-format registry changes while the other threads look "PNG" up in it.
          RegisterPictureFormat(extension, "one thread's format", FindPictureFormat("PNG"));
          const bool registered = FindPictureFormat(extension) != nullptr;
          UnregisterPictureFormat(extension);
          const Outcome got = RunRound(samples[i], folder.Path("thread" + std::to_string(i) + ".png"));
          std::string difference = got.Difference(expected[i]);
          // The clipboard is shared: it may hold any thread's image, but always a whole one.
          bool clipboardWhole = false;
          for (const Outcome& other : expected) clipboardWhole = clipboardWhole || got.fromClipboard == other.fromClipboard;
          if (difference.empty() && !clipboardWhole) difference = "clipboard content";
          if (difference.empty() && !registered) difference = "picture format registration";
          if (!difference.empty() && result.mismatches++ == 0) {
            result.firstMismatch = "round " + std::to_string(round) + ": " + difference;
          }
        }
      } catch (const Exception& error) {
        ++result.mismatches;
        result.firstMismatch = std::string("raised ") + error.ClassName() + ": " + error.Message();
      } catch (const std::exception& error) {
        ++result.mismatches;
        result.firstMismatch = std::string("raised: ") + error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(results[i].mismatches, 0) << samples[i].name << ", first: " << results[i].firstMismatch;
  }
  Clipboard().Clear();
  EXPECT_EQ(GdiLiveObjectCount(), liveAtStart);  // every thread released what it made
}

namespace {

// Three threads, each saving its own image by save(threads) with 2 to 4 threads in turn: every
// save writes the expected bytes.
void ExpectSavesOnImageThreads(const std::function<Bytes(std::uint32_t)>& save, const Bytes& expected) {
  constexpr int kImageThreads = 3;
  const int rounds = std::max(1, PNGBLACK_CONCURRENCY_ROUNDS / 25);
  std::vector<int> mismatches(kImageThreads, 0);
  std::latch start(kImageThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kImageThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < rounds; ++round) {
        if (save(static_cast<std::uint32_t>(2 + (i + round) % 3)) != expected) ++mismatches[i];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kImageThreads; ++i) EXPECT_EQ(mismatches[i], 0) << "image thread " << i;
}

}  // namespace

// Images on separate threads that each deflate on threads of their own: every save writes what one
// save alone writes.
TEST(Concurrency, DeflateThreadsOfImagesOnSeparateThreads) {
  // About 1.2 MiB of rows, so that the deflate threads have two segments to share.
  const std::uint32_t width = 512, height = 600;
  const Bytes file = Build(width, height, 8, 6, false, {}, RawImageData(width, height, false, [](std::uint32_t x, std::uint32_t y) {
                             return Bytes{Byte(x * 3 + y), Byte(x ^ y), Byte(y * 5), Byte(x % 7 == 0 ? 0 : 255)};
                           }));
  auto save = [&file](std::uint32_t deflateThreads) {
    TPNGObject image;
    LoadPng(image, file);
    image.RowFilters = TRowFilters{rfPaeth};
    image.DeflateLevel = 1;
    image.DeflateThreads = deflateThreads;
    return Written(image);
  };
  const Bytes single = save(1);
  const Bytes expected = save(2);
  ASSERT_NE(expected, single);  // the deflate threads did write segments of their own

  ExpectSavesOnImageThreads(save, expected);
}

// Images on separate threads whose trial encodings each run side by side on threads of their own:
// every save writes what one thread alone writes.
TEST(Concurrency, TrialThreadsOfImagesOnSeparateThreads) {
  const std::uint32_t width = 96, height = 80;  // above the size from which trials run side by side
  const Bytes file = Build(width, height, 8, 6, false, {}, RawImageData(width, height, false, [](std::uint32_t x, std::uint32_t y) {
                             return Bytes{Byte(x * 3 + y), Byte((x ^ y) & 0xF0), Byte(y * 5), Byte(x % 7 == 0 ? 0 : 255)};
                           }));
  auto save = [&file](std::uint32_t threads) {
    TPNGObject image;
    LoadPng(image, file);
    image.EncodingTrials = OptimizationTrials(2, std::nullopt, std::nullopt);
    image.DeflateThreads = threads;
    return Written(image);
  };
  const Bytes expected = save(1);

  ExpectSavesOnImageThreads(save, expected);
}

// Images on separate threads whose Zopfli trial deflates its cut blocks side by side: every save
// writes what one thread alone writes, also where a block of noise is stored and must be written
// again at the bit it lands on.
TEST(Concurrency, ZopfliBlocksOfImagesOnSeparateThreads) {
  const std::uint32_t width = 96, height = 80;  // above the size from which trials run side by side
  const Bytes file = Build(width, height, 8, 6, false, {}, RawImageData(width, height, false, [](std::uint32_t x, std::uint32_t y) {
                             const std::uint32_t noise = (x * 2654435761u) ^ (y * 40503u) ^ (x * y * 97u);
                             if (y % 20 >= 10) return Bytes{Byte(noise >> 8), Byte(noise >> 16), Byte(noise >> 24), 255};
                             return Bytes{Byte(x), Byte(y), Byte(x + y), Byte(x % 9 == 0 ? 0 : 255)};
                           }));
  auto save = [&file](std::uint32_t threads) {
    TPNGObject image;
    LoadPng(image, file);
    TEncoding zopfli;
    zopfli.FilterChoice = {TRowFilters{rfNone}, false};
    zopfli.Deflate.Deflater = TDeflater::Zopfli;
    zopfli.Deflate.ZopfliIterations = 1;
    zopfli.Deflate.ZopfliSplitCandidates = 16;
    image.EncodingTrials = {zopfli};
    image.DeflateThreads = threads;
    return Written(image);
  };
  const Bytes expected = save(1);

  ExpectSavesOnImageThreads(save, expected);
}

// An animation of four frames, three of them in fdAT chunks: with threads they are encoded side by
// side, each frame on its own thread, and the bytes must be those of one thread.
TEST(Concurrency, AnimationFramesEncodedSideBySide) {
  const std::uint32_t width = 40, height = 30;
  const auto frameData = [&](std::uint32_t seed) {
    return Zlib(RawImageData(width, height, false, [seed](std::uint32_t x, std::uint32_t y) {
      return Bytes{Byte(x * seed + y), Byte(y * 3 + seed), Byte(x ^ y), Byte((x + y + seed) % 5 == 0 ? 0 : 255)};
    }));
  };
  const auto number = [](std::uint32_t value) {
    return Bytes{Byte(value >> 24), Byte(value >> 16), Byte(value >> 8), Byte(value)};
  };
  const auto control = [&](std::uint32_t sequence) {
    Bytes payload = number(sequence);
    for (std::uint32_t field : {width, height, 0u, 0u}) {
      const Bytes bytes = number(field);
      payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
    payload.insert(payload.end(), {0, 1, 0, 10, 0, 0});
    return payload;
  };
  PngBuilder builder;
  builder.Signature().Ihdr(width, height, 8, 6).Chunk("acTL", {0, 0, 0, 4, 0, 0, 0, 0}).Chunk("fcTL", control(0));
  builder.Idat(frameData(1));
  for (std::uint32_t frame = 1, sequence = 1; frame < 4; ++frame) {
    builder.Chunk("fcTL", control(sequence++));
    Bytes payload = number(sequence++);
    const Bytes data = frameData(frame + 1);
    payload.insert(payload.end(), data.begin(), data.end());
    builder.Chunk("fdAT", payload);
  }
  const Bytes file = builder.Iend().Bytes();
  auto save = [&file](std::uint32_t threads) {
    TPNGObject image;
    image.ReadFrames = true;
    LoadPng(image, file);
    EXPECT_EQ(AnimationFrames(image).size(), 4u);
    image.EncodingTrials = OptimizationTrials(1, std::nullopt, std::nullopt);
    image.DeflateThreads = threads;
    return Written(image);
  };
  const Bytes expected = save(1);
  EXPECT_EQ(save(4), expected);

  ExpectSavesOnImageThreads(save, expected);
}

// Large plain images read with a helper thread undoing the row filters, on separate image threads:
// every read gives the storage one thread gives, and a damaged stream, handed back to zlib half-way
// or at its end, the same error.
TEST(Concurrency, DecodeThreadsOfImagesOnSeparateThreads) {
  if (!HasFastInflater()) GTEST_SKIP() << "the helper thread reads only what the fast inflater inflates";
  // About 1.2 MiB of rows, above the size from which the helper is used. Every filter type, an
  // unknown one (5) among them, over rows of noise: each row is reconstructed against the one before.
  const std::uint32_t width = 512, height = 600;
  Bytes raw;
  std::uint32_t noise = 2463534242u;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(Byte(y % 6));
    for (std::uint32_t i = 0; i < width * 4; ++i) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      raw.push_back(Byte(i % 3 == 0 ? noise : i / 5 + y));
    }
  }
  const Bytes stream = Zlib(raw);
  const auto build = [&](const Bytes& zlibStream) {
    PngBuilder png;
    png.Signature().Ihdr(width, height, 8, 6).Idat(zlibStream, 4096).Iend();
    return png.Bytes();
  };
  Bytes changedHalfWay = build(stream);
  changedHalfWay[changedHalfWay.size() / 2] ^= 0x10;  // that chunk's CRC fails
  Bytes wrongChecksum = stream;
  wrongChecksum.back() ^= 1;
  const Bytes cutShort(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() * 3 / 5));
  struct Case {
    const char* name;
    Bytes file;
    bool isDamaged;
  };
  const Case cases[] = {
      {"intact", build(stream), false},
      {"a byte changed half-way", changedHalfWay, true},
      {"a wrong Adler-32", build(wrongChecksum), true},
      {"the stream cut short", build(cutShort), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The storage, or the error's type and text.
    auto read = [&c](std::uint32_t decodeThreads) {
      TPNGObject image;
      image.DecodeThreads = decodeThreads;
      try {
        LoadPng(image, c.file);
      } catch (const std::exception& error) {
        const std::string text = std::string(typeid(error).name()) + ": " + error.what();
        return Bytes(text.begin(), text.end());
      }
      return StorageOf(image);
    };
    const Bytes expected = read(1);
    // Each case is what it is meant to be: the intact one decodes, the damaged ones raise.
    TPNGObject probe;
    if (c.isDamaged) {
      EXPECT_ANY_THROW(LoadPng(probe, c.file));
    } else {
      EXPECT_NO_THROW(LoadPng(probe, c.file));
    }
    EXPECT_EQ(read(2), expected);
    ExpectSavesOnImageThreads(read, expected);
  }
}
