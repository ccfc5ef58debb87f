// The files of a conventional run: PATHs expanded, duplicates dropped, where each one is written.
#include "tool/BatchFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "platform/Exceptions.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStandardStream = "-";

// Folders made absolute and normal, by the path that names them: the outputs of a run share a few.
using TFolderPaths = std::map<std::string, std::optional<fs::path>>;

// The path made absolute and normal. A name in a folder is its folder's such path and the name, as
// the folder's is looked up once (in folders, when given) for all the names in it.
std::optional<fs::path> NormalPath(const std::string& path, TFolderPaths* folders) {
  const fs::path whole(path);
  const fs::path name = whole.filename();
  std::error_code error;
  if (folders == nullptr || name.empty() || name == "." || name == ".." || !whole.has_parent_path()) {
    fs::path normal = fs::weakly_canonical(whole, error);
    if (error) return std::nullopt;
    return normal;
  }
  const std::string folder = whole.parent_path().string();
  auto found = folders->find(folder);
  if (found == folders->end()) {
    fs::path normal = fs::weakly_canonical(whole.parent_path(), error);
    found = folders->emplace(folder, error ? std::nullopt : std::optional<fs::path>(std::move(normal))).first;
  }
  if (!found->second) return std::nullopt;
  return *found->second / name;
}

// The same text for every name of one file: its device and inode when it exists (links and other
// spellings of the path meet there), else its path made absolute and normal.
std::string FileIdentity(const std::string& path, TFolderPaths* folders = nullptr) {
  if (path == kStandardStream) return path;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    return "inode " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  // Only a name missing from its folder is its folder's path and the name; any other failure is
  // looked at whole.
  const std::optional<fs::path> normal = NormalPath(path, errno == ENOENT ? folders : nullptr);
  return "path " + (normal ? normal->string() : path);
}

bool IsPngName(const fs::path& name) {
  std::string extension = name.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png";
}

// The folder's PNG files, sorted by their path under it. A folder that cannot be read is one entry
// that fails.
void WalkFolder(const std::string& folder, std::vector<TBatchFile>& files) {
  std::vector<TBatchFile> found;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    std::error_code ignored;  // an entry that vanished or cannot be looked at is no PNG file of ours
    if (entry.is_symlink(ignored) || !entry.is_regular_file(ignored) || !IsPngName(entry.path())) continue;
    found.push_back(TBatchFile{.path = entry.path().string(),
                               .relativePath = entry.path().lexically_relative(folder).string()});
  }
  if (error) {
    files.push_back(TBatchFile{.path = folder, .errorClass = "EFOpenError",
                               .errorMessage = FormatMessage(kSFOpenError, folder, error.message())});
    return;
  }
  std::sort(found.begin(), found.end(),
            [](const TBatchFile& a, const TBatchFile& b) { return a.relativePath < b.relativePath; });
  files.insert(files.end(), found.begin(), found.end());
}

}  // namespace

bool ListBatchFiles(const std::vector<std::string>& paths, bool recursive, std::vector<TBatchFile>& files,
                    std::string& usageError) {
  std::vector<TBatchFile> listed;
  for (const std::string& path : paths) {
    if (path.empty()) {
      usageError = "an empty PATH names no file";
      return false;
    }
    std::error_code ignored;
    if (path != kStandardStream && fs::is_directory(path, ignored)) {
      if (!recursive) {
        usageError = path + " is a folder; add -r to walk it";
        return false;
      }
      WalkFolder(path, listed);
      continue;
    }
    // A missing file is listed too: reading it fails and says why.
    listed.push_back(TBatchFile{.path = path, .relativePath = fs::path(path).filename().string()});
  }
  std::set<std::string> seen;
  files.clear();
  for (TBatchFile& file : listed) {
    if (file.errorClass.empty()) {
      file.identity = FileIdentity(file.path);
      if (!seen.insert(file.identity).second) continue;
    }
    files.push_back(std::move(file));
  }
  return true;
}

bool PlanOutputs(TOutputMode mode, const std::string& target, std::vector<TBatchFile>& files, std::string& usageError) {
  std::map<std::string, const TBatchFile*> inputs;
  for (const TBatchFile& file : files) {
    inputs.emplace(file.identity.empty() ? FileIdentity(file.path) : file.identity, &file);
  }
  std::map<std::string, const TBatchFile*> outputs;
  TFolderPaths outputFolders;
  for (TBatchFile& file : files) {
    switch (mode) {
      case TOutputMode::InPlace: file.outputPath = file.path; break;
      case TOutputMode::OneFile: file.outputPath = target; break;
      case TOutputMode::Folder: file.outputPath = (fs::path(target) / file.relativePath).string(); break;
      case TOutputMode::StandardOutput: file.outputPath.clear(); break;
    }
    if (file.outputPath.empty() || !file.errorClass.empty()) continue;
    const std::string identity = FileIdentity(file.outputPath, &outputFolders);
    const auto input = inputs.find(identity);
    if (input != inputs.end() && input->second != &file) {
      usageError = file.outputPath + " would be written over " + input->second->path + ", another input";
      return false;
    }
    const auto [other, isNew] = outputs.emplace(identity, &file);
    if (!isNew) {
      usageError = other->second->path + " and " + file.path + " would both be written to " + file.outputPath;
      return false;
    }
  }
  return true;
}
