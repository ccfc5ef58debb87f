// The job for one image: read, blacken, set the writer's settings, write. No console input or output.
#include "tool/ImageJob.h"

#include <cassert>
#include <filesystem>
#include <optional>

#include "png/PngImage.h"
#include "tool/PaletteEntries.h"
#include "tool/TransparentPixels.h"

namespace {

// Filter numbers 1 to 5 choose filter types None to Paeth.
bool ApplyFilterChoice(std::int32_t filterNumber, TPNGObject& image) {
  if (filterNumber < 1 || filterNumber > 5) return false;
  image.RowFilters = TRowFilters{static_cast<TRowFilter>(filterNumber - 1)};
  return true;
}

// The size of a file just read or written; 0 when it cannot be told (it is only reported).
std::int64_t FileBytes(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

void TJobSettings::ApplyTo(TPNGObject& image) const {
  image.ExactSamples = exactSamples;
  image.DeflateThreads = deflateThreads;
}

TJobOutcome RunImageJob(const TJobSettings& settings, const TJobFiles& files) {
  assert(!files.inputPath.empty() || files.inputBytes != nullptr);
  TJobOutcome outcome;
  TPNGObject image;
  // These settings change how the image is read, so they come first.
  settings.ApplyTo(image);
  if (!files.inputPath.empty()) {
    image.LoadFile(files.inputPath);
    outcome.bytesIn = FileBytes(files.inputPath);
  } else {
    TMemoryStream stream(*files.inputBytes);
    image.ReadPng(stream);
    outcome.bytesIn = static_cast<std::int64_t>(files.inputBytes->size());
  }

  if (BlackenTransparentPixels(image, &outcome.blackenedPixels) == TPassOutcome::NoAlpha) {
    TPaletteCounts palette;
    if (!settings.blackenPaletteEntries || BlackenTransparentPaletteEntries(image, &palette) == TPassOutcome::NoAlpha) {
      return outcome;
    }
    outcome.blackenedPixels = palette.pixels;
    outcome.blackenedPaletteEntries = palette.entries;
  }
  outcome.status = TJobStatus::Blackened;

  if (settings.levelNumber >= 0 && settings.levelNumber <= 9) {
    image.DeflateLevel = static_cast<std::uint8_t>(settings.levelNumber);
  }
  static_cast<void>(ApplyFilterChoice(settings.filterNumber, image));  // other numbers keep the default {rfSub}
  const TFilterChoice adaptive{TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth}, true};
  if (settings.adaptiveFilter) {
    image.RowFilters = adaptive.filters;
    image.AdaptiveFilter = true;
  }
  image.EncodingTrials = OptimizationTrials(
      settings.optimizeLevel, settings.adaptiveFilter ? std::optional<TFilterChoice>(adaptive) : std::nullopt,
      std::nullopt);
  if (!files.outputPath.empty()) {
    image.SaveFile(files.outputPath);
    outcome.bytesOut = FileBytes(files.outputPath);
    return outcome;
  }
  TMemoryStream stream;
  image.WritePng(stream);
  outcome.bytesOut = static_cast<std::int64_t>(stream.Bytes().size());
  if (files.outputBytes != nullptr) *files.outputBytes = stream.Bytes();
  return outcome;
}
