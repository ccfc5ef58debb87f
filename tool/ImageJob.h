// The job for one image: read, blacken, set the writer's settings, write. No console input or output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "png/OptimizationLevels.h"
#include "png/Reductions.h"

class TPNGObject;

// Inflated text past this many bytes is kept as it was read, never inflated further.
inline constexpr std::uint64_t kToolMaxTextBytes = std::uint64_t{8} << 20;

// How the job reads and writes. Numbers follow the argument's rules: a level outside 0 to 9 keeps
// the library's level (7), a filter number outside 1 to 5 keeps its filter (Sub).
struct TJobSettings {
  bool exactSamples = false;       // set before reading
  std::uint32_t deflateThreads = 1;
  std::int32_t levelNumber = -1;
  std::int32_t filterNumber = 0;   // 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth
  // A palette image with tRNS gets its fully transparent entries blackened and is written; without
  // this it counts as an image without alpha, as the one-argument form has it.
  bool blackenPaletteEntries = false;
  // Each row picks among all five filters by the least sum of its signed filtered bytes.
  bool adaptiveFilter = false;
  // 0 to 4: the trial encodings of that optimisation level; adaptiveFilter always holds in them.
  int optimizeLevel = 0;
  // Today's trials of the level, or those it first had (the one-argument form's, whose bytes stay).
  TLevelTrials levelTrials = TLevelTrials::Current;
  // With optimizeLevel above 0: the filter number (or adaptiveFilter) and the level number above are
  // kept in every trial, which then vary only the rest.
  bool fixesFilter = false;
  bool fixesLevel = false;
  // A losslessly reduced copy (smaller colour type or bit depth) is encoded too; the smaller is kept.
  bool reduce = false;
  // With reduce: where a palette and a plain form (grey, 8 bits, no alpha) both hold the image, the
  // one raw bytes did not choose is encoded as well (the one-argument form's reduce encodes one).
  bool reduceBothForms = false;
  // With reduce: a palette image keeps its form, and so every index, and an animation keeps its form
  // (the tool's default reductions).
  bool reduceStillsOnly = false;
  // With reduce: a palette input's palette in each of these orders is encoded too, its indices
  // remapped, and kept when smaller; none by default.
  std::vector<TPaletteOrder> paletteOrders{};
  // An animation's frames get their rectangles, blend and dispose operations anew from the frames
  // a viewer shows (ReframeAnimation); that copy is encoded too, checked to show the same frames
  // when read back, and kept when smaller. Needs readFrames.
  bool reframe = false;
  // The chunks that only describe the image (text, time, physical size, ...) are dropped; with
  // stripDroppable every chunk that may go without changing a pixel; with stripTypes those types.
  bool stripMetadata = false;
  bool stripDroppable = false;
  std::vector<std::string> stripTypes{};
  // An image in which nothing was blackened and whose new encoding is not smaller than the input is
  // left as it is: not written in place, its input's bytes written to an output elsewhere.
  bool keepUnchanged = false;
  // With exact samples: where no stored sample changed, the input's image data is written again as
  // it was when that is smaller than the new encoding.
  bool keepsImageData = false;
  // A file that breaks the PNG standard in a way the writer would carry into its output fails.
  bool strictStructure = false;
  // An animation's frames are read, blackened and encoded too; one that breaks the PNG standard's
  // rules for animations fails and is left as it is.
  bool readFrames = false;
  // The new bytes are read back and compared with the image before anything is written.
  bool verify = false;
  // Bounds of one image's decoded storage and of one inflated text, in bytes; 0: none.
  std::uint64_t maxImageBytes = 0;
  std::uint64_t maxTextBytes = 0;

  // The settings that change how an image is read and compressed, on a fresh image.
  void ApplyTo(TPNGObject& image) const;
};

// Where the image comes from and where it goes. A path wins over bytes; without either output
// nothing is written (a dry run still encodes, to know the size).
struct TJobFiles {
  std::string inputPath{};
  const std::vector<unsigned char>* inputBytes = nullptr;  // e.g. standard input, read by the caller
  std::string outputPath{};                                // replaced only once completely written
  std::vector<unsigned char>* outputBytes = nullptr;       // e.g. for standard output
  bool keepsModifiedTime = false;                          // the output takes the input file's time
};

// Unchanged: only with keepUnchanged; what was written (or would be) is the input's bytes.
enum class TJobStatus { Blackened, NoAlpha, Unchanged };

struct [[nodiscard]] TJobOutcome {
  TJobStatus status = TJobStatus::NoAlpha;
  std::int64_t blackenedPixels = 0;  // pixels whose colour changed
  std::int32_t blackenedPaletteEntries = 0;
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;         // what was (or would be) written; 0 for an image without alpha
  bool isReduced = false;            // what was written is the reduced copy
  bool isReframed = false;           // what was written is the re-framed copy
  std::int32_t frames = 0;           // an animation read with its frames: how many; 0 otherwise
  // Other names (hard links) of the file that was replaced: they keep the old bytes.
  std::uint64_t otherLinks = 0;
};

// Runs the job. Errors of reading and writing (the library's and the file system's) escape to the
// caller; an image without alpha is an outcome, and then nothing is written. An output is replaced
// only with bytes complete in memory (and verified, with verify); in place, only while it is still
// the file that was read.
TJobOutcome RunImageJob(const TJobSettings& settings, const TJobFiles& files);
