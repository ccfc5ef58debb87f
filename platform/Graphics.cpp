// The graphic base class: default slot behaviour, file loading and saving, the picture-format registry.
#include "platform/Graphics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <typeinfo>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

[[noreturn]] void RaiseCreateError(const std::string& path, int error) {
  throw EFCreateError(FormatMessage(kSFCreateError, path, std::strerror(error)));
}

[[noreturn]] void RaiseAssignError(const char* sourceClass, const char* targetClass) {
  throw EConvertError(FormatMessage(kSAssignError, sourceClass, targetClass));
}

// The file a symbolic link names is replaced, not the link.
std::string ReplacedFile(const std::string& path) {
  struct stat linkInfo {};
  if (lstat(path.c_str(), &linkInfo) != 0 || !S_ISLNK(linkInfo.st_mode)) return path;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A target that renaming a new file over would change in more than its content is written in
// place: a device or a pipe, a file with other names (hard links), one this process may not write.
bool ReplaceableByRename(const std::string& target, const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

// A new hidden file beside the target, open for writing, its name in name; -1 when the folder
// takes none. The umask narrows mode as for any new file: reading the umask would mean changing
// it for a moment, for every thread of the process.
int CreateFileBeside(const std::string& target, mode_t mode, std::string& name) {
  constexpr std::size_t kNameMax = 255;  // bytes in one name on the usual file systems
  constexpr std::size_t kSuffix = 6;
  constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string stem = FolderOf(target) + "/." + NameOf(target).substr(0, kNameMax - kSuffix - 2) + ".";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem;
    for (std::size_t i = 0; i < kSuffix; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Makes the rename itself survive a crash; the new file is in place either way.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  static_cast<void>(fsync(fd));
  static_cast<void>(close(fd));
}

struct PictureFormat {
  std::string description;
  TGraphicFactory factory = nullptr;
};

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};

using PictureFormatTable = std::map<std::string, PictureFormat, CaseInsensitiveLess>;

// Program-wide: any thread may look a format up while another registers one.
struct PictureFormatRegistry {
  std::shared_mutex mutex;
  PictureFormatTable formats;
};

// Built on first use, so libraries may register formats while they are being initialised.
PictureFormatRegistry& PictureFormats() {
  static PictureFormatRegistry registry;
  return registry;
}

}  // namespace

void TPersistent::AssignInto(TPersistent& target) const { RaiseAssignError(ClassName(), target.ClassName()); }

void TPersistent::AssignFrom(const TPersistent& source) { source.AssignInto(*this); }

void TGraphic::ReadClipboardFormat(UINT, HGDIOBJ, HPALETTE) { throw EInvalidGraphic(kSUnknownClipboardFormat); }

void TGraphic::WriteClipboardFormat(UINT&, HGDIOBJ&, HPALETTE&) { throw EInvalidGraphic(kSUnknownClipboardFormat); }

bool TGraphic::Equals(TGraphic& other) {
  if (IsEmpty() || other.IsEmpty()) return IsEmpty() && other.IsEmpty();
  if (&other == this) return true;
  if (typeid(*this) != typeid(other)) return false;
  TMemoryStream mine;
  TMemoryStream theirs;
  WriteStreamedData(mine);
  other.WriteStreamedData(theirs);
  return mine.Bytes() == theirs.Bytes();
}

void TGraphic::ReadStreamedData(TStream& stream) { LoadFromStream(stream); }

void TGraphic::WriteStreamedData(TStream& stream) { SaveToStream(stream); }

void TGraphic::SetTransparent(bool value) {
  if (value == transparent_) return;
  transparent_ = value;
  Changed();
}

void TGraphic::LoadFile(const std::string& path) {
  TFileStream stream(path, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveFile(const std::string& path) {
  // What a plain create does: the file is emptied and written where it is.
  auto writeInPlace = [&] {
    TFileStream stream(path, TFileMode::fmCreate);
    SaveToStream(stream);
    stream.Flush();
    stream.Close();
  };

  const std::string target = ReplacedFile(path);
  struct stat targetInfo {};
  const bool targetExists = stat(target.c_str(), &targetInfo) == 0;
  if (targetExists && !ReplaceableByRename(target, targetInfo)) return writeInPlace();

  // The temporary file sits beside the target so that rename replaces it in one step. A copy of
  // an existing file stays private until it has that file's mode; a new file gets what any new
  // file gets.
  std::string temporary;
  const int fd = CreateFileBeside(target, targetExists ? 0600 : 0666, temporary);
  // A folder that takes no new file may still hold a writable target; and where neither can be
  // written, the plain create reports why.
  if (fd < 0) return writeInPlace();
  // Another user's file would become this process's own; such a file keeps its identity instead.
  if (targetExists && fchown(fd, targetInfo.st_uid, targetInfo.st_gid) != 0) {
    static_cast<void>(close(fd));
    static_cast<void>(unlink(temporary.c_str()));
    return writeInPlace();
  }
  try {
    TFileStream stream(fd, path);
    if (targetExists && fchmod(fd, targetInfo.st_mode & 07777) != 0) RaiseCreateError(path, errno);
    SaveToStream(stream);
    stream.Flush();
    stream.Close();
    if (std::rename(temporary.c_str(), target.c_str()) != 0) RaiseCreateError(path, errno);
  } catch (...) {
    // The target keeps its old content; the unfinished copy goes.
    static_cast<void>(unlink(temporary.c_str()));
    throw;
  }
  SyncFolder(FolderOf(target));
}

void RegisterPictureFormat(const std::string& extension, const std::string& description, TGraphicFactory factory) {
  PictureFormatRegistry& registry = PictureFormats();
  const std::lock_guard lock(registry.mutex);
  registry.formats.insert_or_assign(extension, PictureFormat{description, factory});
}

void UnregisterPictureFormat(const std::string& extension) {
  PictureFormatRegistry& registry = PictureFormats();
  const std::lock_guard lock(registry.mutex);
  registry.formats.erase(extension);
}

TGraphicFactory FindPictureFormat(const std::string& extension) {
  PictureFormatRegistry& registry = PictureFormats();
  const std::shared_lock lock(registry.mutex);
  const auto found = registry.formats.find(extension);
  return found == registry.formats.end() ? nullptr : found->second.factory;
}

std::string PictureFormatDescription(const std::string& extension) {
  PictureFormatRegistry& registry = PictureFormats();
  const std::shared_lock lock(registry.mutex);
  const auto found = registry.formats.find(extension);
  return found == registry.formats.end() ? std::string() : found->second.description;
}
