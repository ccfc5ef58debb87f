// Trial encodings of the image data: filtering kept rows, deflating them by the chosen deflater,
// and framing the smallest stream into IDAT chunks.
#include "png/codec/ImageDataTrials.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "png/PngZlib.h"
#include "png/codec/AdaptiveFilter.h"
#include "png/codec/FilterHeuristics.h"
#include "png/codec/ParallelDeflate.h"
#include "png/codec/RowFilters.h"
#include "png/codec/WholeDeflaters.h"
#include "png/codec/ZlibAdapter.h"

namespace {

constexpr int kZlibDefaultMemLevel = 8;

}  // namespace

void TPackedRows::StartRun(std::uint32_t rowLength) {
  Run run;
  run.rowLength = rowLength;
  run.offset = bytes_.size();
  runs_.push_back(run);
}

std::uint8_t* TPackedRows::AddRow() {
  assert(!runs_.empty() && "a run is started before its rows");
  Run& run = runs_.back();
  ++run.rowCount;
  const std::size_t start = bytes_.size();
  bytes_.resize(start + run.rowLength);
  return bytes_.data() + start;
}

bool KeepsRowsWhole(const TPNGObject& owner) {
  const TEncoding& encoding = owner.Encoding;
  const bool picksByLeastSum = !encoding.FilterChoice.isAdaptive ||
                               encoding.FilterChoice.heuristic == TFilterHeuristic::MinimumSum;
  return !owner.EncodingTrials.empty() || encoding.Deflate.Deflater != TDeflater::Zlib ||
         encoding.Deflate.Zlib.Strategy != Z_DEFAULT_STRATEGY ||
         encoding.Deflate.Zlib.MemLevel != kZlibDefaultMemLevel || !picksByLeastSum;
}

std::vector<std::uint8_t> FilterImageData(const TPackedRows& rows, const TFilterChoice& choice,
                                          std::uint32_t pixelStep) {
  const TRowFilters filters = choice.filters;
  const bool isAdaptive = choice.isAdaptive;
  // The least sum keeps its own chooser, the one the streaming encoder shares.
  std::optional<TRowFilterChooser> chooser;
  if (isAdaptive && choice.heuristic != TFilterHeuristic::MinimumSum) chooser.emplace(choice.heuristic);
  std::size_t total = 0;
  for (const TPackedRows::Run& run : rows.Runs()) total += std::size_t{run.rowCount} * (run.rowLength + 1u);
  std::vector<std::uint8_t> data;
  data.reserve(total);
  for (const TPackedRows::Run& run : rows.Runs()) {
    // Every run starts against a zero row; candidates exist for all five types, whatever the set.
    std::vector<std::uint8_t> candidateBytes(std::size_t{5} * run.rowLength, 0);
    std::uint8_t* candidates[5];
    for (int type = 0; type < 5; ++type) candidates[type] = candidateBytes.data() + static_cast<std::size_t>(type) * run.rowLength;
    const std::uint8_t* raw = rows.Bytes() + run.offset;
    for (std::uint32_t row = 0; row < run.rowCount; ++row, raw += run.rowLength) {
      // A zero-width row is its filter-type byte alone: None, with nothing to filter.
      if (run.rowLength == 0) {
        data.push_back(rfNone);
        continue;
      }
      const std::uint8_t filterType =
          chooser      ? chooser->Choose(raw, candidates, run.rowLength, pixelStep, filters, data)
          : isAdaptive ? ChooseAdaptiveRowFilter(raw, candidates, run.rowLength, pixelStep, filters)
                       : ChooseRowFilter(raw, candidates, run.rowLength, pixelStep, filters);
      data.push_back(filterType);
      data.insert(data.end(), candidates[filterType], candidates[filterType] + run.rowLength);
    }
  }
  return data;
}

std::vector<std::uint8_t> DeflateImageData(const std::vector<std::uint8_t>& data, const TDeflateSettings& deflate) {
  switch (deflate.Deflater) {
    case TDeflater::Zlib: return DeflateByZlib(data, deflate.Zlib);
    case TDeflater::Libdeflate: return DeflateByLibdeflate(data, deflate.LibdeflateLevel);
    case TDeflater::Zopfli: return DeflateByZopfli(data, deflate.ZopfliIterations);
  }
  RaiseZlibError(Z_STREAM_ERROR);  // a deflater value outside the enumeration
}

namespace {

// Below this much row data the trials are quick enough that starting threads would cost more.
constexpr std::size_t kSideBySideRowBytes = 16384;

bool SameFilterChoice(const TEncoding& a, const TEncoding& b) {
  return a.Filters == b.Filters && a.IsAdaptive == b.IsAdaptive && (!a.IsAdaptive || a.Heuristic == b.Heuristic);
}

void TakeFilterChoice(TEncoding& trial, const TEncoding& from) {
  trial.Filters = from.Filters;
  trial.IsAdaptive = from.IsAdaptive;
  trial.Heuristic = from.Heuristic;
}

// The place in the ranking of filter choices whose choice the trial takes (0 the best), or -1 when it
// brings its own.
int RankTaken(const TEncoding& trial) {
  if (trial.TakesBestFilters) return 0;
  if (trial.TakesSecondBestFilters) return 1;
  if (trial.TakesThirdBestFilters) return 2;
  return -1;
}

using FilteredData = std::shared_ptr<const std::vector<std::uint8_t>>;

// A filter choice tried, with the smallest stream it gave. The smallest ones that later trials take
// keep their filtered data: the strong trials after a screening deflate those again, and filtering
// by a heuristic such as brute force costs more than a quick deflater.
struct ChoiceResult {
  std::size_t size = 0;
  TEncoding trial;
  FilteredData filtered;
};

// A trial with its filter choice settled, the filtered data where it is already known, and what
// deflating gave or raised.
struct TrialRun {
  TEncoding trial;
  FilteredData filtered;
  std::vector<std::uint8_t> deflated;
  std::exception_ptr error;
};

// Filters (where needed) and deflates each run's trial, up to `threads` at once; a trial that raises
// keeps the error for the caller to raise in the trials' order.
void RunTrials(std::vector<TrialRun>& batch, unsigned threads, const TPackedRows& rows, std::uint32_t pixelStep) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < batch.size(); i = next++) {
      TrialRun& run = batch[i];
      try {
        if (run.filtered == nullptr) {
          run.filtered =
              std::make_shared<const std::vector<std::uint8_t>>(FilterImageData(rows, run.trial.FilterChoice, pixelStep));
        }
        run.deflated = DeflateImageData(*run.filtered, run.trial.Deflate);
      } catch (...) {
        run.error = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t helperCount = std::min<std::size_t>(threads, batch.size()) - 1;
    for (std::size_t i = 0; i < helperCount; ++i) helpers.emplace_back(work);
    work();
  }  // every helper has stopped here
}

}  // namespace

void WriteImageDataTrials(const TPNGObject& owner, TStream& stream, const TPackedRows& rows,
                          std::uint32_t pixelStep) {
  const std::vector<TEncoding> trials =
      owner.EncodingTrials.empty() ? std::vector<TEncoding>{owner.CurrentEncoding()} : owner.EncodingTrials;
  const unsigned threads = rows.ByteCount() >= kSideBySideRowBytes ? DeflateThreadCount(owner.DeflateThreads) : 1;
  std::vector<ChoiceResult> choices;  // smallest first
  int deepestRank = 0;
  for (const TEncoding& trial : trials) deepestRank = std::max(deepestRank, RankTaken(trial));
  FilteredData lastFiltered;          // the last trial's filtered data and filter choice
  std::optional<TEncoding> lastChoice;
  std::vector<std::uint8_t> best;
  bool hasBest = false;
  for (std::size_t next = 0; next < trials.size();) {
    // The trials from here on whose filter choices the results so far settle: with one thread, one
    // trial; with more, also those after it that are not waiting for its result. A trial on a ranked
    // choice waits unless every trial before it in the batch is on a choice ranked above it: such a
    // trial can only shrink its own choice's size, which leaves every place below that choice's as it
    // is (and the best stays the best). Results are taken in the trials' order either way: the bytes
    // do not depend on the threads.
    std::vector<TrialRun> batch;
    bool onlyRanked = true;  // every trial in the batch is on a ranked choice
    int deepestInBatch = 0;  // the lowest place they take
    for (; next < trials.size(); ++next) {
      TEncoding trial = trials[next];
      // The place taken; with fewer filter choices tried so far, the last of them stands in.
      int rank = RankTaken(trial);
      if (rank >= 0 && !choices.empty()) rank = std::min(rank, static_cast<int>(choices.size()) - 1);
      const bool isAboveIt = deepestInBatch < rank || (deepestInBatch == 0 && rank == 0);
      const bool waits = rank >= 0 && (!onlyRanked || choices.empty() || !isAboveIt);
      if (!batch.empty() && (threads == 1 || waits)) break;
      if (rank >= 0 && !choices.empty()) TakeFilterChoice(trial, choices[static_cast<std::size_t>(rank)].trial);
      const auto sameChoice = [&](const TEncoding& other) { return SameFilterChoice(other, trial); };
      FilteredData filtered;
      const auto known = std::find_if(choices.begin(), choices.end(),
                                      [&](const ChoiceResult& result) { return sameChoice(result.trial); });
      if (known != choices.end() && known->filtered != nullptr) {
        filtered = known->filtered;
      } else if (lastChoice && sameChoice(*lastChoice)) {
        filtered = lastFiltered;
      } else if (std::any_of(batch.begin(), batch.end(), [&](const TrialRun& run) { return sameChoice(run.trial); })) {
        break;  // filtered once, by the trial in the batch, and shared from the next batch on
      }
      onlyRanked = onlyRanked && rank >= 0 && !choices.empty();
      deepestInBatch = std::max(deepestInBatch, rank);
      batch.push_back({trial, std::move(filtered), {}, {}});
    }
    RunTrials(batch, threads, rows, pixelStep);
    for (TrialRun& run : batch) {
      if (run.error) std::rethrow_exception(run.error);
      const std::size_t size = run.deflated.size();
      auto choice = std::find_if(choices.begin(), choices.end(),
                                 [&](const ChoiceResult& result) { return SameFilterChoice(result.trial, run.trial); });
      if (choice == choices.end()) {
        choices.push_back({size, run.trial, run.filtered});
      } else if (size < choice->size) {
        choice->size = size;
      }
      // Stable: of equal sizes the one reached first stays ahead, as the kept stream does.
      std::stable_sort(choices.begin(), choices.end(),
                       [](const ChoiceResult& a, const ChoiceResult& b) { return a.size < b.size; });
      for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > static_cast<std::size_t>(deepestRank)) {
          choices[i].filtered.reset();
        } else if (choices[i].filtered == nullptr && SameFilterChoice(choices[i].trial, run.trial)) {
          choices[i].filtered = run.filtered;
        }
      }
      lastFiltered = run.filtered;
      lastChoice = run.trial;
      if (!hasBest || size < best.size()) {
        best = std::move(run.deflated);
        hasBest = true;
      }
    }
  }
  // Full chunks of the limit, then the rest; a stream ending on a full chunk has no empty last one.
  const std::uint32_t limit = owner.IdatChunkLimit;
  for (std::size_t start = 0; start < best.size(); start += limit) {
    const std::size_t length = std::min<std::size_t>(limit, best.size() - start);
    EmitIdatChunk(stream, best.data() + start, static_cast<std::uint32_t>(length));
  }
}
