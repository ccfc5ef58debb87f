// The one way a user's file is written: whole bytes into a temporary file beside it, flushed, then
// renamed over it through the folder's descriptor, after checking it is still the file that was opened.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What replacing may do beyond writing the bytes.
struct TReplaceOptions {
  // The new file's modification time (and access time); unset: the time of writing.
  std::optional<timespec> modifiedTime{};
  // Called after the temporary file is complete and flushed, before the destination is checked and
  // renamed over: a test swaps the destination there to show the check holds.
  std::function<void()> beforeRename{};
};

// A destination held from before it is read until it is replaced. The path is resolved once: a
// symbolic link as its last part is followed once (the file it names is what gets replaced, the link
// stays), and the folder is opened; nothing later resolves the path again. An existing regular file
// is opened without following links, locked (an advisory lock: two runs on one file, through any of
// its names, take turns), and remembered by device and inode.
//
// Every failure raises EFCreateError, "Cannot create file "<path>". <reason>", and leaves the
// destination exactly as it was: reasons say what went wrong in plain words ("No space left on
// device", "No inode left on the device for a temporary file", "Permission denied", "It became a
// symbolic link while it was processed", "Another file took its name while it was processed", ...).
// Two exceptions keep what a stream's write failure always raised: a write the system refuses for
// another reason than lack of room (a file-size limit, an I/O error), and any write to a device or
// a pipe, raise EWriteError "Stream write error". The lock is waited for about 30 seconds, then
// "Locked by another process" (also for a second object on a file this process already holds).
class TFileReplacement {
 public:
  // Raises EFCreateError when the folder cannot be opened (with the system's reason, e.g. "No such
  // file or directory"), or when the lock cannot be had within a while.
  explicit TFileReplacement(const std::string& path);
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  // An entry existed when the destination was opened.
  bool Exists() const;
  // It is a regular file (false for a device, a pipe, a folder, or nothing).
  bool IsRegularFile() const;
  // Names of the existing file (st_nlink); 0 when there is none.
  std::uint64_t LinkCount() const;
  std::uint64_t Size() const;
  // The destination, as opened, is the file with this device and inode.
  bool IsFile(dev_t device, ino_t inode) const;
  // The existing regular file's bytes, read through the descriptor opened above (the file read is
  // the file replaced), once. Raises EFOpenError with the system's reason.
  std::vector<unsigned char> ReadAll();

  // Writes bytes to a new temporary file beside the destination (named ".<name>.pngblack-<pid>-<random>.tmp",
  // so that one left by a killed process is recognisable), flushes it to the disk, gives it the old
  // file's owner, group, mode and extended attributes (ACLs included) where the file system allows,
  // checks the destination still names the file opened (the same device and inode, not a link; or
  // still nothing, when nothing was there), renames it over the destination and flushes the folder.
  // A file with other hard links is replaced the same way: its other names keep the old bytes.
  // A destination that exists and is not a regular file (a device such as /dev/null, a pipe) gets
  // the bytes written to it as to a stream; a folder raises. At most once per object.
  void Replace(const std::vector<unsigned char>& bytes, const TReplaceOptions& options = {});

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// Opens path as a destination and replaces it with bytes.
void ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes, const TReplaceOptions& options = {});

// For an interrupted run, from any thread (not from a signal handler): every temporary file of an
// unfinished replacement is removed, and from now on no replacement renames anything; each raises
// EFCreateError with the reason "Interrupted". Replacements already renamed are complete.
void CancelReplacements();
bool ReplacementsCancelled();
