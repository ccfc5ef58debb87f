// Trial encodings of the image data: filtering kept rows, deflating them by the chosen deflater,
// running the trials in batches, ranking what comes back and framing the smallest stream into IDAT
// chunks.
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
#include "png/codec/DeflateBlockCodes.h"
#include "png/codec/FilterHeuristics.h"
#include "png/codec/ParallelDeflate.h"
#include "png/codec/RowFilters.h"
#include "png/codec/StreamPricedFilters.h"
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

std::size_t FilteredByteCount(const TPackedRows& rows) {
  std::size_t total = 0;
  for (const TPackedRows::Run& run : rows.Runs()) total += std::size_t{run.rowCount} * (run.rowLength + 1u);
  return total;
}

std::vector<std::uint8_t> FilterImageData(const TPackedRows& rows, const TFilterChoice& choice,
                                          std::uint32_t pixelStep) {
  const TRowFilters filters = choice.filters;
  const bool isAdaptive = choice.isAdaptive;
  // The least sum keeps its own chooser, the one the streaming encoder shares.
  std::optional<TRowFilterChooser> chooser;
  if (isAdaptive && choice.heuristic != TFilterHeuristic::MinimumSum) chooser.emplace(choice.heuristic, FilteredByteCount(rows));
  std::vector<std::uint8_t> data;
  data.reserve(FilteredByteCount(rows));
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

std::optional<std::vector<std::uint8_t>> DeflateImageData(const std::vector<std::uint8_t>& data,
                                                          const TDeflateSettings& deflate, std::size_t outputLimit,
                                                          unsigned threads) {
  switch (deflate.Deflater) {
    case TDeflater::Zlib: return DeflateByZlib(data, deflate.Zlib, outputLimit);
    case TDeflater::Libdeflate: return DeflateByLibdeflate(data, deflate.LibdeflateLevel);
    case TDeflater::Zopfli:
      return DeflateByZopfli(data, deflate.ZopfliIterations, deflate.ZopfliSplitCandidates, threads,
                             deflate.ZopfliStopsEarly);
  }
  RaiseZlibError(Z_STREAM_ERROR);  // a deflater value outside the enumeration
}

namespace {

// Below this much row data the trials are quick enough that starting threads would cost more.
constexpr std::size_t kSideBySideRowBytes = 16384;

// Whether two choices give every row the same filter: a fixed choice has no heuristic.
bool FiltersAlike(const TFilterChoice& a, const TFilterChoice& b) {
  return a.filters == b.filters && a.isAdaptive == b.isAdaptive && (!a.isAdaptive || a.heuristic == b.heuristic);
}

using FilteredData = std::shared_ptr<const std::vector<std::uint8_t>>;

// A trial with its filter choice settled, the place in the ranking it took that from (none when it
// brings its own), the filtered data where it is already known, the bytes its stream may take, and
// what deflating gave (none: more than those) or raised. A refining trial also has the smallest
// stream so far, that of its choice, and gives its refined data where that deflated smaller.
struct TrialRun {
  TEncoding trial;
  std::optional<int> place;
  FilteredData filtered;
  std::size_t outputLimit = SIZE_MAX;
  std::optional<std::vector<std::uint8_t>> deflated;
  std::exception_ptr error;
  const std::vector<std::uint8_t>* bestStream = nullptr;
  FilteredData refined;
};

// A refining trial's rounds: each row's filter chosen again by the codes of the smallest stream so
// far, the result deflated by the trial's deflater, while that gives a smaller stream. Where none
// does, the trial gives no stream (as one past its limit) and no refined data.
void Refine(TrialRun& run, const TPackedRows& rows, std::uint32_t pixelStep, unsigned threads) {
  const std::vector<std::uint8_t>* smallest = run.bestStream;
  FilteredData data = run.filtered;
  for (int round = 0; round < run.trial.RefineRounds; ++round) {
    std::optional<std::vector<std::uint8_t>> again = RefilterByBlockCodes(rows, *data, ReadBlockCodes(*smallest), pixelStep);
    if (!again) break;
    std::optional<std::vector<std::uint8_t>> deflated = DeflateImageData(*again, run.trial.Deflate, smallest->size(), threads);
    if (!deflated || deflated->size() >= smallest->size()) break;
    run.deflated = std::move(deflated);
    smallest = &*run.deflated;
    data = std::make_shared<const std::vector<std::uint8_t>>(std::move(*again));
    run.refined = data;
  }
}

// Filters (where needed) and deflates each run's trial, up to `threads` at once; a trial that raises
// keeps the error for the caller to raise in the trials' order. A trial alone in its batch (Zopfli's
// on the best filters, at the end) gets the threads itself.
void RunTrials(std::vector<TrialRun>& batch, unsigned threads, const TPackedRows& rows, std::uint32_t pixelStep) {
  const unsigned threadsPerTrial = batch.size() == 1 ? threads : 1;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < batch.size(); i = next++) {
      TrialRun& run = batch[i];
      try {
        if (run.filtered == nullptr) {
          run.filtered =
              std::make_shared<const std::vector<std::uint8_t>>(FilterImageData(rows, run.trial.FilterChoice, pixelStep));
        }
        if (run.trial.RefineRounds > 0) {
          if (run.bestStream != nullptr) Refine(run, rows, pixelStep, threadsPerTrial);
        } else {
          run.deflated = DeflateImageData(*run.filtered, run.trial.Deflate, run.outputLimit, threadsPerTrial);
        }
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

// The filter choices tried so far, smallest stream first, and the smallest stream of all. Results
// are taken in the trials' order, so what is ranked does not depend on how many ran at once.
class TrialRanking {
 public:
  // The choices down to the deepest place any trial takes keep their filtered data: the strong
  // trials after a screening deflate those again, and filtering by a heuristic such as brute force
  // costs more than a quick deflater.
  explicit TrialRanking(const std::vector<TEncoding>& trials) {
    for (const TEncoding& trial : trials) keptPlaces_ = std::max(keptPlaces_, trial.TakesRankedFilters + 1);
    keptPlaces_ = std::max(keptPlaces_, 1);
  }

  // The bytes a trial's stream may take and still matter: those of the smallest stream so far, when
  // only the best's place is taken. A stream of more cannot be kept (of equal ones the first stays)
  // nor move the best's choice; below the best, the places need every choice's own size.
  std::size_t OutputLimit() const { return keptPlaces_ == 1 && best_ ? best_->size() : SIZE_MAX; }

  // The place whose choice the trial takes; with fewer choices ranked, the last of them stands in.
  // None when it brings its own choice or nothing is ranked yet.
  std::optional<int> PlaceFor(const TEncoding& trial) const {
    if (trial.TakesRankedFilters < 0 || choices_.empty()) return std::nullopt;
    return std::min(trial.TakesRankedFilters, static_cast<int>(choices_.size()) - 1);
  }
  const TFilterChoice& ChoiceAt(int place) const { return choices_[static_cast<std::size_t>(place)].choice; }

  // The filtered data of the choice where it is kept: by a ranked choice, or by the last trial.
  FilteredData FilteredBy(const TFilterChoice& choice) const {
    for (const Ranked& ranked : choices_) {
      if (ranked.filtered != nullptr && FiltersAlike(ranked.choice, choice)) return ranked.filtered;
    }
    if (last_ && FiltersAlike(last_->choice, choice)) return last_->filtered;
    return nullptr;
  }

  // Ranks a run's result; a run that raised raises here.
  void Take(TrialRun& run) {
    if (run.error) std::rethrow_exception(run.error);
    // A stream stopped at its limit ranks behind every whole one.
    const std::size_t size = run.deflated ? run.deflated->size() : SIZE_MAX;
    const TFilterChoice& choice = run.trial.FilterChoice;
    const auto known = std::find_if(choices_.begin(), choices_.end(),
                                    [&](const Ranked& ranked) { return FiltersAlike(ranked.choice, choice); });
    if (known == choices_.end()) {
      choices_.push_back({size, choice, run.filtered});
    } else if (size < known->size) {
      known->size = size;
    }
    // Stable: of equal sizes the one reached first stays ahead, as the kept stream does.
    std::stable_sort(choices_.begin(), choices_.end(), [](const Ranked& a, const Ranked& b) { return a.size < b.size; });
    for (std::size_t place = 0; place < choices_.size(); ++place) {
      Ranked& ranked = choices_[place];
      if (place >= static_cast<std::size_t>(keptPlaces_)) {
        ranked.filtered.reset();
      } else if (ranked.filtered == nullptr && FiltersAlike(ranked.choice, choice)) {
        ranked.filtered = run.filtered;
      }
    }
    // A refining trial's data stands for its choice from now on: the trials after deflate that.
    if (run.refined != nullptr) {
      for (Ranked& ranked : choices_) {
        if (ranked.filtered != nullptr && FiltersAlike(ranked.choice, choice)) ranked.filtered = run.refined;
      }
    }
    last_ = Ranked{size, choice, run.refined != nullptr ? run.refined : run.filtered};
    if (run.deflated && (!best_ || size < best_->size())) best_ = std::move(*run.deflated);
  }

  // The smallest stream so far, of the choice at place 0; none before any.
  const std::vector<std::uint8_t>* Best() const { return best_ ? &*best_ : nullptr; }

  std::vector<std::uint8_t> TakeBest() { return std::move(best_).value_or(std::vector<std::uint8_t>{}); }

 private:
  struct Ranked {
    std::size_t size = 0;
    TFilterChoice choice;
    FilteredData filtered;
  };
  std::vector<Ranked> choices_;
  int keptPlaces_ = 1;
  std::optional<Ranked> last_;
  std::optional<std::vector<std::uint8_t>> best_;
};

// Whether a trial taking `place` can run beside the batch rather than wait for its results: only
// beside trials on places above it, or the best beside the best. Such trials can only shrink their
// own choice's size, which leaves every place below it as it is (and the best stays the best).
bool RunsBeside(const std::vector<TrialRun>& batch, const TEncoding& trial, std::optional<int> place) {
  // A refining trial starts from every result before it, and its data may stand for its choice after it.
  if (trial.RefineRounds > 0 || std::any_of(batch.begin(), batch.end(), [](const TrialRun& run) { return run.trial.RefineRounds > 0; })) {
    return false;
  }
  if (trial.TakesRankedFilters < 0) return true;
  if (!place) return false;
  return std::all_of(batch.begin(), batch.end(), [&](const TrialRun& run) {
    return run.place && (*run.place < *place || (*run.place == 0 && *place == 0));
  });
}

// The trials from `next` on to run at once, `next` moved past them: with one thread the next trial
// alone; with more, also those after it that neither wait for a result in the batch nor filter as one
// in it does (that is filtered once, and shared from the next batch on).
std::vector<TrialRun> NextBatch(const std::vector<TEncoding>& trials, std::size_t& next, unsigned threads,
                                const TrialRanking& ranking) {
  std::vector<TrialRun> batch;
  for (; next < trials.size(); ++next) {
    TEncoding trial = trials[next];
    const std::optional<int> place = ranking.PlaceFor(trial);
    if (!batch.empty() && (threads == 1 || !RunsBeside(batch, trial, place))) break;
    if (place) trial.FilterChoice = ranking.ChoiceAt(*place);
    FilteredData filtered = ranking.FilteredBy(trial.FilterChoice);
    const auto filtersAlike = [&](const TrialRun& run) { return FiltersAlike(run.trial.FilterChoice, trial.FilterChoice); };
    if (filtered == nullptr && std::any_of(batch.begin(), batch.end(), filtersAlike)) break;
    // A refining trial refines the best's stream: only that of the choice at place 0.
    const std::vector<std::uint8_t>* bestStream = place == 0 ? ranking.Best() : nullptr;
    batch.push_back({trial, place, std::move(filtered), ranking.OutputLimit(), {}, {}, bestStream, {}});
  }
  return batch;
}

}  // namespace

void WriteImageDataTrials(const TPNGObject& owner, TChunkRunWriter& output, const TPackedRows& rows,
                          std::uint32_t pixelStep) {
  std::vector<TEncoding> trials = owner.EncodingTrials;
  const std::size_t filteredBytes = FilteredByteCount(rows);
  std::erase_if(trials, [&](const TEncoding& trial) {
    return trial.MaxFilteredBytes != 0 && filteredBytes > trial.MaxFilteredBytes;
  });
  if (trials.empty()) trials.push_back(owner.CurrentEncoding());
  const unsigned threads = rows.ByteCount() >= kSideBySideRowBytes ? DeflateThreadCount(owner.DeflateThreads) : 1;
  TrialRanking ranking(trials);
  for (std::size_t next = 0; next < trials.size();) {
    std::vector<TrialRun> batch = NextBatch(trials, next, threads, ranking);
    RunTrials(batch, threads, rows, pixelStep);
    for (TrialRun& run : batch) ranking.Take(run);
  }
  const std::vector<std::uint8_t> best = ranking.TakeBest();
  output.Append(best.data(), best.size());
  output.Finish();
}
