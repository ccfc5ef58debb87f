// Reading beside libpng and beside zlib alone: decode of each image format of a 4096 x 4096 photo, and
// the whole tool run (threads=2, levels 1, 6 and 9) beside libpng doing the same job and other builds' tools.
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchImage.h"
#include "png/PngImage.h"
#include "png/codec/FastInflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Times {
  double wall, cpu;
};

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The best of repeats runs, wall and processor time taken from the same run.
Times Best(const std::function<void()>& work, int repeats = 3) {
  Times best{1e300, 1e300};
  for (int i = 0; i < repeats; ++i) {
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;
    if (wall < best.wall) best = {wall, cpu};
  }
  return best;
}

void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}
void FlushNothing(png_structp) {}

struct Reader {
  const Bytes* bytes;
  std::size_t offset;
};
void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (reader->offset + length > reader->bytes->size()) png_error(png, "read past the end");
  std::memcpy(out, reader->bytes->data() + reader->offset, length);
  reader->offset += length;
}

// Rows of the given layout from the RGBA picture, written by libpng with Paeth at level 6.
struct Format {
  const char* name;
  int colorType, bitDepth, interlace;
};

Bytes EncodeWithLibpng(const Format& format, const Bytes& rgba, std::uint32_t side, int level = 6) {
  const int channels = format.colorType == 6 ? 4 : format.colorType == 2 ? 3 : format.colorType == 4 ? 2 : 1;
  const std::size_t sampleBytes = format.bitDepth / 8;
  const std::size_t rowBytes = std::size_t{side} * channels * sampleBytes;
  Bytes rows(rowBytes * side);
  for (std::size_t i = 0; i < std::size_t{side} * side; ++i) {
    const unsigned char* p = &rgba[4 * i];
    unsigned char samples[4] = {p[0], p[1], p[2], p[3]};
    if (format.colorType == 4) samples[0] = static_cast<unsigned char>((p[0] * 3 + p[1] * 5 + p[2] * 2) / 10), samples[1] = p[3];
    if (format.colorType == 3) samples[0] = static_cast<unsigned char>((p[0] & 0xE0) | ((p[1] >> 3) & 0x1C) | (p[2] >> 6));
    for (int c = 0; c < channels; ++c) {
      unsigned char* out = &rows[(i * channels + c) * sampleBytes];
      out[0] = samples[c];
      if (sampleBytes == 2) out[1] = static_cast<unsigned char>(samples[c] ^ (i * 7 >> 3));  // low bytes that vary
    }
  }
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &file, WriteToMemory, FlushNothing);
  png_set_IHDR(png, info, side, side, format.bitDepth, format.colorType, format.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(256);
  if (format.colorType == 3) {
    for (int i = 0; i < 256; ++i) {
      palette[i] = {static_cast<png_byte>(i & 0xE0), static_cast<png_byte>((i & 0x1C) << 3),
                    static_cast<png_byte>((i & 3) << 6)};
    }
    png_set_PLTE(png, info, palette.data(), 256);
  }
  png_set_filter(png, PNG_FILTER_TYPE_BASE, format.colorType == 3 ? PNG_FILTER_NONE : PNG_FILTER_PAETH);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  std::vector<png_bytep> pointers(side);
  for (std::uint32_t y = 0; y < side; ++y) pointers[y] = &rows[y * rowBytes];
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

// libpng's decode to its rows, Adam7 passes combined; returns the bytes decoded.
std::size_t DecodeWithLibpng(const Bytes& file) {
  Reader reader{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes pixels;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  static_cast<void>(png_set_interlace_handling(png));
  png_read_update_info(png, info);
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  pixels.resize(rowBytes * height);
  std::vector<png_bytep> pointers(height);
  for (png_uint_32 y = 0; y < height; ++y) pointers[y] = &pixels[y * rowBytes];
  png_read_image(png, pointers.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels.size();
}

void DecodeOurs(const Bytes& file) {
  TPNGObject image;
  TMemoryStream in(file);
  image.ReadPng(in);
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One run of a pngblack tool on the file, as the tool's user runs it: wall time, and the processor
// time of the run on all its threads.
Times ToolRun(const std::string& tool, const std::string& argument) {
  const double cpuStart = ChildrenCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    execl(tool.c_str(), "pngblack", argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {wall, ChildrenCpuSeconds() - cpuStart};
}

// The best run of each tool, the tools taking turns so that a change in the machine's load falls
// on all of them alike.
std::vector<Times> BestToolRuns(const std::vector<std::string>& tools, const std::string& argument, int repeats) {
  std::vector<Times> best(tools.size(), Times{1e300, 1e300});
  for (int i = 0; i < repeats; ++i) {
    for (std::size_t t = 0; t < tools.size(); ++t) {
      const Times run = ToolRun(tools[t], argument);
      if (run.wall < best[t].wall) best[t] = run;
    }
  }
  return best;
}

}  // namespace

// Optional arguments: other builds' pngblack tools, run on the same file by turns with this build's;
// --decode-only leaves out the whole runs.
int main(int argc, char** argv) {
  [[maybe_unused]] const bool decodeOnly = argc > 1 && std::strcmp(argv[1], "--decode-only") == 0;
  const std::uint32_t side = kBenchSide;
  Bytes rgba;
  {
    TPNGObject source;
    source.ResetGamma();
    FillBenchImage(source, side);
    rgba = RgbaRows(source);
  }
  std::printf("decode, %ux%u; wall s (processor s)           ours     ours zlib alone   libpng   ours/libpng cpu\n",
              side, side);
  const Format kFormats[] = {
      {"RGBA photo", 6, 8, 0}, {"RGBA 16-bit", 6, 16, 0}, {"RGBA Adam7", 6, 8, 1},
      {"grey+alpha", 4, 8, 0}, {"RGB", 2, 8, 0},          {"palette", 3, 8, 0},
  };
  const bool wasFast = FastInflateEnabled();
  for (const Format& format : kFormats) {
    const Bytes file = EncodeWithLibpng(format, rgba, side);
    SetFastInflateEnabled(wasFast);
    const Times ours = Best([&] { DecodeOurs(file); });
    SetFastInflateEnabled(false);
    const Times zlibAlone = Best([&] { DecodeOurs(file); });
    SetFastInflateEnabled(wasFast);
    const Times peer = Best([&] { static_cast<void>(DecodeWithLibpng(file)); });
    std::printf("%-12s %5.1f MB  %6.3f (%6.3f)  %6.3f (%6.3f)  %6.3f (%6.3f)  %5.2f\n", format.name, file.size() / 1e6,
                ours.wall, ours.cpu, zlibAlone.wall, zlibAlone.cpu, peer.wall, peer.cpu, ours.cpu / peer.cpu);
  }

#ifdef PNGBLACK_TOOL_PATH
  if (decodeOnly) return 0;
  // The whole job: read, blacken transparent pixels, write with Paeth on two threads.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("pngblack-decode-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string input = (folder / "in.png").string(), output = (folder / "out.png").string();
  const Bytes photo = EncodeWithLibpng(kFormats[0], rgba, side);
  {
    TFileStream out(input, TFileMode::fmCreate);
    out.Write(photo.data(), static_cast<std::int64_t>(photo.size()));
  }
  std::vector<std::string> tools = {PNGBLACK_TOOL_PATH};
  for (int i = 1; i < argc; ++i) tools.emplace_back(argv[i]);
  std::printf("whole run, threads=2, Paeth; wall s (processor s)\n");
  for (const int level : {1, 6, 9}) {
    // The options field, like every field, ends at its '|': without it the options are not read.
    const std::string argument = input + "|5|" + std::to_string(level) + "|" + output + "|threads=2|";
    const std::vector<Times> ours = BestToolRuns(tools, argument, level == 9 ? 2 : 3);
    // libpng's same job in one run: decode, the pass (a byte test per pixel), encode.
    const Times peer = Best(
        [&] {
          Bytes pixels = rgba;
          static_cast<void>(DecodeWithLibpng(photo));
          for (std::size_t i = 0; i < pixels.size(); i += 4) {
            if (pixels[i + 3] == 0) pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
          }
          static_cast<void>(EncodeWithLibpng(kFormats[0], pixels, side, level));
        },
        1);
    std::printf(" level %d libpng same job %7.3f (%7.3f)\n", level, peer.wall, peer.cpu);
    for (std::size_t t = 0; t < tools.size(); ++t) {
      std::printf("  %-7s %7.3f (%7.3f)  %.2f x faster than libpng  %s\n", t == 0 ? "ours" : "other", ours[t].wall,
                  ours[t].cpu, peer.wall / ours[t].wall, tools[t].c_str());
    }
  }
  std::filesystem::remove_all(folder);
#endif
  return 0;
}
