// Output bytes and encoding time per file of each single encoding and each optimisation level,
// over a folder of PNG files read once and blackened in memory: which deflater gives the best size
// for the time, and what each level costs.
// With "reduce", each setting also encodes the image reduced (ReduceImage on a copy, as the
// command line's --reduce does) and keeps the smaller file.
// ONLY, a regular expression, keeps the settings it finds in their names; PER_FILE names a file that
// gets each setting's bytes and CPU time per file, for studies of what a ranking loses where.
//   encoding_trials_bench FOLDER [exact] [reduce]
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "png/PngImage.h"
#include "png/Reductions.h"
#include "tool/TransparentPixels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Processor time of this thread: steady on a machine others share.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

struct Setting {
  std::string name;
  int level = 0;           // the optimisation level; 0: the single encoding below
  TEncoding single;
  std::vector<TEncoding> trials;  // with level 0: trials of their own, e.g. a screening
};

TEncoding Single(TDeflater deflater, int level, bool isAdaptive, TRowFilters filters = {rfPaeth},
                 TFilterHeuristic heuristic = TFilterHeuristic::MinimumSum) {
  TEncoding encoding;
  encoding.Heuristic = heuristic;
  encoding.Deflater = deflater;
  encoding.Level = static_cast<std::uint8_t>(level);
  encoding.IsAdaptive = isAdaptive;
  encoding.Filters = isAdaptive ? TRowFilters{rfNone, rfSub, rfUp, rfAverage, rfPaeth} : filters;
  return encoding;
}

void Apply(const Setting& setting, TPNGObject& image) {
  const TEncoding& e = setting.single;
  image.RowFilters = e.Filters;
  image.AdaptiveFilter = e.IsAdaptive;
  image.Deflater = e.Deflater;
  if (e.Deflater == TDeflater::Zlib) image.DeflateLevel = e.Level;
  if (e.Deflater == TDeflater::Libdeflate) image.LibdeflateLevel = e.Level;
  if (e.Deflater == TDeflater::Zopfli) image.ZopfliIterations = e.Level;
  image.EncodingTrials =
      setting.level > 0 ? OptimizationTrials(setting.level, std::nullopt, std::nullopt) : setting.trials;
  // The image's own settings have no heuristic: another one encodes as a trial of its own.
  if (setting.level == 0 && setting.trials.empty() && e.IsAdaptive && e.Heuristic != TFilterHeuristic::MinimumSum) {
    image.EncodingTrials = {e};
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: encoding_trials_bench FOLDER [exact] [reduce]\n");
    return 2;
  }
  bool isExact = false;
  bool reduces = false;
  for (int i = 2; i < argc; ++i) {
    isExact = isExact || std::string(argv[i]) == "exact";
    reduces = reduces || std::string(argv[i]) == "reduce";
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".png") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());

  std::vector<Setting> settings = {
      {"paeth, zlib 9 (the one-argument form's 5|9)", 0, Single(TDeflater::Zlib, 9, false), {}},
      {"adaptive, zlib 9", 0, Single(TDeflater::Zlib, 9, true), {}},
      {"adaptive, libdeflate 6", 0, Single(TDeflater::Libdeflate, 6, true), {}},
      {"adaptive, libdeflate 9", 0, Single(TDeflater::Libdeflate, 9, true), {}},
      {"adaptive, libdeflate 12", 0, Single(TDeflater::Libdeflate, 12, true), {}},
      {"adaptive, Zopfli 1 iteration", 0, Single(TDeflater::Zopfli, 1, true), {}},
      {"adaptive, Zopfli 5 iterations", 0, Single(TDeflater::Zopfli, 5, true), {}},
      {"adaptive, Zopfli 15 iterations", 0, Single(TDeflater::Zopfli, 15, true), {}},
  };
  // Each heuristic alone, by libdeflate 12.
  const struct {
    const char* name;
    TFilterHeuristic heuristic;
  } kHeuristics[] = {{"entropy", TFilterHeuristic::Entropy},
                     {"bigrams", TFilterHeuristic::Bigrams},
                     {"brute", TFilterHeuristic::Brute}};
  for (const auto& h : kHeuristics) {
    settings.push_back({std::string("adaptive by ") + h.name + ", libdeflate 12", 0,
                        Single(TDeflater::Libdeflate, 12, true, {}, h.heuristic), {}});
  }
  // Screening: the filter choices by a quick deflater, then a strong one on the smallest. With
  // heuristics, the three other adaptive choices are screened too.
  auto screened = [](TDeflater quick, int quickLevel, TDeflater strong, int strongLevel, bool withHeuristics) {
    std::vector<TEncoding> trials;
    for (TRowFilter filter : {rfNone, rfSub, rfUp, rfAverage, rfPaeth}) {
      trials.push_back(Single(quick, quickLevel, false, TRowFilters{filter}));
    }
    trials.push_back(Single(quick, quickLevel, true));
    if (withHeuristics) {
      for (TFilterHeuristic heuristic :
           {TFilterHeuristic::Entropy, TFilterHeuristic::Bigrams, TFilterHeuristic::Brute}) {
        trials.push_back(Single(quick, quickLevel, true, {}, heuristic));
      }
    }
    TEncoding refine = Single(strong, strongLevel, false);
    refine.TakesBestFilters = true;
    trials.push_back(refine);
    return trials;
  };
  settings.push_back({"adaptive, libdeflate 10", 0, Single(TDeflater::Libdeflate, 10, true), {}});
  settings.push_back({"adaptive, libdeflate 11", 0, Single(TDeflater::Libdeflate, 11, true), {}});
  for (bool withHeuristics : {false, true}) {
    const std::string of = withHeuristics ? "9 choices" : "6 choices";
    settings.push_back({"screen " + of + " libdeflate 1, then libdeflate 12", 0, {},
                        screened(TDeflater::Libdeflate, 1, TDeflater::Libdeflate, 12, withHeuristics)});
    settings.push_back({"screen " + of + " libdeflate 6, then libdeflate 12", 0, {},
                        screened(TDeflater::Libdeflate, 6, TDeflater::Libdeflate, 12, withHeuristics)});
    settings.push_back({"screen " + of + " libdeflate 12, then Zopfli 15", 0, {},
                        screened(TDeflater::Libdeflate, 12, TDeflater::Zopfli, 15, withHeuristics)});
    settings.push_back({"screen " + of + " libdeflate 12, then Zopfli 5", 0, {},
                        screened(TDeflater::Libdeflate, 12, TDeflater::Zopfli, 5, withHeuristics)});
  }
  // Nine choices screened, libdeflate 12 on the best and on the runner-up, then Zopfli on the best.
  auto runnerUp = [&](int zopfliIterations) {
    std::vector<TEncoding> trials = screened(TDeflater::Libdeflate, 1, TDeflater::Libdeflate, 12, true);
    TEncoding second = Single(TDeflater::Libdeflate, 12, false);
    second.TakesSecondBestFilters = true;
    trials.push_back(second);
    if (zopfliIterations > 0) {
      TEncoding zopfli = Single(TDeflater::Zopfli, zopfliIterations, false);
      zopfli.TakesBestFilters = true;
      trials.push_back(zopfli);
    }
    return trials;
  };
  settings.push_back({"screen 9 choices libdeflate 1, 12 on the best two", 0, {}, runnerUp(0)});
  for (int iterations : {1, 3, 15}) {
    settings.push_back({"screen 9, 12 on the best two, Zopfli " + std::to_string(iterations), 0, {},
                        runnerUp(iterations)});
  }
  // Level 2's trials with one heuristic left out, or screened at another libdeflate level: what each
  // part of the default level earns for its time.
  auto levelTwo = [](int screeningLevel, std::vector<TFilterHeuristic> heuristics,
                     std::vector<TRowFilter> fixedFilters = {rfNone, rfSub, rfUp, rfAverage, rfPaeth},
                     int strongLevel = 12) {
    std::vector<TEncoding> trials;
    for (TRowFilter filter : fixedFilters) {
      trials.push_back(Single(TDeflater::Libdeflate, screeningLevel, false, TRowFilters{filter}));
    }
    trials.push_back(Single(TDeflater::Libdeflate, screeningLevel, true));
    for (TFilterHeuristic heuristic : heuristics) {
      trials.push_back(Single(TDeflater::Libdeflate, screeningLevel, true, {}, heuristic));
    }
    TEncoding refine = Single(TDeflater::Libdeflate, strongLevel, false);
    refine.TakesRankedFilters = 0;
    trials.push_back(refine);
    return trials;
  };
  const TFilterHeuristic kEntropy = TFilterHeuristic::Entropy;
  const TFilterHeuristic kBigrams = TFilterHeuristic::Bigrams;
  const TFilterHeuristic kBrute = TFilterHeuristic::Brute;
  settings.push_back({"level 2 without entropy", 0, {}, levelTwo(6, {kBigrams, kBrute})});
  settings.push_back({"level 2 without bigrams", 0, {}, levelTwo(6, {kEntropy, kBrute})});
  settings.push_back({"level 2 without brute", 0, {}, levelTwo(6, {kEntropy, kBigrams})});
  settings.push_back({"level 2 with brute alone", 0, {}, levelTwo(6, {kBrute})});
  settings.push_back({"level 2 with brute alone, screened by libdeflate 5", 0, {}, levelTwo(5, {kBrute})});
  settings.push_back({"level 2 with brute alone, screened by libdeflate 4", 0, {}, levelTwo(4, {kBrute})});
  settings.push_back({"level 2 without bigrams, screened by libdeflate 5", 0, {}, levelTwo(5, {kEntropy, kBrute})});
  for (int screeningLevel : {3, 4, 5}) {
    settings.push_back({"level 2 without bigrams, screened by libdeflate " + std::to_string(screeningLevel), 0, {},
                        levelTwo(screeningLevel, {kEntropy, kBrute})});
  }
  settings.push_back({"level 2 without bigrams, None or Average", 0, {},
                      levelTwo(6, {kEntropy, kBrute}, {rfSub, rfUp, rfPaeth})});
  settings.push_back({"level 2 without bigrams, None, Average or Up", 0, {},
                      levelTwo(6, {kEntropy, kBrute}, {rfSub, rfPaeth})});
  for (int strongLevel : {10, 11}) {
    settings.push_back({"level 2 without bigrams, libdeflate " + std::to_string(strongLevel) + " on the best", 0, {},
                        levelTwo(6, {kEntropy, kBrute}, {rfNone, rfSub, rfUp, rfAverage, rfPaeth}, strongLevel)});
  }
  for (int screeningLevel : {3, 4, 5, 7, 8}) {
    settings.push_back({"level 2 screened by libdeflate " + std::to_string(screeningLevel), 0, {},
                        levelTwo(screeningLevel, {kEntropy, kBigrams, kBrute})});
  }
  // The ceiling of a level's filter choices: each of the nine by the strong deflater (or the middle
  // one), the smallest kept per file, so that a perfect ranking costs one deflate.
  auto everyChoiceAt = [](int libdeflateLevel) {
    std::vector<TEncoding> trials;
    for (TRowFilter filter : {rfNone, rfSub, rfUp, rfAverage, rfPaeth}) {
      trials.push_back(Single(TDeflater::Libdeflate, libdeflateLevel, false, TRowFilters{filter}));
    }
    for (TFilterHeuristic heuristic :
         {TFilterHeuristic::MinimumSum, TFilterHeuristic::Entropy, TFilterHeuristic::Bigrams, TFilterHeuristic::Brute}) {
      trials.push_back(Single(TDeflater::Libdeflate, libdeflateLevel, true, {}, heuristic));
    }
    return trials;
  };
  // Each choice alone at the screening levels and the strong one, for PER_FILE's studies of ranking.
  const char* const kFilterNames[] = {"none", "sub", "up", "average", "paeth"};
  const char* const kHeuristicNames[] = {"least sum", "entropy", "bigrams", "brute"};
  for (int libdeflateLevel : {1, 6, 12}) {
    for (TRowFilter filter : {rfNone, rfSub, rfUp, rfAverage, rfPaeth}) {
      settings.push_back({std::string("choice ") + kFilterNames[filter] + ", libdeflate " + std::to_string(libdeflateLevel), 0,
                          Single(TDeflater::Libdeflate, libdeflateLevel, false, TRowFilters{filter}), {}});
    }
    for (int heuristic = 0; heuristic < 4; ++heuristic) {
      settings.push_back({std::string("choice ") + kHeuristicNames[heuristic] + ", libdeflate " + std::to_string(libdeflateLevel), 0,
                          Single(TDeflater::Libdeflate, libdeflateLevel, true, {}, static_cast<TFilterHeuristic>(heuristic)), {}});
    }
  }
  settings.push_back({"ceiling: 9 choices each by libdeflate 12", 0, {}, everyChoiceAt(12)});
  settings.push_back({"ceiling: 9 choices each by libdeflate 6", 0, {}, everyChoiceAt(6)});
  // The default level's trials (None, Sub and Paeth, adaptive by the least sum, entropy and brute
  // force by libdeflate 1, libdeflate 6 on the best two) with their strong end changed: what each
  // step costs and earns. Zopfli's trials cut blocks as level 3's, where the filtered data is at
  // most the bytes named ("any": always), after libdeflate 12 or alone.
  auto defaultLevel = [](std::vector<TEncoding> strongEnd, bool screensRunnerUp = true, int middleLevel = 6,
                         std::vector<TRowFilter> fixedFilters = {rfNone, rfSub, rfPaeth}) {
    std::vector<TEncoding> trials;
    for (TRowFilter filter : fixedFilters) trials.push_back(Single(TDeflater::Libdeflate, 1, false, TRowFilters{filter}));
    for (TFilterHeuristic heuristic : {TFilterHeuristic::MinimumSum, TFilterHeuristic::Entropy, TFilterHeuristic::Brute}) {
      trials.push_back(Single(TDeflater::Libdeflate, 1, true, {}, heuristic));
    }
    for (int place = 0; place < (screensRunnerUp ? 2 : 1); ++place) {
      TEncoding screen = Single(TDeflater::Libdeflate, middleLevel, false);
      screen.TakesRankedFilters = place;
      trials.push_back(screen);
    }
    for (TEncoding& trial : strongEnd) trials.push_back(trial);
    return trials;
  };
  auto onBest = [](TDeflater deflater, int level, std::uint32_t maxBytes = 0, bool stopsEarly = false) {
    TEncoding trial = Single(deflater, level, false);
    trial.TakesRankedFilters = 0;
    trial.MaxFilteredBytes = maxBytes;
    if (deflater == TDeflater::Zopfli) {
      trial.Deflate.ZopfliSplitCandidates = 32;
      trial.Deflate.ZopfliStopsEarly = stopsEarly;
    }
    return trial;
  };
  settings.push_back({"default: screening alone", 0, {}, defaultLevel({})});
  settings.push_back({"default: libdeflate 1 screening alone", 0, {}, defaultLevel({}, false)});
  for (int strong : {10, 11, 12}) {
    settings.push_back({"default: libdeflate " + std::to_string(strong) + " on the best", 0, {},
                        defaultLevel({onBest(TDeflater::Libdeflate, strong)})});
  }
  for (int middleLevel : {3, 4, 5}) {
    settings.push_back({"default: the best two by libdeflate " + std::to_string(middleLevel), 0, {},
                        defaultLevel({onBest(TDeflater::Libdeflate, 12)}, true, middleLevel)});
  }
  settings.push_back({"default: None and Sub", 0, {},
                      defaultLevel({onBest(TDeflater::Libdeflate, 12)}, true, 6, {rfNone, rfSub})});
  settings.push_back({"default: None alone", 0, {},
                      defaultLevel({onBest(TDeflater::Libdeflate, 12)}, true, 6, {rfNone})});
  for (int middleLevel : {4, 5}) {
    settings.push_back({"default: None and Sub, the best two by libdeflate " + std::to_string(middleLevel), 0, {},
                        defaultLevel({onBest(TDeflater::Libdeflate, 12)}, true, middleLevel, {rfNone, rfSub})});
  }
  for (int iterations : {1, 2, 3}) {
    for (std::uint32_t maxBytes : {2048u, 4096u, 8192u, 16384u, 0u}) {
      const std::string upTo = maxBytes == 0 ? "any" : std::to_string(maxBytes);
      settings.push_back({"default: 12, Zopfli " + std::to_string(iterations) + " to " + upTo, 0, {},
                          defaultLevel({onBest(TDeflater::Libdeflate, 12), onBest(TDeflater::Zopfli, iterations, maxBytes)})});
      settings.push_back({"default: 12, Zopfli " + std::to_string(iterations) + " early to " + upTo, 0, {},
                          defaultLevel({onBest(TDeflater::Libdeflate, 12), onBest(TDeflater::Zopfli, iterations, maxBytes, true)})});
    }
    settings.push_back({"default: Zopfli " + std::to_string(iterations) + " alone", 0, {},
                        defaultLevel({onBest(TDeflater::Zopfli, iterations)})});
    settings.push_back({"default: Zopfli " + std::to_string(iterations) + " alone, stops early", 0, {},
                        defaultLevel({onBest(TDeflater::Zopfli, iterations, 0, true)})});
  }
  for (int level = 1; level <= kMaxOptimizationLevel; ++level) {
    settings.push_back({"-O" + std::to_string(level) + " (paeth, zlib 9 at -O0)", level, Single(TDeflater::Zlib, 9, false), {}});
  }
  // ONLY, a regular expression, keeps the settings it finds in their names.
  if (const char* only = std::getenv("ONLY")) {
    const std::regex pattern(only);
    std::erase_if(settings, [&](const Setting& setting) { return !std::regex_search(setting.name, pattern); });
  }

  // Every file read and blackened once; the settings encode copies.
  std::vector<std::unique_ptr<TPNGObject>> images;
  std::vector<std::string> names;
  std::size_t bytesIn = 0;
  for (const auto& path : paths) {
    std::ifstream file(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto image = std::make_unique<TPNGObject>();
    image->ExactSamples = isExact;
    try {
      TMemoryStream in(bytes);
      image->ReadPng(in);
      if (BlackenTransparentPixels(*image) != TPassOutcome::Done) continue;
    } catch (const Exception&) {
      continue;
    }
    bytesIn += bytes.size();
    images.push_back(std::move(image));
    names.push_back(path.filename().string());
  }
  std::printf("%zu files with alpha, %zu bytes in, %s mode%s\n", images.size(), bytesIn, isExact ? "exact" : "default",
              reduces ? ", reduced where smaller" : "");
  std::printf("%-46s %12s %8s %14s\n", "encoding", "bytes out", "out/in", "CPU ms/file");
  // PER_FILE, a file name: each setting's bytes per file go there, a line "setting<TAB>file<TAB>bytes<TAB>CPU us<TAB>pixels".
  std::FILE* perFile = std::getenv("PER_FILE") ? std::fopen(std::getenv("PER_FILE"), "w") : nullptr;
  for (const Setting& setting : settings) {
    std::size_t bytesOut = 0;
    double cpu = 0;
    for (std::size_t index = 0; index < images.size(); ++index) {
      const auto& source = images[index];
      TPNGObject image;
      image.CopyPng(*source);
      Apply(setting, image);
      TMemoryStream out;
      const double start = CpuSeconds();
      image.WritePng(out);
      std::size_t bytes = out.Bytes().size();
      if (reduces) {
        TPNGObject reduced;
        reduced.CopyPng(*source);
        if (ReduceImage(reduced).Changed()) {
          Apply(setting, reduced);
          TMemoryStream reducedOut;
          reduced.WritePng(reducedOut);
          bytes = std::min(bytes, reducedOut.Bytes().size());
        }
      }
      const double fileCpu = CpuSeconds() - start;
      cpu += fileCpu;
      bytesOut += bytes;
      if (perFile) {
        std::fprintf(perFile, "%s\t%s\t%zu\t%.1f\t%zu\n", setting.name.c_str(), names[index].c_str(), bytes, 1e6 * fileCpu,
                     static_cast<std::size_t>(source->Width()) * source->Height());
      }
    }
    std::printf("%-46s %12zu %8.3f %14.2f\n", setting.name.c_str(), bytesOut,
                static_cast<double>(bytesOut) / static_cast<double>(bytesIn), 1000 * cpu / images.size());
    std::fflush(stdout);
  }
  if (perFile) std::fclose(perFile);
  return 0;
}
