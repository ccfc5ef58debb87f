// The optimisation levels as lists of trial encodings.
#include "png/OptimizationLevels.h"

#include <algorithm>

#include "png/PngZlib.h"

namespace {

// A quick deflater ranks the filter choices nearly as a strong one does, at a small part of its cost.
// Level 6 ranks them well enough that the strong deflater on its first pick alone loses little: on
// icons 0.1 % against libdeflate 12 on the best two by level 1, in two thirds of the time.
constexpr std::uint8_t kLevel1Screening = 1;
constexpr std::uint8_t kScreeningLevel = 6;
constexpr std::uint8_t kLevel1Libdeflate = 9;
constexpr std::uint8_t kStrongLibdeflate = 12;
// Fewer than Zopfli's usual 15: on icons the last iterations gain little for their time.
constexpr std::uint8_t kZopfliIterations = 10;
// The top level's own parse stops early once its iterations gain nothing, so a higher bound costs
// only where they still gain: with 20 (and five in a row that gain nothing before a stop rather than
// three) 2,000 oxygen icons -O4 --reduce --strip took 10,306,935 bytes against 10,310,270, for 6.5 ms
// per file more (64 -> 71, one process on one core).
constexpr std::uint8_t kTopZopfliIterations = 20;
// The image data up to which the top level chooses the rows again by Zopfli's stream and deflates
// them by Zopfli once more: a 128 x 128 RGBA image's 65,664 bytes fit. On 2,000 oxygen icons that
// gave 7,051 bytes fewer for 13 ms per file more; on every image 11,399 fewer for 41 ms more, as the
// large ones take most of the time.
constexpr std::uint32_t kRefineByZopfliBytes = 70000;
constexpr std::uint8_t kZopfliSplitCandidates = 32;
// The top level's cuts: the grid finer than level 3's, as the cuts' search is a small part of the
// level's time (on 300 oxygen icons 0.03 % fewer bytes than 32 candidates for up to 4 % more time).
constexpr std::uint8_t kTopSplitCandidates = 128;
// Level 3's Zopfli, on small image data only, where it costs about what libdeflate 12 on the
// runner-up did and gains far more: on 300 oxygen icons 0.17 % against 0.08 %, on tango 1.7 %.
constexpr std::uint8_t kSmallZopfliIterations = 3;
constexpr std::uint32_t kSmallZopfliBytes = 16384;

// The five fixed filters and adaptive by the least sum; from level 2 on also adaptive by entropy and
// by brute force, which on icons pick better rows than the least sum, and from level 3 on by bigrams.
// At level 2 bigrams earned nothing for their time: 0.04 % fewer bytes without them on 500 oxygen
// icons, 0.04 % more on tango's, and the level's time beside oxipng's went from 1.13 to 1.08 times
// on 2,000 oxygen icons; leaving out entropy too cost 0.04 % and 0.08 % for no time the benchmark
// could tell from its noise. The first trials had them from level 2 on.
std::vector<TFilterChoice> FilterChoices(int level, std::optional<TFilterChoice> fixedFilter, TLevelTrials edition) {
  if (fixedFilter) return {*fixedFilter};
  std::vector<TFilterChoice> choices;
  for (TRowFilter filter : {rfNone, rfSub, rfUp, rfAverage, rfPaeth}) choices.push_back({TRowFilters{filter}, false});
  const TRowFilters all{rfNone, rfSub, rfUp, rfAverage, rfPaeth};
  choices.push_back({all, true});
  if (level >= 2) {
    for (TFilterHeuristic heuristic : {TFilterHeuristic::Entropy, TFilterHeuristic::Bigrams, TFilterHeuristic::Brute}) {
      if (heuristic == TFilterHeuristic::Bigrams && level < 3 && edition == TLevelTrials::Current) continue;
      choices.push_back({all, true, heuristic});
    }
  }
  return choices;
}

TEncoding ZlibTrial(const TFilterChoice& choice, std::uint8_t level, int strategy = Z_DEFAULT_STRATEGY,
                    int memLevel = 8) {
  TEncoding encoding;
  encoding.FilterChoice = choice;
  encoding.Deflate.Deflater = TDeflater::Zlib;
  encoding.Deflate.Zlib = {level, static_cast<std::uint8_t>(strategy), static_cast<std::uint8_t>(memLevel)};
  return encoding;
}

TEncoding LibdeflateTrial(const TFilterChoice& choice, std::uint8_t level) {
  TEncoding encoding;
  encoding.FilterChoice = choice;
  encoding.Deflate.Deflater = TDeflater::Libdeflate;
  encoding.Deflate.LibdeflateLevel = level;
  return encoding;
}

TEncoding ZopfliTrial(std::uint8_t iterations, std::uint8_t splitCandidates = kZopfliSplitCandidates) {
  TEncoding encoding;
  encoding.Deflate.Deflater = TDeflater::Zopfli;
  encoding.Deflate.ZopfliIterations = iterations;
  encoding.Deflate.ZopfliSplitCandidates = splitCandidates;
  return encoding;
}

// The trial run on the filter choice of that place in the ranking of the results before it: 0 the
// best; 1 and 2 because the quick deflater's ranking of close choices is not always the strong one's.
TEncoding OnRanked(int place, TEncoding trial) {
  trial.TakesRankedFilters = place;
  return trial;
}

}  // namespace

std::vector<TEncoding> OptimizationTrials(int level, std::optional<TFilterChoice> fixedFilter,
                                          std::optional<std::uint8_t> fixedZlibLevel, TLevelTrials edition) {
  level = std::clamp(level, 0, kMaxOptimizationLevel);
  std::vector<TEncoding> trials;
  if (level == 0) return trials;
  const std::vector<TFilterChoice> choices = FilterChoices(level, fixedFilter, edition);

  // A fixed zlib level: every filter choice at that level, then zlib's other settings on the best.
  if (fixedZlibLevel) {
    for (const TFilterChoice& choice : choices) trials.push_back(ZlibTrial(choice, *fixedZlibLevel));
    if (level >= 2) trials.push_back(OnRanked(0, ZlibTrial({}, *fixedZlibLevel, Z_FILTERED)));
    if (level >= 3) {
      trials.push_back(OnRanked(0, ZlibTrial({}, *fixedZlibLevel, Z_RLE)));
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE}) {
        trials.push_back(OnRanked(0, ZlibTrial({}, *fixedZlibLevel, strategy, 9)));
      }
    }
    return trials;
  }

  // Every filter choice screened by a quick deflater, then the strong deflaters on the best of them.
  // A single choice has nothing to rank: its screening only stands in for it.
  if (level == 2 && edition == TLevelTrials::Current && choices.size() > 1) {
    // Level 2 screens in two steps: libdeflate 1 on every choice, libdeflate 6 on its best two. On
    // 2,000 oxygen icons that ranked as well as libdeflate 6 on every choice (26 bytes more of 10.4
    // million, tango's icons 0.03 % fewer) in 0.66 of the level's 8.8 ms per file less; libdeflate 6
    // on the runner-up only where libdeflate 1 put it within 2 % of the best saved 0.03 ms more.
    // The fixed Up and Average filters are left out: libdeflate 6 ranked one of them first on 3 of
    // those icons, and without them the level's bytes were 0.002 % fewer (tango's the same) in a
    // twentieth less time.
    // What is left to win at this cost is small. On 500 oxygen icons, the nine choices each by libdeflate 12,
    // the smallest kept per file, are 0.15 % fewer bytes than these trials (0.11 % among these six choices);
    // libdeflate 12 on the runner-up too where libdeflate 6 put it within 1 % of the best won 0.05 % for 2.6
    // ms per file more, libdeflate 6 on a third choice or a weight on None's screened size (libdeflate 1
    // ranks None too well) 0.01 % or nothing, and the runner-up screened by libdeflate 3 to 5 rather than 6
    // lost 0.12 to 0.17 %. libdeflate 12 is three quarters of the level's time (11 loses 0.4 %, 10 1.3 %),
    // and Zopfli is the stronger deflater: one iteration on filtered data of at most 2 KiB, after libdeflate
    // 12, was 0.08 % fewer bytes on 2,000 oxygen icons for 5 % more time, on tango's 0.8 % for twice the
    // time, and 0.5 % in libdeflate 12's place on every image for six times it. The brute heuristic's match
    // price at 3 bits rather than 8 gave 0.07 % fewer on oxygen and 0.03 % more on tango; shorter chains cost
    // 0.1 % for 0.15 ms. Leaving out Paeth too changed 2,000 oxygen icons by 25 bytes (tango's by none) in a
    // time the bench could not tell from its noise. Of the 700 of 2,000 oxygen icons oxipng -o2 -a writes
    // smaller, 559 (27,528 of its 31,731 bytes ahead) have transparent pixels it made other than black.
    for (const TFilterChoice& choice : choices) {
      const bool isUpOrAverage = !choice.isAdaptive && (choice.filters == TRowFilters{rfUp} ||
                                                         choice.filters == TRowFilters{rfAverage});
      if (!isUpOrAverage) trials.push_back(LibdeflateTrial(choice, kLevel1Screening));
    }
    trials.push_back(OnRanked(0, LibdeflateTrial({}, kScreeningLevel)));
    trials.push_back(OnRanked(1, LibdeflateTrial({}, kScreeningLevel)));
    trials.push_back(OnRanked(0, LibdeflateTrial({}, kStrongLibdeflate)));
    return trials;
  }
  const std::uint8_t screeningLevel = level == 1 || choices.size() == 1 ? kLevel1Screening : kScreeningLevel;
  for (const TFilterChoice& choice : choices) trials.push_back(LibdeflateTrial(choice, screeningLevel));
  trials.push_back(OnRanked(0, LibdeflateTrial({}, level == 1 ? kLevel1Libdeflate : kStrongLibdeflate)));
  if (edition == TLevelTrials::First) {
    if (level >= 3 && choices.size() > 1) trials.push_back(OnRanked(1, LibdeflateTrial({}, kStrongLibdeflate)));
    if (level >= 4 && choices.size() > 2) trials.push_back(OnRanked(2, LibdeflateTrial({}, kStrongLibdeflate)));
    if (level >= 4) trials.push_back(OnRanked(0, ZopfliTrial(kZopfliIterations, /*splitCandidates=*/0)));
    return trials;
  }
  if (level == 3) {
    TEncoding small = OnRanked(0, ZopfliTrial(kSmallZopfliIterations));
    small.MaxFilteredBytes = kSmallZopfliBytes;
    trials.push_back(small);
  }
  // Libdeflate 12 on the runner-up ranks it against the best for Zopfli (its own stream never beat
  // Zopfli's on 300 oxygen icons). On the third as well it found 0.009 % fewer bytes there (tango's
  // icons 0.026 %) for 4 to 6 % of the level's time, which the cuts' and the parse's steps spend better.
  if (level >= 4 && choices.size() > 1) trials.push_back(OnRanked(1, LibdeflateTrial({}, kStrongLibdeflate)));
  // Each row's filter chosen again by the codes of libdeflate 12's best stream, kept where libdeflate 12
  // then writes it smaller, and that data handed to Zopfli: on 1,000 oxygen icons 0.32 % fewer bytes
  // (tango's 688 0.28 %) for 26 ms per file more, 97 -> 123, of which pricing with the row after each
  // candidate is 0.07 % for 12 ms. Chosen by Zopfli's own stream and deflated by Zopfli again, the
  // smaller kept, it gave 0.33 % on 286 of them (tango 0.35 %) for twice the time, and after this
  // trial and Zopfli 0.10 % more (tango 0.14 %) for 78 ms; a second round by libdeflate 0.01 % more for
  // a tenth of the time; prices from the symbols' counts rather than their code lengths, or a few bits'
  // bias to the row's filter, fewer; deflated by Zopfli without libdeflate's check 0.04 % more bytes.
  // Zopfli on each of the nine choices, the smallest kept, is 0.11 % (tango 0.08 %) for seven times the
  // time: the choices are ranked well, and the bytes are in the rows' own choices. A fixed filter is
  // the user's, and stays.
  if (level >= 4 && !fixedFilter) {
    TEncoding refine = OnRanked(0, LibdeflateTrial({}, kStrongLibdeflate));
    refine.RefineRounds = 1;
    trials.push_back(refine);
  }
  if (level >= 4) {
    TEncoding zopfli = OnRanked(0, ZopfliTrial(kTopZopfliIterations, kTopSplitCandidates));
    zopfli.Deflate.ZopfliStopsEarly = true;
    trials.push_back(zopfli);
    // Zopfli's codes price the rows better than libdeflate's: chosen again by them and deflated by
    // Zopfli, the smaller kept (2,000 oxygen icons 10,306,935 -> 10,299,865 bytes, tango's 688
    // 640,265 -> 639,328, with kTopZopfliIterations).
    if (!fixedFilter) {
      TEncoding again = zopfli;
      again.RefineRounds = 1;
      again.MaxFilteredBytes = kRefineByZopfliBytes;
      trials.push_back(again);
    }
  }
  return trials;
}
