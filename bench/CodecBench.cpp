// Times decoding, the transparent-pixel pass and encoding of a large RGBA image, one whole tool run, and
// exact samples beside the default.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "png/PngImage.h"
#include "tool/TransparentPixels.h"
#ifdef PNGBLACK_BENCH_LIBPNG
#include "bench/LibpngPeer.h"
#endif

namespace {

constexpr std::uint32_t kSide = 4096;

double SecondsOf(const std::function<void()>& work, int repeats = 3) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Like a photograph: smooth gradients with mild noise, a band of coarse texture, a flat area, and a
// transparent disc whose colours are not black. The noise comes from a fixed generator. A gamma
// value other than 0 adds a gAMA chunk holding it.
void FillImage(TPNGObject& image, std::uint32_t gamma = 0) {
  auto header = std::make_unique<TChunkIHDR>(&image);
  header->Width = kSide;
  header->Height = kSide;
  header->BitDepth = 8;
  header->ColorType = 6;
  header->AllocateImage();
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    unsigned char* color = header->ColorPlane + std::size_t{kSide - 1 - y} * header->RowStride;
    unsigned char* alpha = header->AlphaPlane + std::size_t{y} * kSide;
    for (std::uint32_t x = 0; x < kSide; ++x) {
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

// The stored image as top-down RGBA rows, for the peer library.
std::vector<unsigned char> RgbaRows(TPNGObject& image) {
  std::vector<unsigned char> rgba;
  rgba.reserve(std::size_t{kSide} * kSide * 4);
  for (std::uint32_t y = 0; y < kSide; ++y) {
    const unsigned char* color = image.PixelRow(static_cast<std::int32_t>(y));
    const unsigned char* alpha = image.AlphaRow(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < kSide; ++x) {
      rgba.insert(rgba.end(), {color[3 * x + 2], color[3 * x + 1], color[3 * x], alpha[x]});
    }
  }
  return rgba;
}

std::vector<unsigned char> Encode(TPNGObject& image, int level) {
  image.DeflateLevel = static_cast<std::uint8_t>(level);
  image.RowFilters = TRowFilters{rfPaeth};
  TMemoryStream out;
  image.WritePng(out);
  return out.Bytes();
}

// The input file, made in a scope of its own so that its working memory is gone afterwards.
std::vector<unsigned char> MakeInputFile(std::uint32_t gamma = 0) {
  TPNGObject source;
  source.ResetGamma();
  FillImage(source, gamma);
  return Encode(source, 6);
}

// Exact samples beside the default on the image with a gAMA chunk: decoding, and encoding at level 1,
// where deflate hides the least of the row packing.
void CompareExactSamples(std::uint32_t gamma, double megapixels) {
  const std::vector<unsigned char> file = MakeInputFile(gamma);
  for (const bool exact : {false, true}) {
    TPNGObject decoded;
    decoded.ExactSamples = exact;
    const double decode = SecondsOf([&] {
      TMemoryStream in(file);
      decoded.ReadPng(in);
    });
    const double encode = SecondsOf([&] { static_cast<void>(Encode(decoded, 1)); });
    std::printf("gAMA %6u %-7s decode %7.3f s %6.1f MP/s, encode level 1 %7.3f s %6.1f MP/s\n", gamma,
                exact ? "exact" : "default", decode, megapixels / decode, encode, megapixels / encode);
  }
}

#ifdef PNGBLACK_TOOL_PATH
// One run of the tool on the file; its peak memory comes from the kernel's account of the child.
// Runs while this process is still small, since a forked child starts out with the parent's pages.
void TimeToolRun(const std::vector<unsigned char>& file) {
  std::string folderTemplate = (std::filesystem::temp_directory_path() / "pngblack-benchXXXXXX").string();
  char* folder = mkdtemp(folderTemplate.data());
  if (folder == nullptr) return;
  const std::string input = std::string(folder) + "/in.png", output = std::string(folder) + "/out.png";
  {
    TFileStream out(input, TFileMode::fmCreate);
    out.Write(file.data(), static_cast<std::int64_t>(file.size()));
  }
  const std::string argument = input + "|5|6|" + output + "|";
  const double seconds = SecondsOf(
      [&] {
        const pid_t child = fork();
        if (child == 0) {
          const int quiet = open("/dev/null", O_WRONLY);
          dup2(quiet, 1);
          execl(PNGBLACK_TOOL_PATH, "pngblack", argument.c_str(), static_cast<char*>(nullptr));
          _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
      },
      1);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  std::printf("whole tool run    %7.3f s  (Paeth, level 6); peak memory %.1f MB for %.1f MB of image storage\n",
              seconds, usage.ru_maxrss / 1024.0, (double(kSide) * kSide * 4) / 1e6);
  std::remove(input.c_str());
  std::remove(output.c_str());
  rmdir(folder);
}
#endif

}  // namespace

int main() {
  const std::vector<unsigned char> file = MakeInputFile();
  const double megapixels = double(kSide) * kSide / 1e6;
  std::printf("image %ux%u RGBA, %.1f MB as PNG (Paeth, level 6)\n", kSide, kSide, file.size() / 1e6);
#ifdef PNGBLACK_TOOL_PATH
  TimeToolRun(file);
#endif

  TPNGObject decoded;
  const double decode = SecondsOf([&] {
    TMemoryStream in(file);
    decoded.ReadPng(in);
  });
  std::printf("decode            %7.3f s  %6.1f MP/s\n", decode, megapixels / decode);
#ifdef PNGBLACK_BENCH_LIBPNG
  const double peerDecode = SecondsOf([&] { static_cast<void>(DecodeWithLibpng(file)); });
  std::printf("  libpng decode   %7.3f s  %6.1f MP/s\n", peerDecode, megapixels / peerDecode);
  const std::vector<unsigned char> rgba = RgbaRows(decoded);
#endif
  const double pass = SecondsOf([&] { static_cast<void>(BlackenTransparentPixels(decoded)); });
  std::printf("transparent pass  %7.3f s  %6.1f MP/s\n", pass, megapixels / pass);
  for (int level : {1, 6, 9}) {
    std::size_t size = 0;
    const double encode = SecondsOf([&] { size = Encode(decoded, level).size(); }, level == 9 ? 1 : 3);
    std::printf("encode level %d    %7.3f s  %6.1f MP/s  %.1f MB\n", level, encode, megapixels / encode, size / 1e6);
#ifdef PNGBLACK_BENCH_LIBPNG
    const double peer = SecondsOf([&] { size = EncodeRgbaWithLibpng(rgba, kSide, kSide, level).size(); },
                                  level == 9 ? 1 : 3);
    std::printf("  libpng level %d  %7.3f s  %6.1f MP/s  %.1f MB\n", level, peer, megapixels / peer, size / 1e6);
#endif
  }
  // 0.45455 leaves the tables the identity; 1.0 makes the default look colours up both ways.
  for (const std::uint32_t gamma : {45455u, 100000u}) CompareExactSamples(gamma, megapixels);
  return 0;
}
