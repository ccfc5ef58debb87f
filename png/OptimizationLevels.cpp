// The optimisation levels as lists of trial encodings.
#include "png/OptimizationLevels.h"

#include <algorithm>

#include "png/PngZlib.h"

namespace {

constexpr std::uint8_t kTrialZlibLevel = 9;
constexpr std::uint8_t kTrialLibdeflateLevel = 12;
constexpr std::uint8_t kTrialZopfliIterations = 15;

std::vector<TFilterChoice> FilterChoices(std::optional<TFilterChoice> fixedFilter) {
  if (fixedFilter) return {*fixedFilter};
  std::vector<TFilterChoice> choices;
  for (TRowFilter filter : {rfNone, rfSub, rfUp, rfAverage, rfPaeth}) choices.push_back({TRowFilters{filter}, false});
  choices.push_back({TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth}, true});
  return choices;
}

TEncoding EncodingOf(const TFilterChoice& choice, TDeflater deflater, std::uint8_t level, int strategy = Z_DEFAULT_STRATEGY,
                     int memLevel = 8) {
  TEncoding encoding;
  encoding.Filters = choice.filters;
  encoding.IsAdaptive = choice.isAdaptive;
  encoding.Deflater = deflater;
  encoding.Level = level;
  encoding.Strategy = static_cast<std::uint8_t>(strategy);
  encoding.MemLevel = static_cast<std::uint8_t>(memLevel);
  return encoding;
}

}  // namespace

std::vector<TEncoding> OptimizationTrials(int level, std::optional<TFilterChoice> fixedFilter,
                                          std::optional<std::uint8_t> fixedZlibLevel) {
  level = std::clamp(level, 0, kMaxOptimizationLevel);
  std::vector<TEncoding> trials;
  if (level == 0) return trials;
  const std::vector<TFilterChoice> choices = FilterChoices(fixedFilter);
  const std::uint8_t zlibLevel = fixedZlibLevel.value_or(kTrialZlibLevel);
  // Trials of one filter choice stand together, so that its rows are filtered once.
  for (const TFilterChoice& choice : choices) {
    if (level == 1 || fixedZlibLevel) trials.push_back(EncodingOf(choice, TDeflater::Zlib, zlibLevel));
    if (level >= 2 && !fixedZlibLevel) trials.push_back(EncodingOf(choice, TDeflater::Libdeflate, kTrialLibdeflateLevel));
    if (level >= 2 && fixedZlibLevel) trials.push_back(EncodingOf(choice, TDeflater::Zlib, zlibLevel, Z_FILTERED));
    if (level >= 3) {
      for (int memLevel : {8, 9}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE}) {
          // Already tried above.
          if (fixedZlibLevel && memLevel == 8 && strategy != Z_RLE) continue;
          trials.push_back(EncodingOf(choice, TDeflater::Zlib, zlibLevel, strategy, memLevel));
        }
      }
    }
  }
  if (level >= 4 && !fixedZlibLevel) {
    TEncoding refine = EncodingOf(choices.front(), TDeflater::Zopfli, kTrialZopfliIterations);
    refine.TakesBestFilters = true;
    trials.push_back(refine);
  }
  return trials;
}
