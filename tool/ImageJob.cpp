// The job for one image: read, blacken, set the writer's settings, write. No console input or output.
#include "tool/ImageJob.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/FileReplace.h"
#include "platform/WholeFile.h"
#include "png/Animation.h"
#include "png/ComposedFrames.h"
#include "png/MetadataChunks.h"
#include "png/PixelFormat.h"
#include "png/PngImage.h"
#include "png/Reductions.h"
#include "png/Reframe.h"
#include "png/WrittenImageCheck.h"
#include "tool/KeptImageData.h"
#include "tool/PaletteEntries.h"
#include "tool/TransparentPixels.h"

namespace {

// How much larger than the smallest encoding a palette's may be for its other orders to be tried.
constexpr std::size_t kPaletteOrderMarginPercent = 3;

// The filter choice the settings name: adaptive, or filter numbers 1 to 5 for filter types None to
// Paeth; none for the library's own.
std::optional<TFilterChoice> NamedFilterChoice(const TJobSettings& settings) {
  if (settings.adaptiveFilter) return TFilterChoice{TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth}, true};
  if (settings.filterNumber < 1 || settings.filterNumber > 5) return std::nullopt;
  return TFilterChoice{TRowFilters{static_cast<TRowFilter>(settings.filterNumber - 1)}, false};
}

// The zlib level the settings name, none for the library's own.
std::optional<std::uint8_t> NamedZlibLevel(const TJobSettings& settings) {
  if (settings.levelNumber < 0 || settings.levelNumber > 9) return std::nullopt;
  return static_cast<std::uint8_t>(settings.levelNumber);
}

// Level 1's trials, with the filter choice and zlib level the settings fix: cheaper ones that rank
// candidates before the level's own encode the best.
std::vector<TEncoding> RankingTrials(const TJobSettings& settings) {
  const bool fixesFilter = settings.adaptiveFilter || settings.fixesFilter;
  return OptimizationTrials(1, fixesFilter ? NamedFilterChoice(settings) : std::nullopt,
                            settings.fixesLevel ? NamedZlibLevel(settings) : std::nullopt, settings.levelTrials);
}

// The image's encoding and its trials as the settings name them.
void ApplyEncoding(const TJobSettings& settings, TPNGObject& image) {
  const std::optional<TFilterChoice> filterChoice = NamedFilterChoice(settings);
  const std::optional<std::uint8_t> zlibLevel = NamedZlibLevel(settings);
  if (filterChoice) image.Encoding.FilterChoice = *filterChoice;
  if (zlibLevel) image.Encoding.Deflate.Zlib.Level = *zlibLevel;
  // The adaptive choice always holds in the trials; a filter number or level only where fixed.
  const bool fixesFilter = settings.adaptiveFilter || settings.fixesFilter;
  image.EncodingTrials = OptimizationTrials(settings.optimizeLevel, fixesFilter ? filterChoice : std::nullopt,
                                            settings.fixesLevel ? zlibLevel : std::nullopt, settings.levelTrials);
}

std::vector<unsigned char> EncodedBytes(TPNGObject& image) {
  TMemoryStream stream;
  image.WritePng(stream);
  return stream.Bytes();
}

// The bytes read back with their frames and the image's bounds, every sample exactly as the file
// holds it (no gamma table, 16-bit samples whole), as a viewer composes them.
std::unique_ptr<TPNGObject> ReadBack(const TPNGObject& like, const std::vector<unsigned char>& bytes) {
  auto image = std::make_unique<TPNGObject>();
  image->ExactSamples = true;
  image->DecodeThreads = like.DecodeThreads;
  image->ReadFrames = like.ReadFrames;
  image->MaxImageBytes = like.MaxImageBytes;
  image->MaxTextBytes = like.MaxTextBytes;
  TMemoryStream stream{std::vector<unsigned char>(bytes)};
  image->ReadPng(stream);
  return image;
}

// The input file's modification time goes to the output when it is kept.
TReplaceOptions ReplaceOptionsFor(const TJobFiles& files, const TWholeFile* input) {
  TReplaceOptions options;
  if (files.keepsModifiedTime && input != nullptr) options.modifiedTime = input->modified;
  return options;
}

}  // namespace

void TJobSettings::ApplyTo(TPNGObject& image) const {
  image.ExactSamples = exactSamples;
  image.DeflateThreads = deflateThreads;
  // The job's threads read its image too.
  image.DecodeThreads = deflateThreads;
  image.StrictStructure = strictStructure;
  image.ReadFrames = readFrames;
  image.MaxImageBytes = maxImageBytes;
  image.MaxTextBytes = maxTextBytes;
}

TJobOutcome RunImageJob(const TJobSettings& settings, const TJobFiles& files) {
  assert(!files.inputPath.empty() || files.inputBytes != nullptr);
  TJobOutcome outcome;
  TPNGObject image;
  // These settings change how the image is read, so they come first.
  settings.ApplyTo(image);
  std::optional<TWholeFile> input;
  if (!files.inputPath.empty()) input = ReadWholeFile(files.inputPath);
  // In place, the file is opened and locked before it is decoded: a run on it at this moment finishes
  // first, and the bytes decoded are those of the very file that is replaced.
  std::optional<TFileReplacement> destination;
  const bool isInPlaceByName = input && files.outputPath == files.inputPath;
  if (isInPlaceByName) {
    destination.emplace(files.outputPath);
    if (!destination->IsFile(input->device, input->inode)) input->bytes = destination->ReadAll();
  }
  // The bytes read are the stream's from here on.
  TMemoryStream inputStream(input ? std::move(input->bytes) : std::vector<unsigned char>(*files.inputBytes));
  const std::vector<unsigned char>& inputBytes = inputStream.Bytes();
  image.ReadPng(inputStream);
  outcome.bytesIn = static_cast<std::int64_t>(inputBytes.size());
  outcome.frames = static_cast<std::int32_t>(AnimationFrames(image).size());

  if (BlackenTransparentPixels(image, &outcome.blackenedPixels) == TPassOutcome::NoAlpha) {
    TPaletteCounts palette;
    if (!settings.blackenPaletteEntries || BlackenTransparentPaletteEntries(image, &palette) == TPassOutcome::NoAlpha) {
      return outcome;
    }
    outcome.blackenedPixels = palette.pixels;
    outcome.blackenedPaletteEntries = palette.entries;
  }
  outcome.status = TJobStatus::Blackened;
  // How many went is not reported: the sizes tell.
  if (settings.stripDroppable) {
    static_cast<void>(StripChunks(image, IsDroppableChunkType));
  } else if (!settings.stripTypes.empty()) {
    const std::vector<std::string>& types = settings.stripTypes;
    static_cast<void>(StripChunks(image, [&types](std::string_view type) {
      return std::find(types.begin(), types.end(), type) != types.end();
    }));
  } else if (settings.stripMetadata) {
    static_cast<void>(StripMetadataChunks(image));
  }

  ApplyEncoding(settings, image);

  // Another output is opened (and locked) only now: a file that cannot be read reports that first,
  // and an image without alpha touches no output.
  if (!files.outputPath.empty() && !destination) destination.emplace(files.outputPath);
  const bool isInPlace = isInPlaceByName || (destination && input && destination->IsFile(input->device, input->inode));

  std::vector<unsigned char> encoded = EncodedBytes(image);
  const TPNGObject* written = &image;
  TPNGObject reframed;
  if (settings.reframe && AnimationFrames(image).size() > 1) {
    // Smaller rectangles are not always fewer bytes once deflated: both are encoded.
    reframed.CopyPng(image);
    if (ReframeAnimation(reframed) == TReframeOutcome::Reframed) {
      std::vector<unsigned char> reframedBytes = EncodedBytes(reframed);
      if (reframedBytes.size() < encoded.size()) {
        // Always read back, both as files: the new frames must show what the old ones show.
        CheckSameComposition(*ReadBack(image, encoded), *ReadBack(image, reframedBytes));
        encoded = std::move(reframedBytes);
        written = &reframed;
        outcome.isReframed = true;
      }
    }
  }
  // The image as read, encoded: its input's image data may go around these chunks after all.
  std::vector<unsigned char> unreducedEncoded;
  TPNGObject reduced;
  TPNGObject otherReduced;
  std::unique_ptr<TPNGObject> orderedReduced;  // the smallest palette in another order, when kept
  const bool keepsForm = settings.reduceStillsOnly &&
                         (written->Header().ColorType == ctPalette || !AnimationFrames(*written).empty());
  if (settings.reduce && !keepsForm) {
    const TPNGObject& unreduced = *written;
    if (settings.keepsImageData) unreducedEncoded = encoded;
    // The smallest encoding of the image as a palette so far: the input's, or a reduced copy's.
    std::size_t paletteBytes = unreduced.Header().ColorType == ctPalette ? encoded.size() : SIZE_MAX;
    // A reduced copy is encoded and kept when smaller.
    auto keepIfSmaller = [&](TPNGObject& copy) {
      std::vector<unsigned char> reducedBytes = EncodedBytes(copy);
      if (copy.Header().ColorType == ctPalette) paletteBytes = std::min(paletteBytes, reducedBytes.size());
      if (reducedBytes.size() >= encoded.size()) return false;
      // Every frame took the new form: read back, each must show what it showed before.
      if (!AnimationFrames(copy).empty()) {
        CheckSameComposition(*ReadBack(unreduced, encoded), *ReadBack(unreduced, reducedBytes));
      }
      encoded = std::move(reducedBytes);
      written = &copy;
      outcome.isReduced = true;
      return true;
    };
    // The form with fewer raw bytes is not always the one deflate makes smaller: both are encoded.
    reduced.CopyPng(unreduced);
    const TReductionResult result = ReduceImage(reduced);
    if (result.Changed()) static_cast<void>(keepIfSmaller(reduced));  // written tells which is kept
    // Nor does a palette's fewer raw bytes always pay for its PLTE and tRNS, or a plain form (grey,
    // 8 bits, no alpha) always beat a palette once deflated: the other form is encoded too.
    // Where no form of fewer raw bytes holds the image, neither of the two forms does.
    if (settings.reduceBothForms && result.Changed()) {
      const bool isPalette = (result.Applied & rdToPalette) != 0;
      otherReduced.CopyPng(unreduced);
      const TReductionResult other =
          ReduceImage(otherReduced, isPalette ? kAllReductions & ~rdToPalette : rdToPalette | rdPaletteDepth);
      if (other.Changed() && ((other.Applied & rdToPalette) != 0) != isPalette) {
        static_cast<void>(keepIfSmaller(otherReduced));
      }
    }
    // The order of a palette input's entries changes what the row filters make of its indices (a
    // palette made is in the rows' order, which other orders seldom beat: not tried). Tried where
    // the palette is the smallest form or close to it.
    const bool isPaletteInput = unreduced.Header().ColorType == ctPalette;
    const bool triesOrders =
        isPaletteInput && paletteBytes <= encoded.size() + encoded.size() * kPaletteOrderMarginPercent / 100;
    // From level 3 on (Zopfli) the orders are ranked by level 1's trials, and only the best is
    // encoded by the level's own: on oxygen's palette icons that kept 95 % of the bytes saved in
    // three fifths of the time; at level 2 ranking costs more than it saves.
    const bool ranksOrders = settings.optimizeLevel > 2;
    std::size_t bestRankBytes = SIZE_MAX;
    for (TPaletteOrder order : triesOrders ? settings.paletteOrders : std::vector<TPaletteOrder>{}) {
      auto trial = std::make_unique<TPNGObject>();
      trial->CopyPng(unreduced);
      const TReductionResult ordered = ReduceImage(*trial, rdToPalette | rdPaletteDepth | rdPaletteOrder, order);
      if (!ordered.Changed() || ordered.ColorTypeAfter != ctPalette) continue;
      if (!ranksOrders) {
        if (keepIfSmaller(*trial)) orderedReduced = std::move(trial);
        continue;
      }
      trial->EncodingTrials = RankingTrials(settings);
      const std::size_t rankBytes = EncodedBytes(*trial).size();
      if (rankBytes >= bestRankBytes) continue;
      bestRankBytes = rankBytes;
      orderedReduced = std::move(trial);
    }
    if (ranksOrders && orderedReduced != nullptr) {
      orderedReduced->EncodingTrials = unreduced.EncodingTrials;
      if (!keepIfSmaller(*orderedReduced)) orderedReduced.reset();
    }
  }
  // Where no stored sample changed (only palette entries, or nothing, was blackened), the input's
  // image data may be smaller than every new encoding: then it stays, around the new chunks.
  bool isVerified = false;
  const bool isImageDataAsRead = outcome.blackenedPaletteEntries > 0 || outcome.blackenedPixels == 0;
  if (settings.keepsImageData && image.ExactSamples && !outcome.isReframed && isImageDataAsRead) {
    // A reduced copy (a palette in another order, say) may be smaller than the new encoding of the
    // image as read and still larger than its input's data: the kept data goes around the chunks of
    // the image as read, and is weighed against the reduced copy.
    std::optional<std::vector<unsigned char>> spliced =
        WithImageDataOf(inputBytes, outcome.isReduced ? unreducedEncoded : encoded, encoded.size());
    if (spliced && spliced->size() < encoded.size()) {
      // Always read back: the input's image data must give these very pixels again.
      VerifyWrittenImage(image, *spliced);
      encoded = std::move(*spliced);
      written = &image;
      outcome.isReduced = false;
      isVerified = true;
    }
  }
  const bool isBlackened = outcome.blackenedPixels > 0 || outcome.blackenedPaletteEntries > 0;
  if (settings.keepUnchanged && !isBlackened && static_cast<std::int64_t>(encoded.size()) >= outcome.bytesIn) {
    outcome.status = TJobStatus::Unchanged;
    outcome.isReduced = false;
    outcome.isReframed = false;
    outcome.bytesOut = outcome.bytesIn;
    // In place there is nothing to write: the file keeps its bytes and its time stamp.
    if (isInPlace || (!destination && files.outputBytes == nullptr)) return outcome;
    encoded = inputBytes;
  } else {
    outcome.bytesOut = static_cast<std::int64_t>(encoded.size());
    if (settings.verify && !isVerified) VerifyWrittenImage(*written, encoded);
  }
  if (destination) {
    if (destination->LinkCount() > 1) outcome.otherLinks = destination->LinkCount() - 1;
    destination->Replace(encoded, ReplaceOptionsFor(files, input ? &*input : nullptr));
  } else if (files.outputBytes != nullptr) {
    *files.outputBytes = std::move(encoded);
  }
  return outcome;
}
