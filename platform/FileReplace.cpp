// Replacing a user's file: the destination resolved once and locked, a temporary file beside it, the checked rename.
#include "platform/FileReplace.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/WholeFile.h"

namespace {

constexpr const char* kReasonInterrupted = "Interrupted";
constexpr const char* kReasonLocked = "Locked by another process";
constexpr const char* kReasonDanglingLink = "It is a symbolic link to a file that does not exist";
constexpr const char* kReasonBecameLink = "It became a symbolic link while it was processed";
constexpr const char* kReasonNameTaken = "Another file took its name while it was processed";
constexpr const char* kReasonRemoved = "It was removed while it was processed";
constexpr const char* kReasonNoInode = "No inode left on the device for a temporary file";
constexpr const char* kReasonOtherOwner = "Owned by another user; a new file cannot be given that owner";
constexpr const char* kReasonOtherGroup = "Owned by another group; a new file cannot be given that group";
constexpr const char* kReasonBlockDevice = "It is a disk device, which is not written over";

// How long a run waits for another run on the same file, and how often it looks.
constexpr std::chrono::seconds kLockPatience{30};
constexpr std::chrono::milliseconds kLockPollInterval{25};
// Rounds of "lock it, then find another file under its name": each round means another run
// replaced the file meanwhile, which a handful of runs at once cannot keep doing for long.
constexpr int kOpenRounds = 8;
constexpr std::size_t kNameMaxBytes = 255;  // one name on the usual file systems
constexpr std::size_t kRandomLetters = 6;

[[noreturn]] void RaiseCreate(const std::string& path, const std::string& reason) {
  throw EFCreateError(FormatMessage(kSFCreateError, path, reason));
}

[[noreturn]] void RaiseCreateErrno(const std::string& path, int error) { RaiseCreate(path, std::strerror(error)); }

// A failed write or flush of the new bytes. Lack of room is said in words; any other failure is
// reported as a stream's write error always was (a file-size limit, an I/O error).
[[noreturn]] void RaiseWriteFailure(const std::string& path, int error) {
  if (error == ENOSPC || error == EDQUOT) RaiseCreateErrno(path, error);
  throw EWriteError(kSWriteError);
}

// Owns one descriptor; closing it can report nothing useful here.
class TUniqueFd {
 public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) : fd_(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) static_cast<void>(close(fd_));  // nothing was written through it, or it was flushed
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A temporary file of an unfinished replacement, for CancelReplacements to remove.
struct TTemporary {
  int folderFd;
  std::string name;
};

// Program-wide: the tool cancels from a thread that waits for signals.
struct TReplacementRegistry {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, TTemporary> temporaries;
};

TReplacementRegistry& Replacements() {
  static TReplacementRegistry registry;
  return registry;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "" for a path that ends in a slash: the folder itself, which fstatat looks at as ".".
std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? "." : name;
}

// ".<name>.pngblack-<pid>-<letters>.tmp", the name cut short (not inside a UTF-8 character) so
// that the whole fits in one name.
std::string TemporaryName(const std::string& name) {
  constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string suffix = ".pngblack-" + std::to_string(getpid()) + "-";
  for (std::size_t i = 0; i < kRandomLetters; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
  suffix += ".tmp";
  std::size_t stemBytes = std::min(name.size(), kNameMaxBytes - 1 - suffix.size());
  while (stemBytes > 0 && stemBytes < name.size() && (static_cast<unsigned char>(name[stemBytes]) & 0xC0) == 0x80) {
    --stemBytes;
  }
  std::string temporary(".");
  temporary.append(name, 0, stemBytes);
  return temporary + suffix;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

struct TFileReplacement::TState {
  std::string path;          // as the caller gave it: what messages name
  TUniqueFd folder;          // the folder holding the file replaced
  std::string name;          // its name in that folder
  bool cameThroughLink = false;
  bool exists = false;
  struct stat info {};       // of the file opened, when exists
  TUniqueFd file;            // an existing regular file, read-only and locked
  TUniqueFd stream;          // a pipe or device reached through a link that names no folder entry
  bool replaced = false;

  void OpenFolder(const std::string& filePath);
  void OpenEntry(const struct stat* firstLook, int firstLookError);
  void LockFile(int fd) const;
  void CheckWritable() const;
  int CreateTemporary(mode_t mode, std::string& temporaryName, std::uint64_t& id) const;
  void RemoveTemporary(std::uint64_t id) const;
  void GiveOwner(int temporaryFd) const;
  void CopyAttributes(int temporaryFd) const;
  void RenameOver(const std::string& temporaryName, std::uint64_t id) const;
  void SyncFolder() const;
  void WriteToStream(const std::vector<unsigned char>& bytes);
};

// O_PATH: a folder one may write and search but not list still takes new files.
void TFileReplacement::TState::OpenFolder(const std::string& filePath) {
  const int fd = open(FolderOf(filePath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseCreateErrno(path, errno);
  folder.Reset(fd);
  name = NameOf(filePath);
}

// firstLook, when given, is what fstatat of the name just found (firstLookError its errno when it
// failed, else 0): the first round takes it instead of looking again.
void TFileReplacement::TState::OpenEntry(const struct stat* firstLook, int firstLookError) {
  for (int round = 0; round < kOpenRounds; ++round) {
    struct stat entry {};
    int lookError = 0;
    if (round == 0 && firstLook != nullptr) {
      entry = *firstLook;
      lookError = firstLookError;
    } else if (fstatat(folder.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      lookError = errno;
    }
    if (lookError != 0) {
      if (lookError != ENOENT) RaiseCreateErrno(path, lookError);
      // Nothing through a link is ever created.
      if (cameThroughLink) RaiseCreate(path, kReasonDanglingLink);
      exists = false;
      return;
    }
    if (S_ISLNK(entry.st_mode)) RaiseCreate(path, kReasonBecameLink);
    exists = true;
    info = entry;
    if (!S_ISREG(entry.st_mode)) return;
    // O_NONBLOCK: should a pipe take the name meanwhile, opening it must not wait for a writer.
    TUniqueFd fd(openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
      if (errno == ENOENT) continue;
      RaiseCreate(path, errno == ELOOP ? kReasonBecameLink : std::strerror(errno));
    }
    struct stat opened {};
    if (fstat(fd.Get(), &opened) != 0) RaiseCreateErrno(path, errno);
    if (!S_ISREG(opened.st_mode)) continue;
    LockFile(fd.Get());
    // A run that held the lock may have replaced the file meanwhile: the file now under the name is
    // the one to read and replace.
    struct stat now {};
    if (fstatat(folder.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened)) {
      if (fstat(fd.Get(), &info) != 0) RaiseCreateErrno(path, errno);
      file.Reset(fd.Release());
      return;
    }
  }
  RaiseCreate(path, kReasonNameTaken);
}

void TFileReplacement::TState::LockFile(int fd) const {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    // A file system without these locks (some network ones): the lock only makes our own runs take
    // turns, and the identity check before the rename still holds.
    if (errno != EWOULDBLOCK) return;
    if (std::chrono::steady_clock::now() >= deadline) RaiseCreate(path, kReasonLocked);
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

// A file its owner made read-only stays as it is, although the folder would let a rename replace it.
void TFileReplacement::TState::CheckWritable() const {
  if (faccessat(folder.Get(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    RaiseCreateErrno(path, errno);
  }
}

// Created under the registry's mutex, so that a cancellation either finds it or comes before it.
int TFileReplacement::TState::CreateTemporary(mode_t mode, std::string& temporaryName, std::uint64_t& id) const {
  TReplacementRegistry& registry = Replacements();
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    temporaryName = TemporaryName(name);
    const std::lock_guard lock(registry.mutex);
    if (registry.cancelled) RaiseCreate(path, kReasonInterrupted);
    const int fd = openat(folder.Get(), temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      id = registry.nextId++;
      registry.temporaries.emplace(id, TTemporary{folder.Get(), temporaryName});
      return fd;
    }
    error = errno;
  }
  if (error == ENOSPC) {
    // A file system that counts inodes (f_files > 0) and has none left: the disk may have room.
    struct statvfs usage {};
    if (fstatvfs(folder.Get(), &usage) == 0 && usage.f_files > 0 && (usage.f_favail == 0 || usage.f_ffree == 0)) {
      RaiseCreate(path, kReasonNoInode);
    }
  }
  RaiseCreateErrno(path, error);
}

// Removes the temporary file unless a cancellation removed it already.
void TFileReplacement::TState::RemoveTemporary(std::uint64_t id) const {
  TReplacementRegistry& registry = Replacements();
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.temporaries.find(id);
  if (found == registry.temporaries.end()) return;
  static_cast<void>(unlinkat(found->second.folderFd, found->second.name.c_str(), 0));  // the error being raised matters more
  registry.temporaries.erase(found);
}

// Another user's file would otherwise become this process's own.
void TFileReplacement::TState::GiveOwner(int temporaryFd) const {
  struct stat created {};
  if (fstat(temporaryFd, &created) != 0) RaiseCreateErrno(path, errno);
  if (created.st_uid == info.st_uid && created.st_gid == info.st_gid) return;
  if (fchown(temporaryFd, info.st_uid, info.st_gid) == 0) return;
  if (errno != EPERM) RaiseCreateErrno(path, errno);
  RaiseCreate(path, created.st_uid != info.st_uid ? kReasonOtherOwner : kReasonOtherGroup);
}

// Extended attributes, ACLs among them (system.posix_acl_*). One the file system or the
// process's rights refuse on the new file is left out; the rest still count.
void TFileReplacement::TState::CopyAttributes(int temporaryFd) const {
  const int source = file.Get();
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(source, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return;
      RaiseCreateErrno(path, errno);
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : flistxattr(source, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) RaiseCreateErrno(path, errno);  // ERANGE: the list grew meanwhile
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* attribute = names.data() + at;
    ssize_t got = -1;
    for (;;) {
      const ssize_t size = fgetxattr(source, attribute, nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size));
      got = size == 0 ? 0 : fgetxattr(source, attribute, value.data(), value.size());
      if (got >= 0 || errno != ERANGE) break;
    }
    if (got < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      RaiseCreateErrno(path, errno);
    }
    if (fsetxattr(temporaryFd, attribute, value.data(), static_cast<std::size_t>(got), 0) != 0 && errno != ENOTSUP &&
        errno != EPERM) {
      RaiseCreateErrno(path, errno);
    }
  }
}

// The check and the rename hold the registry's mutex: once CancelReplacements has run, nothing is
// renamed. Between the check and the rename another process could still swap the name; a rename
// never follows a link, so what it then replaces is that folder entry, never a file it names.
void TFileReplacement::TState::RenameOver(const std::string& temporaryName, std::uint64_t id) const {
  TReplacementRegistry& registry = Replacements();
  const std::lock_guard lock(registry.mutex);
  if (registry.cancelled) RaiseCreate(path, kReasonInterrupted);
  const int fd = folder.Get();
  struct stat now {};
  if (exists) {
    if (fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      RaiseCreate(path, errno == ENOENT ? std::string(kReasonRemoved) : std::string(std::strerror(errno)));
    }
    if (S_ISLNK(now.st_mode)) RaiseCreate(path, kReasonBecameLink);
    if (!S_ISREG(now.st_mode) || !SameFile(now, info)) RaiseCreate(path, kReasonNameTaken);
    if (renameat(fd, temporaryName.c_str(), fd, name.c_str()) != 0) RaiseCreateErrno(path, errno);
  } else if (renameat2(fd, temporaryName.c_str(), fd, name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) RaiseCreate(path, kReasonNameTaken);
    if (errno != EINVAL && errno != ENOSYS) RaiseCreateErrno(path, errno);
    // A file system that cannot refuse to replace: look, then rename.
    if (fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) RaiseCreate(path, kReasonNameTaken);
    if (errno != ENOENT) RaiseCreateErrno(path, errno);
    if (renameat(fd, temporaryName.c_str(), fd, name.c_str()) != 0) RaiseCreateErrno(path, errno);
  }
  registry.temporaries.erase(id);
}

// Makes the rename itself survive a crash; the new file is in place either way.
void TFileReplacement::TState::SyncFolder() const {
  const TUniqueFd fd(openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() >= 0) static_cast<void>(fsync(fd.Get()));  // the rename is done; nothing left to undo
}

// A device or a pipe takes the bytes as a stream; its write errors are a stream's.
void TFileReplacement::TState::WriteToStream(const std::vector<unsigned char>& bytes) {
  TUniqueFd opened;
  if (stream.Get() < 0) {
    if (S_ISDIR(info.st_mode)) RaiseCreateErrno(path, EISDIR);
    if (S_ISBLK(info.st_mode)) RaiseCreate(path, kReasonBlockDevice);
    opened.Reset(openat(folder.Get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (opened.Get() < 0) RaiseCreate(path, errno == ELOOP ? kReasonBecameLink : std::strerror(errno));
    struct stat now {};
    if (fstat(opened.Get(), &now) != 0) RaiseCreateErrno(path, errno);
    if (!SameFile(now, info)) RaiseCreate(path, kReasonNameTaken);
  }
  const int fd = stream.Get() >= 0 ? stream.Get() : opened.Get();
  {
    TReplacementRegistry& registry = Replacements();
    const std::lock_guard lock(registry.mutex);
    if (registry.cancelled) RaiseCreate(path, kReasonInterrupted);
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) throw EWriteError(kSWriteError);
    done += static_cast<std::size_t>(wrote);
  }
  // Devices and pipes mostly cannot be synced; for them the writes are all there is.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) throw EWriteError(kSWriteError);
}

TFileReplacement::TFileReplacement(const std::string& path) : state_(std::make_unique<TState>()) {
  TState& state = *state_;
  state.path = path;
  if (path.empty()) RaiseCreateErrno(path, ENOENT);
  state.OpenFolder(path);
  struct stat entry {};
  const int entryError = fstatat(state.folder.Get(), state.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  if (entryError == 0 && S_ISLNK(entry.st_mode)) {
    // Followed once, here: the file the link names is what gets replaced, and the link stays.
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) {
      RaiseCreate(path, errno == ENOENT ? std::string(kReasonDanglingLink) : std::string(std::strerror(errno)));
    }
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      const int error = errno;
      // A link into /proc naming a pipe or a terminal, /dev/stdout say: no folder holds that.
      if (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) RaiseCreateErrno(path, error);
      state.stream.Reset(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
      if (state.stream.Get() < 0) RaiseCreateErrno(path, errno);
      if (fstat(state.stream.Get(), &state.info) != 0) RaiseCreateErrno(path, errno);
      if (S_ISREG(state.info.st_mode)) RaiseCreate(path, kReasonNameTaken);
      state.exists = true;
      return;
    }
    const std::string resolvedPath = resolved;
    free(resolved);
    state.cameThroughLink = true;
    state.OpenFolder(resolvedPath);
    // Another folder and name: looked at afresh.
    state.OpenEntry(nullptr, 0);
    return;
  }
  state.OpenEntry(&entry, entryError);
}

TFileReplacement::~TFileReplacement() = default;

bool TFileReplacement::Exists() const { return state_->exists; }

bool TFileReplacement::IsRegularFile() const { return state_->exists && S_ISREG(state_->info.st_mode); }

std::uint64_t TFileReplacement::LinkCount() const {
  return state_->exists ? static_cast<std::uint64_t>(state_->info.st_nlink) : 0;
}

std::uint64_t TFileReplacement::Size() const {
  return state_->exists && state_->info.st_size > 0 ? static_cast<std::uint64_t>(state_->info.st_size) : 0;
}

bool TFileReplacement::IsFile(dev_t device, ino_t inode) const {
  return state_->exists && state_->info.st_dev == device && state_->info.st_ino == inode;
}

std::vector<unsigned char> TFileReplacement::ReadAll() {
  const TState& state = *state_;
  if (state.file.Get() < 0) {
    const int error = !state.exists ? ENOENT : S_ISDIR(state.info.st_mode) ? EISDIR : EINVAL;
    throw EFOpenError(FormatMessage(kSFOpenError, state.path, std::strerror(error)));
  }
  // A fresh descriptor, never read before: it stands at the file's start.
  return ReadToEnd(state.file.Get(), state.path);
}

void TFileReplacement::Replace(const std::vector<unsigned char>& bytes, const TReplaceOptions& options) {
  TState& state = *state_;
  assert(!state.replaced);  // at most once: the object remembers the file it opened, now gone
  state.replaced = true;
  if (state.exists && !S_ISREG(state.info.st_mode)) return state.WriteToStream(bytes);
  if (state.exists) state.CheckWritable();

  // A copy of an existing file stays private until it has that file's mode; a new file gets what
  // any new file gets (the umask narrows 0666).
  std::string temporaryName;
  std::uint64_t id = 0;
  TUniqueFd temporary(state.CreateTemporary(state.exists ? 0600 : 0666, temporaryName, id));
  try {
    if (state.exists) state.GiveOwner(temporary.Get());
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t wrote = write(temporary.Get(), bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) RaiseWriteFailure(state.path, errno);
      if (wrote == 0) RaiseWriteFailure(state.path, ENOSPC);
      done += static_cast<std::size_t>(wrote);
    }
    // After the owner (a new owner clears set-id bits) and after the writes (which may too).
    if (state.exists) {
      if (fchmod(temporary.Get(), state.info.st_mode & 07777) != 0) RaiseCreateErrno(state.path, errno);
      state.CopyAttributes(temporary.Get());
    }
    if (options.modifiedTime) {
      const timespec times[2] = {*options.modifiedTime, *options.modifiedTime};
      if (futimens(temporary.Get(), times) != 0) RaiseCreateErrno(state.path, errno);
    }
    if (fsync(temporary.Get()) != 0) RaiseWriteFailure(state.path, errno);
    // Some file systems report a failed write only now.
    if (close(temporary.Release()) != 0 && errno != EINTR) RaiseWriteFailure(state.path, errno);
    if (options.beforeRename) options.beforeRename();
    state.RenameOver(temporaryName, id);
  } catch (...) {
    // The destination keeps its old content; the unfinished copy goes.
    state.RemoveTemporary(id);
    throw;
  }
  state.SyncFolder();
}

void ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, const TReplaceOptions& options) {
  TFileReplacement destination(path);
  destination.Replace(bytes, options);
}

void CancelReplacements() {
  TReplacementRegistry& registry = Replacements();
  const std::lock_guard lock(registry.mutex);
  registry.cancelled = true;
  for (const auto& [id, temporary] : registry.temporaries) {
    static_cast<void>(unlinkat(temporary.folderFd, temporary.name.c_str(), 0));  // nothing to do if it is gone
  }
  registry.temporaries.clear();
}

bool ReplacementsCancelled() {
  TReplacementRegistry& registry = Replacements();
  const std::lock_guard lock(registry.mutex);
  return registry.cancelled;
}
