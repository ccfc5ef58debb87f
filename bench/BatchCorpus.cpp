// Writes the batch benchmark's collection: many small RGBA icons and sprites, and a few large images.
//   batch_corpus FOLDER [small count] [large count]
// Small images go to FOLDER/small/NN/, 100 to a folder, 16 to 256 pixels a side; large ones,
// 2048 x 2048, to FOLDER/large/. The same arguments always give the same files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchImage.h"
#include "png/PngImage.h"

namespace {

constexpr std::uint32_t kLargeSide = 2048;

// A fixed generator, so that every run draws the same collection.
class Random {
 public:
  // The seed is mixed first, so that neighbouring seeds start far apart.
  explicit Random(std::uint32_t seed) : state_(Mixed(seed)) {}
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  std::uint32_t Below(std::uint32_t limit) { return Next() % limit; }

 private:
  static std::uint32_t Mixed(std::uint32_t value) {
    value = (value ^ (value >> 16)) * 0x45d9f3bu;
    value = (value ^ (value >> 16)) * 0x45d9f3bu;
    return value ^ (value >> 16);
  }
  std::uint32_t state_;
};

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

// One of four kinds of picture, as icon and sprite sets hold them. Transparent pixels keep colours
// an editor left behind, so there is something to blacken.
Rgba SmallPixel(int kind, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                const Rgba& ink, Random& noise) {
  const std::int64_t dx = 2 * std::int64_t{x} - width, dy = 2 * std::int64_t{y} - height;
  const std::int64_t radius = std::min(width, height) - 2;
  const std::int64_t distance = dx * dx + dy * dy, limit = radius * radius;
  const auto leftover = static_cast<std::uint8_t>(noise.Below(256));
  switch (kind) {
    case 0: {  // a flat disc on a transparent ground
      if (distance >= limit) return {leftover, ink.green, 255, 0};
      return {ink.red, ink.green, ink.blue, 255};
    }
    case 1: {  // a noisy gradient with a transparent frame
      const bool isFrame = x < width / 8 || y < height / 8 || x >= width - width / 8 || y >= height - height / 8;
      const auto grain = static_cast<std::uint8_t>(noise.Below(8));
      return {static_cast<std::uint8_t>(x * 255 / width + grain), static_cast<std::uint8_t>(y * 255 / height),
              static_cast<std::uint8_t>(ink.blue + grain), static_cast<std::uint8_t>(isFrame ? 0 : 255)};
    }
    case 2: {  // a sprite with soft edges: alpha falls off towards the rim
      if (distance >= limit) return {ink.red, leftover, ink.blue, 0};
      const auto alpha = static_cast<std::uint8_t>(std::min<std::int64_t>(255, (limit - distance) * 1024 / limit));
      return {ink.red, static_cast<std::uint8_t>(ink.green + (x ^ y)), ink.blue, alpha};
    }
    default: {  // stripes with holes, like glyphs on a sheet
      const bool isHole = ((x / 4) + (y / 6)) % 3 == 0;
      const std::uint8_t shade = (y / 3) % 2 == 0 ? ink.red : ink.blue;
      return {shade, shade, ink.green, static_cast<std::uint8_t>(isHole ? 0 : 200 + (x & 31))};
    }
  }
}

void WriteSmall(const std::string& path, std::uint32_t index) {
  Random random(index);
  const std::uint32_t width = 16 + random.Below(241), height = 16 + random.Below(241);
  const int kind = static_cast<int>(random.Below(4));
  const Rgba ink{static_cast<std::uint8_t>(random.Below(256)), static_cast<std::uint8_t>(random.Below(256)),
                 static_cast<std::uint8_t>(random.Below(256)), 255};
  TPNGObject image;
  image.ResetGamma();
  auto header = std::make_unique<TChunkIHDR>(&image);
  header->Width = width;
  header->Height = height;
  header->BitDepth = 8;
  header->ColorType = 6;
  header->AllocateImage();
  for (std::uint32_t y = 0; y < height; ++y) {
    // The colour plane is stored bottom-up as BGR; alpha top-down.
    unsigned char* color = header->ColorPlane + std::size_t{height - 1 - y} * header->RowStride;
    unsigned char* alpha = header->AlphaPlane + std::size_t{y} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba pixel = SmallPixel(kind, x, y, width, height, ink, random);
      color[3 * x] = pixel.blue;
      color[3 * x + 1] = pixel.green;
      color[3 * x + 2] = pixel.red;
      alpha[x] = pixel.alpha;
    }
  }
  image.ChunkList.Append(header.release());
  image.ChunkList.Append(std::make_unique<TChunkIDAT>(&image).release());
  image.ChunkList.Append(std::make_unique<TChunkIEND>(&image).release());
  // Files as other programs leave them: any filter, a middling level.
  image.RowFilters = TRowFilters{static_cast<TRowFilter>(random.Below(5))};
  image.DeflateLevel = 6;
  image.SaveFile(path);
}

void WriteLarge(const std::string& path) {
  TPNGObject image;
  image.ResetGamma();
  FillBenchImage(image, kLargeSide);
  image.RowFilters = TRowFilters{rfPaeth};
  image.DeflateLevel = 6;
  image.SaveFile(path);
}

// The number with leading zeros to digits places, so that names sort as they count.
std::string Padded(long number, std::size_t digits) {
  std::string text = std::to_string(number);
  return text.size() < digits ? std::string(digits - text.size(), '0') + text : text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: batch_corpus FOLDER [small count] [large count]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const long smallCount = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5000;
  const long largeCount = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 3;
  for (long i = 0; i < smallCount; ++i) {
    const std::string subfolder = folder + "/small/" + Padded(i / 100, 2);
    std::filesystem::create_directories(subfolder);
    WriteSmall(subfolder + "/icon" + Padded(i, 5) + ".png", static_cast<std::uint32_t>(i));
  }
  std::filesystem::create_directories(folder + "/large");
  for (long i = 0; i < largeCount; ++i) WriteLarge(folder + "/large/photo" + std::to_string(i) + ".png");
  std::printf("%ld small and %ld large images in %s\n", smallCount, largeCount, folder.c_str());
  return 0;
}
