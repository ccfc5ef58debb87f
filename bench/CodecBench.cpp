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

#include "bench/BenchImage.h"
#include "png/PngImage.h"
#include "tool/TransparentPixels.h"
#ifdef PNGBLACK_BENCH_LIBPNG
#include "bench/LibpngPeer.h"
#endif

namespace {

constexpr std::uint32_t kSide = kBenchSide;

double SecondsOf(const std::function<void()>& work, int repeats = 3) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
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
  FillBenchImage(source, kSide, gamma);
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
