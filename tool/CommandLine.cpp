// The conventional command line: options and PATHs, many files in one run, a report per file.
#include "tool/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "png/MetadataChunks.h"
#include "png/OptimizationLevels.h"
#include "tool/BatchFiles.h"
#include "tool/BatchReport.h"
#include "tool/BatchRun.h"
#include "tool/Interrupts.h"

namespace {

constexpr int kUsageErrorStatus = 2;
// Measured on 2,000 oxygen icons: level 2 is 0.3 % smaller than oxipng -o2 -a in about its time in one
// process; level 3 gains 0.3 % more for 40 % more time, and level 4 takes seven times as long.
constexpr int kDefaultOptimizeLevel = 2;

// %s is the default of --memory.
constexpr const char* kHelpText =
    "Usage: pngblack [OPTIONS] PATH...\n"
    "Blackens fully transparent pixels of PNG files, in place. PATH: file, folder, -\n"
    "  -f, --filter NAME    none sub up average paeth adaptive 1-5 (default: tried)\n"
    "  -l, --level N        zlib level 0-9 (default: tried; -O0: 9, filter paeth)\n"
    "  -o, -O, --optimize N 0-4, -o max: try more encodings, keep the smallest (2)\n"
    "    1: 6 filter choices; 2: 6, libdeflate 12; 3: 9, Zopfli if small; 4: Zopfli\n"
    "    oxygen icons, out/in, ms: 1 .989 6; 2 .932 14; 3 .929 19; 4 .913 86 (man)\n"
    "      --no-exact       write what the one-argument form writes (default --exact)\n"
    "      --reduce         smaller colour types, palettes too; -O1 up: all others\n"
    "      --reframe        animations: also try frames storing only what changed\n"
    "      --strip [WHAT]   drop metadata (safe), all that can go, or types: tEXt,...\n"
    "      --force          write files not blackened and not made smaller, too\n"
    "  -j, --jobs N         files at once (default 0: one per core)\n"
    "  -t, --threads N      threads per image (default 1; -O1 up: idle cores)\n"
    "  -m, --memory SIZE    for the images at once, e.g. 512M (default %s)\n"
    "  -r, --recursive      walk folders for *.png files; links are not followed\n"
    "      --out FILE       one input: write there (--output);  --stdout  to stdout\n"
    "  -d, --dir DIR        write under DIR, keeping paths below the folders named\n"
    "  -n, --dry-run        read and blacken in memory, report, write nothing\n"
    "  -p, --preserve       keep the input's time stamp;  --no-verify  no read-back\n"
    "  -q, --quiet          only errors;  --json  one JSON object per file, not lines\n"
    "      --[no-]progress  a progress line on standard error (default: terminal)\n"
    "  -h, --help, -V, --version; exit status 0 ok, 1 a file failed, 2 usage error\n"
    "The one-argument form 'in.png|5|9|out.png|' works as ever: man pngblack.\n";

struct TCommandLine {
  std::vector<std::string> paths;
  std::string filter = "paeth";
  int level = 9;
  bool exact = true;
  unsigned jobs = 0;  // 0: one per core
  unsigned threads = 1;
  bool recursive = false;
  std::string output;
  std::string dir;
  bool toStandardOutput = false;
  bool dryRun = false;
  bool preserve = false;
  bool quiet = false;
  int optimize = kDefaultOptimizeLevel;
  bool reduce = false;
  bool reframe = false;
  std::string strip;  // "safe", "all" or a list of chunk types; empty: nothing stripped
  bool force = false;
  bool json = false;
  bool progress = false;
  bool progressChosen = false;
  bool verify = true;
  std::string memory;
};

// The images in flight may take half of the machine's memory together, in whole GiB.
std::uint64_t DefaultMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageBytes = sysconf(_SC_PAGESIZE);
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  if (pages <= 0 || pageBytes <= 0) return 4 * kGiB;
  const std::uint64_t half = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes) / 2;
  return std::max(kGiB, half / kGiB * kGiB);
}

// "512M", "8G", "1048576": a size in bytes with an optional K, M, G or T (powers of 1024); 0 when it
// is not one, or too large.
std::uint64_t SizeBytes(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 15 || text.size() - digits > 1) return 0;
  std::uint64_t value = std::stoull(text.substr(0, digits));
  if (digits < text.size()) {
    const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text[digits])));
    const char* const kUnits = "KMGT";
    const char* found = std::strchr(kUnits, unit);
    if (unit == '\0' || found == nullptr) return 0;
    const int shift = 10 * static_cast<int>(found - kUnits + 1);
    if (value > (~std::uint64_t{0} >> shift)) return 0;
    value <<= shift;
  }
  return value;
}

// "none" to "paeth" or 1 to 5 as the filter number 1 to 5; 0 for anything else.
int FilterNumber(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const char* const kNames[] = {"none", "sub", "up", "average", "paeth"};
  for (int i = 0; i < 5; ++i) {
    if (name == kNames[i] || name == std::to_string(i + 1)) return i + 1;
  }
  return 0;
}

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "pngblack: %s\nRun 'pngblack --help' for the options.\n", PrintableText(reason).c_str());
  return kUsageErrorStatus;
}

std::vector<unsigned char> ReadStandardInput() {
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

// The progress line on standard error: drawn after each report, wiped before the next one.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown, std::size_t total) : shown_(shown), total_(total) {}
  void Wipe() {
    if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  // "pngblack: 3/10 files, 12,345 bytes saved, 0:04 left": the time left as the files so far took.
  void Draw(std::size_t done, const TRunTotals& totals) {
    if (!shown_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const auto left = static_cast<long long>(elapsed / static_cast<double>(done) * static_cast<double>(total_ - done) + 0.5);
    std::fprintf(stderr, "\r\033[Kpngblack: %zu/%zu files, %s bytes saved, %lld:%02lld left", done, total_,
                 GroupedNumber(totals.bytesIn - totals.bytesOut).c_str(), left / 60, left % 60);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  bool shown_;
  std::size_t total_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "0" to "4" and "max" as a level; optipng's higher levels, up to 7, also mean the highest. -1 for
// anything else.
int OptimizationLevelOf(const std::string& value) {
  if (value == "max") return kMaxOptimizationLevel;
  if (value.size() != 1 || value[0] < '0' || value[0] > '7') return -1;
  return std::min(value[0] - '0', kMaxOptimizationLevel);
}

// A value of --strip: "safe", "all", or chunk types separated by commas.
bool IsStripValue(const std::string& value) {
  if (value == "safe" || value == "all") return true;
  std::size_t letters = 0;
  for (const char c : value) {
    if (c == ',') {
      if (letters != 4) return false;
      letters = 0;
    } else if (std::isalpha(static_cast<unsigned char>(c)) && ++letters <= 4) {
      continue;
    } else {
      return false;
    }
  }
  return letters == 4;
}

// The arguments with every --strip given its value as --strip=VALUE: the value that follows it
// when it is one (and names no file), "safe" otherwise, so that `--strip a.png` strips a.png's
// metadata as it always has, and `--strip all a.png` reads as oxipng users type it.
std::vector<std::string> StripArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") {
      arguments.insert(arguments.end(), argv + i, argv + argc);
      break;
    }
    if (argument != "--strip") {
      arguments.push_back(argument);
      continue;
    }
    struct stat info {};
    const bool takesNext = i + 1 < argc && IsStripValue(argv[i + 1]) && lstat(argv[i + 1], &info) != 0;
    arguments.push_back("--strip=" + (takesNext ? std::string(argv[++i]) : std::string("safe")));
  }
  return arguments;
}

// Sets what the job strips from the value of --strip; false with the reason for a value that is none.
bool ApplyStripChoice(const std::string& value, TJobSettings& job, std::string& reason) {
  if (value.empty()) return true;
  if (value == "safe") {
    job.stripMetadata = true;
    return true;
  }
  if (value == "all") {
    job.stripDroppable = true;
    return true;
  }
  if (!IsStripValue(value)) {
    reason = "--strip: " + value + " is not safe, all, or chunk types such as tEXt,zTXt";
    return false;
  }
  for (std::size_t start = 0; start < value.size(); start += 5) {
    const std::string type = value.substr(start, 4);
    if (!IsDroppableChunkType(type)) {
      reason = "--strip: " + type + " cannot go without changing the image (critical chunks, tRNS, the animation's)";
      return false;
    }
    job.stripTypes.push_back(type);
  }
  return true;
}

// Edits that turn one text into the other (Levenshtein distance).
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean --recursive?)" for the first argument that is no option but close to one; empty
// when none is.
std::string Suggestion(const CLI::App& app, int argc, const char* const* argv) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  names.push_back("--help");
  names.push_back("--version");
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--") break;
    if (argument.rfind("--", 0) != 0) continue;
    argument = argument.substr(0, argument.find('='));
    if (std::find(names.begin(), names.end(), argument) != names.end()) continue;
    std::string best;
    std::size_t bestDistance = 3;  // further than two edits is no typing slip
    for (const std::string& name : names) {
      const std::size_t distance = EditDistance(argument, name);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = name;
      }
    }
    if (!best.empty()) return " (did you mean " + best + "?)";
  }
  return "";
}

// Writes the image for a file whose report says it is written; a write that fails (a full disk, a
// closed pipe) fails the file instead.
void WriteImageToStandardOutput(const std::vector<unsigned char>& image, TFileReport& report) {
  errno = 0;
  const bool isWritten = std::fwrite(image.data(), 1, image.size(), stdout) == image.size() && std::fflush(stdout) == 0;
  if (isWritten) return;
  const int error = errno != 0 ? errno : EIO;
  std::clearerr(stdout);
  report.status = TFileStatus::Failed;
  report.errorClass = "EWriteError";
  report.errorMessage = std::string("Cannot write to standard output. ") + std::strerror(error);
  report.outputPath.clear();
}

}  // namespace

bool UsesOneArgumentForm(int argc, const char* const* argv) {
  if (argc <= 1) return true;
  bool hasBar = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // A name the shell expanded from a folder can hold "|": a file or folder that exists is always a
    // PATH, so no file name can switch a run to the other form. "--" ends the options as usual.
    struct stat info {};
    if (argument == "--" || (!argument.empty() && lstat(argument.c_str(), &info) == 0)) return false;
    hasBar = hasBar || argument.find('|') != std::string::npos;
  }
  return hasBar;
}

int RunCommandLine(int argc, const char* const* argv) {
  const auto start = std::chrono::steady_clock::now();
  TCommandLine line;
  CLI::App app("pngblack", "pngblack");
  app.set_version_flag("-V,--version", "pngblack " PNGBLACK_VERSION);
  CLI::Option* filter = app.add_option("-f,--filter", line.filter);
  CLI::Option* level = app.add_option("-l,--level", line.level)->check(CLI::Range(0, 9));
  app.add_option("-O,--optimize", line.optimize)->check(CLI::Range(0, kMaxOptimizationLevel));
  app.add_flag("--exact,!--no-exact", line.exact);
  CLI::Option* reduce = app.add_flag("--reduce,!--no-reduce", line.reduce);
  app.add_flag("--reframe", line.reframe);
  // Always with its value here (see StripArguments): "safe" when none was given.
  app.add_option("--strip", line.strip);
  app.add_flag("--force", line.force);
  app.add_option("-j,--jobs", line.jobs)->check(CLI::Range(0u, 1024u));
  CLI::Option* threads = app.add_option("-t,--threads", line.threads)->check(CLI::Range(0u, 1024u));
  app.add_flag("-r,--recursive", line.recursive);
  CLI::Option* output = app.add_option("--out,--output", line.output);
  // -o is the optimisation level, as optipng and oxipng take it; a value that is no level names the
  // output file, as it did before --out.
  std::string levelOrOutput;
  CLI::Option* lowerO = app.add_option("-o", levelOrOutput);
  CLI::Option* dir = app.add_option("-d,--dir", line.dir);
  CLI::Option* toStandardOutput = app.add_flag("--stdout", line.toStandardOutput);
  output->excludes(dir)->excludes(toStandardOutput);
  dir->excludes(toStandardOutput);
  app.add_flag("-n,--dry-run", line.dryRun);
  app.add_flag("-p,--preserve", line.preserve);
  app.add_option("-m,--memory", line.memory);
  app.add_flag("--verify,!--no-verify", line.verify);
  app.add_flag("-q,--quiet", line.quiet);
  app.add_flag("--json", line.json);
  CLI::Option* progress = app.add_flag("--progress,!--no-progress", line.progress);
  app.add_option("PATH", line.paths);
  std::vector<std::string> arguments = StripArguments(argc, argv);
  std::vector<const char*> argumentTexts;
  for (const std::string& argument : arguments) argumentTexts.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argumentTexts.size()), argumentTexts.data());
  } catch (const CLI::CallForHelp&) {
    const std::string memory = std::to_string(DefaultMemoryBytes() >> 30) + "G";
    std::printf(kHelpText, memory.c_str());
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    return 0;
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what() + Suggestion(app, argc, argv));
  }
  line.progressChosen = progress->count() > 0;
  if (lowerO->count() > 0) {
    const int level = OptimizationLevelOf(levelOrOutput);
    if (level >= 0) {
      line.optimize = level;
    } else if (output->count() > 0) {
      return UsageError("-o " + levelOrOutput + " is no level (0-4 or max), and --out names the output already");
    } else {
      line.output = levelOrOutput;
      if (line.output.empty()) return UsageError("--output needs a name, not an empty one");
      if (line.toStandardOutput) return UsageError("--output excludes --stdout");
      if (!line.dir.empty()) return UsageError("--output excludes --dir");
    }
  }

  const bool isAdaptive = line.filter == "adaptive";
  const int filterNumber = isAdaptive ? 5 : FilterNumber(line.filter);
  if (filterNumber == 0) {
    return UsageError("--filter: " + line.filter + " is not a filter (none, sub, up, average, paeth or 1-5)");
  }
  if (line.paths.empty()) return UsageError("no PATH given");
  const std::uint64_t memoryBytes = line.memory.empty() ? DefaultMemoryBytes() : SizeBytes(line.memory);
  if (memoryBytes == 0) return UsageError("--memory: " + line.memory + " is not a size (such as 512M or 8G)");
  std::vector<TBatchFile> files;
  std::string reason;
  if (!ListBatchFiles(line.paths, line.recursive, files, reason)) return UsageError(reason);
  const bool hasStandardInput =
      std::any_of(files.begin(), files.end(), [](const TBatchFile& file) { return file.path == "-"; });
  if (hasStandardInput && files.size() > 1) return UsageError("- (standard input) must be the only PATH");
  if (hasStandardInput && !line.dir.empty()) return UsageError("- (standard input) has no name to write under --dir");
  if ((output->count() > 0 && line.output.empty()) || (dir->count() > 0 && line.dir.empty())) {
    return UsageError(std::string(line.output.empty() && output->count() > 0 ? "--output" : "--dir") +
                      " needs a name, not an empty one");
  }
  TOutputMode mode = TOutputMode::InPlace;
  if (line.toStandardOutput || (hasStandardInput && line.output.empty())) mode = TOutputMode::StandardOutput;
  if (!line.output.empty()) mode = TOutputMode::OneFile;
  if (!line.dir.empty()) mode = TOutputMode::Folder;
  if ((mode == TOutputMode::OneFile || mode == TOutputMode::StandardOutput) && files.size() != 1) {
    return UsageError(std::string(mode == TOutputMode::OneFile ? "--output" : "--stdout") +
                      " takes one input; the PATHs name " + std::to_string(files.size()));
  }
  if (!PlanOutputs(mode, mode == TOutputMode::Folder ? line.dir : line.output, files, reason)) return UsageError(reason);
  // Image bytes are no text: a terminal gets none, as compressors have it; nor is a terminal read.
  const bool imageOnStandardOutput = mode == TOutputMode::StandardOutput && !line.dryRun;
  if (imageOnStandardOutput && isatty(STDOUT_FILENO)) {
    return UsageError("standard output is a terminal: redirect it to a file, or name one with -o");
  }
  if (hasStandardInput && isatty(STDIN_FILENO)) {
    return UsageError("- reads standard input, which is a terminal: redirect a PNG file to it");
  }

  TBatchSettings settings;
  settings.job.exactSamples = line.exact;
  settings.job.deflateThreads = line.threads;
  settings.job.levelNumber = line.level;
  settings.job.filterNumber = filterNumber;
  settings.job.adaptiveFilter = isAdaptive;
  settings.job.optimizeLevel = line.optimize;
  // Named on the command line, the filter and level hold in every trial; defaults leave them free.
  settings.job.fixesFilter = filter->count() > 0;
  settings.job.fixesLevel = level->count() > 0;
  // From -O1 on the reductions are tried unless asked not to, but not on a palette image, whose
  // indices stay, nor on an animation, whose every frame is read back then, nor where a filter or
  // level is named, which asks for that encoding of the image's own form. --reduce tries them all.
  const bool reducesByDefault =
      reduce->count() == 0 && line.optimize >= 1 && filter->count() == 0 && level->count() == 0;
  settings.job.reduce = line.reduce || reducesByDefault;
  settings.job.reduceStillsOnly = reducesByDefault;
  settings.job.reduceBothForms = true;
  // On the palette icons of oxygen and tango each of these paid for its encoding; by frequency did not.
  settings.job.paletteOrders = {TPaletteOrder::FirstSeen, TPaletteOrder::Luminance, TPaletteOrder::Neighbours};
  settings.job.reframe = line.reframe;
  if (!ApplyStripChoice(line.strip, settings.job, reason)) return UsageError(reason);
  settings.job.keepUnchanged = !line.force;
  settings.job.blackenPaletteEntries = true;
  settings.job.strictStructure = true;
  settings.job.readFrames = true;
  // --force asks for the new encoding, as the image data too.
  settings.job.keepsImageData = !line.force;
  settings.job.verify = line.verify;
  settings.job.maxTextBytes = kToolMaxTextBytes;
  TMemoryBudget memory(memoryBytes);
  settings.memory = &memory;
  settings.dryRun = line.dryRun;
  settings.preserveTime = line.preserve;
  std::vector<unsigned char> standardInput;
  if (hasStandardInput) standardInput = ReadStandardInput();
  settings.standardInput = &standardInput;

  // Standard output carries the image when it is written there; the report goes to standard error then.
  // A closed pipe then fails the file instead of ending the process.
  if (imageOnStandardOutput) static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  std::FILE* reportStream = imageOnStandardOutput ? stderr : stdout;
  const bool showProgress = line.progressChosen ? line.progress : !line.quiet && files.size() > 1 && isatty(STDERR_FILENO);
  ProgressLine progressLine(showProgress, files.size());
  TRunTotals totals;
  std::vector<std::vector<unsigned char>> images(imageOnStandardOutput ? 1 : 0);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned workers = line.jobs != 0 ? line.jobs : cores;
  // The trials of -O1 and up give the same bytes on any number of threads: cores that no file keeps
  // busy (one file on several cores, say) run them side by side. -O0 writes its single stream.
  if (threads->count() == 0 && line.optimize > 0) {
    const std::size_t busy = std::max<std::size_t>(1, std::min<std::size_t>(workers, files.size()));
    settings.job.deflateThreads = static_cast<std::uint32_t>(std::max<std::size_t>(1, cores / busy));
  }
  // One image may take the whole budget, with its working copies.
  settings.job.maxImageBytes = std::max<std::uint64_t>(1, memoryBytes / WorkingMemoryFactor(settings.job));

  const bool isComplete = RunInInputOrder(
      files.size(), workers,
      [&](std::size_t i) {
        std::vector<unsigned char> unused;
        return RunBatchFile(settings, files[i], imageOnStandardOutput ? images[0] : unused);
      },
      [&](std::size_t i, TFileReport& report) {
        if (imageOnStandardOutput &&
            (report.status == TFileStatus::Written || report.status == TFileStatus::Unchanged)) {
          WriteImageToStandardOutput(images[0], report);
        }
        totals.Add(report);
        progressLine.Wipe();
        if (report.status == TFileStatus::Failed) std::fprintf(stderr, "%s\n", PrintableText(ReportLine(report)).c_str());
        if (line.json) {
          std::fprintf(reportStream, "%s\n", JsonLine(report).c_str());
        } else if (!line.quiet && report.status != TFileStatus::Failed) {
          std::fprintf(reportStream, "%s\n", PrintableText(ReportLine(report)).c_str());
        }
        std::fflush(reportStream);
        progressLine.Draw(i + 1, totals);
      },
      [] { return InterruptSignal() != 0; });
  progressLine.Wipe();
  if (!line.quiet && !line.json) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(reportStream, "%s\n", SummaryLine(totals, line.dryRun, seconds).c_str());
  }
  if (!isComplete || InterruptSignal() != 0) {
    const std::size_t reported = static_cast<std::size_t>(totals.written + totals.unchanged + totals.skipped + totals.failed);
    const char* abbreviation = sigabbrev_np(InterruptSignal());
    const std::string signalName = abbreviation != nullptr ? std::string("SIG") + abbreviation : "a signal";
    std::fprintf(stderr, "pngblack: interrupted by %s; %zu of %zu files not done, left as they are\n",
                 signalName.c_str(), files.size() - reported, files.size());
    EndByInterrupt();
  }
  std::fflush(stdout);
  return totals.failed > 0 ? 1 : 0;
}
