// Measures that reading costs stay linear in the input on hostile files: many small chunks, a zTXt
// text that inflates to tens of megabytes, and a maximal header followed by almost no image data.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "png/PngImage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void AppendField(Bytes& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Length, type, data and a CRC from zlib.
void AppendChunk(Bytes& bytes, const char type[4], const Bytes& data) {
  AppendField(bytes, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = bytes.size();
  bytes.insert(bytes.end(), type, type + 4);
  bytes.insert(bytes.end(), data.begin(), data.end());
  AppendField(bytes, static_cast<std::uint32_t>(crc32(0, bytes.data() + typeAt, static_cast<uInt>(4 + data.size()))));
}

Bytes Signature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

Bytes HeaderData(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colorType) {
  Bytes data;
  AppendField(data, width);
  AppendField(data, height);
  data.insert(data.end(), {bitDepth, colorType, 0, 0, 0});
  return data;
}

Bytes Compressed(const Bytes& raw, int level) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

// A 1 x 1 gray image: its image data, then chunkCount unregistered ancillary chunks of 4 bytes.
Bytes ManyChunksFile(int chunkCount) {
  Bytes file = Signature();
  AppendChunk(file, "IHDR", HeaderData(1, 1, 8, 0));
  AppendChunk(file, "IDAT", Compressed({0, 128}, 9));
  for (int i = 0; i < chunkCount; ++i) AppendChunk(file, "teSt", {1, 2, 3, 4});
  AppendChunk(file, "IEND", {});
  return file;
}

// A 1 x 1 gray image with a zTXt chunk whose text inflates to textBytes.
Bytes BigTextFile(std::size_t textBytes) {
  Bytes text(textBytes);
  for (std::size_t i = 0; i < textBytes; ++i) text[i] = static_cast<std::uint8_t>('a' + i % 23);
  Bytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const Bytes stream = Compressed(text, 9);
  data.insert(data.end(), stream.begin(), stream.end());
  Bytes file = Signature();
  AppendChunk(file, "IHDR", HeaderData(1, 1, 8, 0));
  AppendChunk(file, "IDAT", Compressed({0, 128}, 9));
  AppendChunk(file, "zTXt", data);
  AppendChunk(file, "IEND", {});
  return file;
}

// A 65535 x 65535 RGBA header and the first bytes of a zlib stream of its rows. Framed: the IDAT
// chunk is complete and IEND follows. Otherwise the file ends inside the IDAT chunk's data.
Bytes MaximalHeaderFile(bool isFramed) {
  const Bytes rows = Compressed(Bytes(1 << 20, 0), 9);
  const Bytes start(rows.begin(), rows.begin() + 24);
  Bytes file = Signature();
  AppendChunk(file, "IHDR", HeaderData(65535, 65535, 8, 6));
  if (isFramed) {
    AppendChunk(file, "IDAT", start);
    AppendChunk(file, "IEND", {});
  } else {
    AppendField(file, 1 << 20);
    file.insert(file.end(), {'I', 'D', 'A', 'T'});
    file.insert(file.end(), start.begin(), start.end());
  }
  return file;
}

struct LoadOutcome {
  std::string errorClass = "none";  // the class of the error raised, "none" when it loaded
  double seconds = 0;
};

LoadOutcome Load(const Bytes& file) {
  LoadOutcome outcome;
  TMemoryStream stream(file);
  TPNGObject image;
  const auto start = std::chrono::steady_clock::now();
  try {
    image.ReadPng(stream);
  } catch (const Exception& error) {
    outcome.errorClass = error.ClassName();
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

// Best of three loads.
LoadOutcome BestLoad(const Bytes& file) {
  LoadOutcome best = Load(file);
  for (int i = 0; i < 2; ++i) {
    const LoadOutcome next = Load(file);
    if (next.seconds < best.seconds) best = next;
  }
  return best;
}

// Runs one load in a child process and gives its peak resident set in MB (the child's own: the
// parent's file is not counted, the child builds it itself). The outcome line comes from the child.
long PeakMegabytesOfChildLoad(const std::function<Bytes()>& makeFile, const char* label) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const Bytes file = makeFile();
    const LoadOutcome outcome = Load(file);
    std::printf("%-40s %10.4f s  error %s\n", label, outcome.seconds, outcome.errorClass.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main() {
  std::printf("many small ancillary chunks (best of 3):\n");
  const LoadOutcome small = BestLoad(ManyChunksFile(100000));
  const LoadOutcome large = BestLoad(ManyChunksFile(1000000));
  std::printf("  10^5 chunks %8.4f s  error %s\n", small.seconds, small.errorClass.c_str());
  std::printf("  10^6 chunks %8.4f s  error %s\n", large.seconds, large.errorClass.c_str());
  std::printf("  ratio %.1f (linear: about 10)\n", large.seconds / small.seconds);

  // 16 MB against 64 MB is the figure asked for; the steps between show where the time goes.
  std::printf("zTXt text inflating to 16, 32, 64 and 128 MB (best of 3):\n");
  double previous = 0;
  double at16 = 0;
  for (const std::size_t megabytes : {16, 32, 64, 128}) {
    const LoadOutcome text = BestLoad(BigTextFile(megabytes << 20));
    std::printf("  %3zu MB %8.4f s  error %s", megabytes, text.seconds, text.errorClass.c_str());
    if (previous > 0) std::printf("  x%.1f for twice the text", text.seconds / previous);
    if (megabytes == 16) at16 = text.seconds;
    if (megabytes == 64) std::printf("  (64 MB / 16 MB: %.1f, linear about 4)", text.seconds / at16);
    std::printf("\n");
    previous = text.seconds;
  }

  std::printf("65535 x 65535 RGBA header, 24 bytes of image data (child process):\n");
  for (const bool isFramed : {true, false}) {
    const char* label = isFramed ? "  IDAT complete, then IEND" : "  file ends inside the IDAT data";
    const long peak = PeakMegabytesOfChildLoad([isFramed] { return MaximalHeaderFile(isFramed); }, label);
    std::printf("  peak RSS %ld MB\n", peak);
  }
  return 0;
}
