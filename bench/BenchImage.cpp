// The image the benchmarks encode: RGBA, 4096 x 4096 unless a benchmark asks for another size, built in memory.
#include "bench/BenchImage.h"

#include <memory>

#include "png/PngImage.h"

// Like a photograph: smooth gradients with mild noise, a band of coarse texture, a flat area, and a
// transparent disc whose colours are not black. The noise comes from a fixed generator.
void FillBenchImage(TPNGObject& image, std::uint32_t side, std::uint32_t gamma) {
  auto header = std::make_unique<TChunkIHDR>(&image);
  header->Width = side;
  header->Height = side;
  header->BitDepth = 8;
  header->ColorType = 6;
  header->AllocateImage();
  // Proportions of the 4096-pixel picture, whatever the side.
  const std::uint32_t step = side / 256;
  const std::int64_t centre = side / 2, radius = std::int64_t{side} * 1000 / 4096;
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < side; ++y) {
    unsigned char* color = header->ColorPlane + std::size_t{side - 1 - y} * header->RowStride;
    unsigned char* alpha = header->AlphaPlane + std::size_t{y} * side;
    for (std::uint32_t x = 0; x < side; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const bool isTextured = y >= side / 4 && y < side * 3 / 8;
      const bool isFlat = y >= side * 7 / 8;
      const std::uint32_t noise = isFlat ? 0 : (seed >> 24) & (isTextured ? 63 : 3);
      color[3 * x] = static_cast<unsigned char>(isFlat ? 90 : x / step + noise);
      color[3 * x + 1] = static_cast<unsigned char>(isFlat ? 140 : (x + y) / (2 * step) + noise);
      color[3 * x + 2] = static_cast<unsigned char>(isFlat ? 200 : y / step + noise);
      const std::int64_t dx = std::int64_t{x} - centre, dy = std::int64_t{y} - centre;
      alpha[x] = dx * dx + dy * dy < radius * radius ? 0 : static_cast<unsigned char>(128 + (x & 127));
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
  const auto width = static_cast<std::uint32_t>(image.Width());
  const auto height = static_cast<std::uint32_t>(image.Height());
  rgba.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* color = image.PixelRow(static_cast<std::int32_t>(y));
    const unsigned char* alpha = image.AlphaRow(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < width; ++x) {
      rgba.insert(rgba.end(), {color[3 * x + 2], color[3 * x + 1], color[3 * x], alpha[x]});
    }
  }
  return rgba;
}
