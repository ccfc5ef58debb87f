// The files of a conventional run: PATHs expanded, duplicates dropped, where each one is written.
#pragma once

#include <string>
#include <vector>

// One input and where it goes.
struct TBatchFile {
  std::string path{};          // as named or found; "-" for standard input
  std::string relativePath{};  // its path under the folder it was found under; a named file: its name
  std::string outputPath{};    // empty: standard output, or nothing (a dry run)
  // A folder that could not be walked is reported like a file that failed.
  std::string errorClass{};
  std::string errorMessage{};
  std::string identity{};  // what names the same file alike, as ListBatchFiles found it; empty: not looked at
};

enum class TOutputMode { InPlace, OneFile, Folder, StandardOutput };

// Files in the order given; a folder (only with recursive) is walked for files ending in ".png" in
// any case, sorted, without following symbolic links. A file named twice, also by another path or
// link, is kept at its first place. Returns false with the reason in usageError for a folder
// without recursive, or an empty PATH.
bool ListBatchFiles(const std::vector<std::string>& paths, bool recursive, std::vector<TBatchFile>& files,
                    std::string& usageError);

// Sets each file's output: its own path, target (OneFile), target joined with its relative path
// (Folder), or none (StandardOutput). Returns false with the reason in usageError when an output
// would be another input of the run, or two inputs would be written to one place.
bool PlanOutputs(TOutputMode mode, const std::string& target, std::vector<TBatchFile>& files, std::string& usageError);
