// Replays files through a fuzz target's checks without libFuzzer: every file under the folders or
// paths given on the command line. A broken check aborts naming the file; an escaping exception
// is reported and fails the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_regular_file(root)) {
    files.push_back(root);
  } else if (std::filesystem::is_directory(root)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  int replayed = 0;
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    // A mistyped path would make the run pass without replaying anything.
    if (!std::filesystem::exists(argv[i])) {
      std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
      ++failed;
    }
    const std::vector<std::filesystem::path> files = FilesUnder(argv[i]);
    for (const std::filesystem::path& path : files) {
      const std::vector<std::uint8_t> bytes = ReadBytes(path);
      // Named before it runs, so a crash that ends the process still shows which file did it.
      std::printf("%s\n", path.c_str());
      std::fflush(stdout);
      try {
        static_cast<void>(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()));  // always 0
      } catch (const std::exception& error) {
        std::fprintf(stderr, "FINDING: %s: escaped exception: %s\n", path.c_str(), error.what());
        ++failed;
      }
      ++replayed;
    }
  }
  std::printf("replayed %d files, %d failed\n", replayed, failed);
  return failed == 0 ? 0 : 1;
}
