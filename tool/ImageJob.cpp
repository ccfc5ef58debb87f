// The job for one image: read, blacken, set the writer's settings, write. No console input or output.
#include "tool/ImageJob.h"

#include <cassert>
#include <filesystem>
#include <optional>

#include "png/MetadataChunks.h"
#include "png/PngImage.h"
#include "png/Reductions.h"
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

std::vector<unsigned char> EncodedBytes(TPNGObject& image) {
  TMemoryStream stream;
  image.WritePng(stream);
  return stream.Bytes();
}

// The input once more, for an output that gets its bytes as they are.
std::vector<unsigned char> ReadWholeFile(const std::string& path) {
  TFileStream stream(path, TFileMode::fmOpenRead);
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  for (std::int64_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

bool IsSameFile(const std::string& first, const std::string& second) {
  std::error_code error;
  return first == second || std::filesystem::equivalent(first, second, error);
}

// Bytes already encoded, saved the way an image is saved: through a temporary file beside the
// target, links and permissions kept.
class TWrittenBytes final : public TPNGObject {
 public:
  explicit TWrittenBytes(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  void SaveToStream(TStream& stream) override {
    static_cast<void>(stream.Write(bytes_.data(), static_cast<std::int64_t>(bytes_.size())));  // all or it raises
  }

 private:
  const std::vector<unsigned char>& bytes_;
};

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
  if (settings.stripMetadata) static_cast<void>(StripMetadataChunks(image));

  if (settings.levelNumber >= 0 && settings.levelNumber <= 9) {
    image.DeflateLevel = static_cast<std::uint8_t>(settings.levelNumber);
  }
  const bool hasFilterNumber = ApplyFilterChoice(settings.filterNumber, image);  // others keep the default {rfSub}
  const TFilterChoice adaptive{TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth}, true};
  if (settings.adaptiveFilter) {
    image.RowFilters = adaptive.filters;
    image.AdaptiveFilter = true;
  }
  std::optional<TFilterChoice> fixedFilter;
  if (settings.adaptiveFilter) {
    fixedFilter = adaptive;
  } else if (settings.fixesFilter && hasFilterNumber) {
    fixedFilter = TFilterChoice{image.RowFilters, false};
  }
  std::optional<std::uint8_t> fixedZlibLevel;
  if (settings.fixesLevel && settings.levelNumber >= 0 && settings.levelNumber <= 9) {
    fixedZlibLevel = image.DeflateLevel;
  }
  image.EncodingTrials = OptimizationTrials(settings.optimizeLevel, fixedFilter, fixedZlibLevel);

  if (!settings.reduce && !settings.keepUnchanged) {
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

  std::vector<unsigned char> encoded = EncodedBytes(image);
  if (settings.reduce) {
    // The form with fewer raw bytes is not always the one deflate makes smaller: both are encoded.
    TPNGObject reduced;
    reduced.CopyPng(image);
    if (ReduceImage(reduced).Changed()) {
      std::vector<unsigned char> reducedBytes = EncodedBytes(reduced);
      if (reducedBytes.size() < encoded.size()) {
        encoded = std::move(reducedBytes);
        outcome.isReduced = true;
      }
    }
  }
  const bool isBlackened = outcome.blackenedPixels > 0 || outcome.blackenedPaletteEntries > 0;
  if (settings.keepUnchanged && !isBlackened && static_cast<std::int64_t>(encoded.size()) >= outcome.bytesIn) {
    outcome.status = TJobStatus::Unchanged;
    outcome.isReduced = false;
    outcome.bytesOut = outcome.bytesIn;
    if (files.inputPath.empty()) {
      encoded = *files.inputBytes;
    } else {
      // In place there is nothing to write: the file keeps its bytes and its time stamp.
      if (!files.outputPath.empty() && IsSameFile(files.inputPath, files.outputPath)) return outcome;
      if (files.outputPath.empty() && files.outputBytes == nullptr) return outcome;
      encoded = ReadWholeFile(files.inputPath);
    }
  } else {
    outcome.bytesOut = static_cast<std::int64_t>(encoded.size());
  }
  if (!files.outputPath.empty()) {
    TWrittenBytes written(encoded);
    written.SaveFile(files.outputPath);
  } else if (files.outputBytes != nullptr) {
    *files.outputBytes = std::move(encoded);
  }
  return outcome;
}
