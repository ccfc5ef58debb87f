// The conformance images the tests run over: the corpus the build writes with libpng, and the
// PngSuite where one is present.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Every file of the generated corpus, all valid: each colour type with each legal bit depth,
// interlaced and not, at widths and heights 1 to 9, 13, 31, 33 and a row of 4099 pixels, and the
// files with chunk sets (palettes of 1 to 256 entries, tRNS of every kind, gAMA, texts, tIME, unknown
// chunks around PLTE and after IDAT, image data split over many IDAT chunks, one of them empty).
std::vector<std::filesystem::path> GeneratedCorpusFiles();
// One generated file by name, e.g. "c6d8n-9x2.png"; fails the test when the corpus lacks it.
std::filesystem::path GeneratedCorpusFile(const std::string& name);

// The folder $PNGSUITE_DIR names, else the PngSuite beside the project when it is there; else empty.
std::filesystem::path PngSuiteFolder();
// The valid PngSuite images (the broken ones start with x), sorted; empty without a PngSuite.
std::vector<std::filesystem::path> PngSuiteFiles();

// Registers a test that needs the PngSuite only where there is one (or $PNGSUITE_DIR is set, so a
// wrong setting fails instead of hiding): otherwise the test is not listed at all, and a skipped
// test always means something.
bool RegisterPngSuiteTest(const char* suite, const char* name, const char* file, int line, void (*body)());

// Defines a test like TEST that exists only where the PngSuite does.
#define PNGSUITE_TEST(suite, name)                                                                  \
  void suite##_##name##_Body();                                                                     \
  [[maybe_unused]] const bool suite##_##name##_Registered =                                         \
      RegisterPngSuiteTest(#suite, #name, __FILE__, __LINE__, suite##_##name##_Body);               \
  void suite##_##name##_Body()
