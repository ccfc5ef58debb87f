// The image the benchmarks encode: 4096 x 4096 RGBA, built in memory.
#include "bench/BenchImage.h"

#include <memory>

#include "png/PngImage.h"

// Like a photograph: smooth gradients with mild noise, a band of coarse texture, a flat area, and a
// transparent disc whose colours are not black. The noise comes from a fixed generator.
void FillBenchImage(TPNGObject& image, std::uint32_t gamma) {
  auto header = std::make_unique<TChunkIHDR>(&image);
  header->Width = kBenchSide;
  header->Height = kBenchSide;
  header->BitDepth = 8;
  header->ColorType = 6;
  header->AllocateImage();
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < kBenchSide; ++y) {
    unsigned char* color = header->ColorPlane + std::size_t{kBenchSide - 1 - y} * header->RowStride;
    unsigned char* alpha = header->AlphaPlane + std::size_t{y} * kBenchSide;
    for (std::uint32_t x = 0; x < kBenchSide; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const bool isTextured = y >= 1024 && y < 1536;
      const bool isFlat = y >= 3584;
      const std::uint32_t noise = isFlat ? 0 : (seed >> 24) & (isTextured ? 63 : 3);
      color[3 * x] = static_cast<unsigned char>(isFlat ? 90 : x / 16 + noise);
      color[3 * x + 1] = static_cast<unsigned char>(isFlat ? 140 : (x + y) / 32 + noise);
      color[3 * x + 2] = static_cast<unsigned char>(isFlat ? 200 : y / 16 + noise);
      const std::int64_t dx = std::int64_t{x} - 2048, dy = std::int64_t{y} - 2048;
      alpha[x] = dx * dx + dy * dy < 1000 * 1000 ? 0 : static_cast<unsigned char>(128 + (x & 127));
    }
  }
  image.ChunkList.Append(header.release());
  if (gamma != 0) {
    auto gammaChunk = std::make_unique<TChunkgAMA>(&image);
    gammaChunk->SetGammaValue(gamma);
    image.ChunkList.Append(gammaChunk.release());
  }
  image.ChunkList.Append(std::make_unique<TChunkIDAT>(&image).release());
  image.ChunkList.Append(std::make_unique<TChunkIEND>(&image).release());
}

std::vector<unsigned char> RgbaRows(TPNGObject& image) {
  std::vector<unsigned char> rgba;
  rgba.reserve(std::size_t{kBenchSide} * kBenchSide * 4);
  for (std::uint32_t y = 0; y < kBenchSide; ++y) {
    const unsigned char* color = image.PixelRow(static_cast<std::int32_t>(y));
    const unsigned char* alpha = image.AlphaRow(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < kBenchSide; ++x) {
      rgba.insert(rgba.end(), {color[3 * x + 2], color[3 * x + 1], color[3 * x], alpha[x]});
    }
  }
  return rgba;
}
