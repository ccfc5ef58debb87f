// The conformance images the tests run over: the corpus the build writes with libpng, and the
// PngSuite where one is present.
#include "tests/support/ConformanceCorpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

// Locates the image files for the conformance tests and decides whether the PngSuite tests exist
// at all. The generated files come from an index in the corpus folder, while the PngSuite files
// come from listing a folder, named by the environment or else by a build-time path.
// PngSuiteSetting tells a missing suite, which passes quietly, from a wrong setting, which must
// show up as a failure.
std::filesystem::path CorpusFolder() { return CONFORMANCE_CORPUS_DIR; }

// A variable set to an empty text counts as not set.
const char* PngSuiteSetting() {
  const char* setting = std::getenv("PNGSUITE_DIR");
  return setting != nullptr && setting[0] != '\0' ? setting : nullptr;
}

// Lets a plain function run as a test, since RegisterTest needs a factory that makes test objects.
class FunctionTest : public testing::Test {
 public:
  explicit FunctionTest(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

}  // namespace

std::vector<std::filesystem::path> GeneratedCorpusFiles() {
  // The index, not the folder, so that files of an older generator never count.
  std::ifstream index(CorpusFolder() / "index.txt");
  EXPECT_TRUE(index.good()) << "no corpus index in " << CorpusFolder() << ": build the conformance_corpus target";
  std::vector<std::filesystem::path> files;
  for (std::string name; std::getline(index, name);) {
    if (!name.empty()) files.push_back(CorpusFolder() / name);
  }
  return files;
}

std::filesystem::path GeneratedCorpusFile(const std::string& name) {
  const std::filesystem::path path = CorpusFolder() / name;
  const std::vector<std::filesystem::path> files = GeneratedCorpusFiles();
  // The check does not stop the caller, which gets the path even when it fails.
  EXPECT_NE(std::find(files.begin(), files.end(), path), files.end()) << name << " is not in the corpus";
  return path;
}

std::filesystem::path PngSuiteFolder() {
  const std::filesystem::path folder = PngSuiteSetting() != nullptr ? PngSuiteSetting() : PNGSUITE_DIR;
  // A setting that names no folder gives an empty path; it does not fall back to the build-time
  // one.
  return std::filesystem::is_directory(folder) ? folder : std::filesystem::path();
}

std::vector<std::filesystem::path> PngSuiteFiles() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = PngSuiteFolder();
  if (folder.empty()) {
    if (PngSuiteSetting() != nullptr) ADD_FAILURE() << "PNGSUITE_DIR=" << PngSuiteSetting() << " names no folder";
    return files;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" && name[0] != 'x') files.push_back(entry.path());
  }
  // Directory iteration has no fixed order, so sorting keeps runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

bool RegisterPngSuiteTest(const char* suite, const char* name, const char* file, int line, void (*body)()) {
  if (PngSuiteSetting() == nullptr && PngSuiteFolder().empty()) return false;
  // GoogleTest owns what the factory returns.
  testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                        [body]() -> testing::Test* { return new FunctionTest(body); });
  return true;
}
