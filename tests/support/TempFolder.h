// A fresh folder for one test, removed with everything in it afterwards; small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// One object owns one folder. Copying is deleted because the first copy destroyed would remove the
// folder under the other.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "/pngblackXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp writes the real name over the six X characters, so it needs a writable buffer with a
    // terminating zero.
    if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "cannot make a folder from " << pattern;
    path_ = name.data();
  }
  ~TempFolder() {
    // With an error code remove_all reports a failed removal there instead of throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

  // Names of everything in the folder, hidden files included, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // The iterator gives entries in no fixed order and leaves out "." and ".."; the sort lets
    // tests compare with a fixed list.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// A file that cannot be opened reads as an empty string, without a test failure of its own.
inline std::string ReadTextFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
