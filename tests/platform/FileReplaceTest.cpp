// Replacing a user's file: kept identity, links, races with other processes, cancellation, full disks.
#include "platform/FileReplace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Names = std::vector<std::string>;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Text of the EFCreateError the call raises; "no error" or the other class's name otherwise.
std::string CreateErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EFCreateError& error) {
    return error.Message();
  } catch (const Exception& error) {
    // The class name in front keeps this text from ever equalling a plain creation error, so a
    // wrong class fails the comparison and shows which one it was.
    return std::string(error.ClassName()) + ": " + error.Message();
  }
  return "no error";
}

// The path is the one the caller passed in. For a link that means the link's own path, not the
// path of the file behind it.
std::string CreateError(const std::string& path, const std::string& reason) {
  return "Cannot create file \"" + path + "\". " + reason;
}

// Temporary files of ours left in a folder.
Names TemporariesIn(const std::string& folder) {
  Names left;
  // The iterator does not go into subfolders and gives entries in no fixed order, so callers
  // compare the result with an empty list or use its size.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.find(".pngblack-") != std::string::npos) left.push_back(name);
  }
  return left;
}

struct stat InfoOf(const std::string& path) {
  struct stat info {};
  // lstat describes a link itself instead of what it points to. When it fails, the expectation is
  // recorded and the caller gets a zeroed struct.
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string LinkTarget(const std::string& path) {
  // With an error code the call does not throw: a path that is missing or is no link gives an
  // empty string.
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

// An access ACL in the kernel's xattr form (version 2, then tag, permissions, id per entry, little
// endian): the owner rw, user 65534 r, the group r, mask r, others nothing.
std::string HandBuiltAcl() {
  std::string blob;
  auto put = [&blob](std::uint32_t value, int bytes) {
    // The lowest byte goes first, so put(65534, 4) appends FE FF 00 00.
    for (int i = 0; i < bytes; ++i) blob += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  put(2, 4);
  // The kernel wants the entries in this order. kNoId fills the id of those that name no
  // particular user. With the version word the value is 4 + 5 * 8 = 44 bytes long.
  const std::uint32_t entries[][3] = {{0x01, 6, kNoId}, {0x02, 4, 65534}, {0x04, 4, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return blob;
}

// The attribute's value; "(none: <reason>)" when it cannot be read.
std::string AttributeOf(const std::string& path, const char* name) {
  char value[1024];
  // A value of more than 1024 bytes does not fit and counts as unreadable too.
  const ssize_t got = getxattr(path.c_str(), name, value, sizeof value);
  if (got < 0) return std::string("(none: ") + std::strerror(errno) + ")";
  // The length is passed on because attribute values are not zero-terminated, and an ACL has zero
  // bytes inside it.
  return std::string(value, static_cast<std::size_t>(got));
}

// Runs body in a child with a mount namespace of its own and a tmpfs mounted on mountPoint, so that
// nothing outlives the child. "SKIP: <why>" when that cannot be had here.
std::string InOwnTmpfs(const std::string& mountPoint, const std::string& options, const std::function<std::string()>& body) {
  // Changes the body makes in memory stay in the child, and so do failed expectations. Whatever
  // the test must learn has to be in the returned string.
  return RunInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return std::string("SKIP: no mount namespace of our own: ") + std::strerror(errno);
    // A new namespace can still share mount events with the one it was copied from. Making every
    // mount private first keeps the tmpfs from appearing outside the child.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("SKIP: mounts cannot be made private: ") + std::strerror(errno);
    }
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("SKIP: cannot mount a tmpfs: ") + std::strerror(errno);
    }
    return body();
  });
}

TEST(FileReplace, NewFileGetsTheUsualPermissions) {
  // The umask is fixed so that the expected mode does not depend on the environment the tests run
  // in.
  const ScopedUmask mask(022);
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  ReplaceFile(target, BytesOf("content"));
  EXPECT_EQ(ReadTextFile(target), "content");
  EXPECT_EQ(InfoOf(target).st_mode & 07777, 0644u);  // 0666 less the umask
  EXPECT_EQ(InfoOf(target).st_uid, geteuid());
  EXPECT_EQ(folder.Entries(), Names{"out.png"});
}

TEST(FileReplace, ExistingFileIsReplacedKeepingModeAndExtendedAttributes) {
  const ScopedUmask mask(022);  // a new file would get 0644 and the temporary starts at 0600
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  WriteTextFile(target, "old content that is longer than the new one");
  // The value is stored without its terminating zero, hence the length 4. This comes first because
  // the test has little to say where such attributes are not supported.
  if (setxattr(target.c_str(), "user.comment", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the file system takes no user attributes: " << std::strerror(errno);
  }
  // Set-group-id: a bit a change of owner or a write clears. The group bits match the ACL's mask.
  ASSERT_EQ(chmod(target.c_str(), 02640), 0);
  const std::string acl = HandBuiltAcl();
  // ACL support is optional. Without it the test goes on with the mode and the user attribute, and
  // reports itself as skipped only at the very end.
  const bool hasAcl = setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  const std::string aclBefore = AttributeOf(target, "system.posix_acl_access");
  // The old inode number is kept to tell a rename from a write into the existing file, as the
  // content alone would look the same.
  const ino_t oldInode = InfoOf(target).st_ino;

  ReplaceFile(target, BytesOf("new content"));

  EXPECT_EQ(ReadTextFile(target), "new content");
  EXPECT_NE(InfoOf(target).st_ino, oldInode);  // renamed over, not written into
  EXPECT_EQ(InfoOf(target).st_mode & 07777, 02640u);
  EXPECT_EQ(AttributeOf(target, "user.comment"), "kept");
  if (hasAcl) {
    // This shows that the file system stores the ACL byte for byte, so a difference in the next
    // check comes from the replacement.
    EXPECT_EQ(aclBefore, acl);
    EXPECT_EQ(AttributeOf(target, "system.posix_acl_access"), acl);
  }
  EXPECT_EQ(folder.Entries(), Names{"out.png"});
  if (!hasAcl) GTEST_SKIP() << "the file system takes no ACL; the other attributes were checked";
}

TEST(FileReplace, AnotherUsersFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  WriteTextFile(target, "old content");
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  // 0604 gives others more than the group. Neither the 0600 of a fresh temporary nor the usual
  // 0644 of a new file could pass for it.
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  ReplaceFile(target, BytesOf("new content"));
  EXPECT_EQ(ReadTextFile(target), "new content");
  EXPECT_EQ(InfoOf(target).st_uid, 65534u);
  EXPECT_EQ(InfoOf(target).st_gid, 65534u);
  EXPECT_EQ(InfoOf(target).st_mode & 07777, 0604u);
  EXPECT_EQ(folder.Entries(), Names{"out.png"});
}

TEST(FileReplace, ModifiedTimeIsTheOneAsked) {
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  WriteTextFile(target, "old content");
  TReplaceOptions options;
  // The odd nanoseconds show that the fraction of a second is kept as well, not just the whole
  // seconds.
  options.modifiedTime = timespec{1'000'000'000, 123'456'789};  // 2001-09-09
  ReplaceFile(target, BytesOf("new content"), options);
  const struct stat info = InfoOf(target);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123'456'789);
}

TEST(FileReplace, SymbolicLinkStaysAndTheFileItNamesIsReplaced) {
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.Path("real").c_str(), 0755), 0);
  WriteTextFile(folder.Path("real/out.png"), "old content");
  // A relative link is resolved from the folder that holds it, so this one leads into the
  // subfolder wherever the temporary folder is.
  ASSERT_EQ(symlink("real/out.png", folder.Path("link.png").c_str()), 0);
  TFileReplacement destination(folder.Path("link.png"));
  // The destination describes the file behind the link; the link itself would not be a regular
  // file.
  EXPECT_TRUE(destination.IsRegularFile());
  EXPECT_EQ(destination.ReadAll(), BytesOf("old content"));
  destination.Replace(BytesOf("new content"));
  EXPECT_EQ(LinkTarget(folder.Path("link.png")), "real/out.png");
  EXPECT_EQ(ReadTextFile(folder.Path("real/out.png")), "new content");
  // Link and file are in different folders, so leftovers are looked for in both.
  EXPECT_EQ(folder.Entries(), (Names{"link.png", "real"}));
  EXPECT_EQ(TemporariesIn(folder.Path("real")), Names{});
}

TEST(FileReplace, LinkToNothingRaisesAndCreatesNothing) {
  TempFolder folder;
  ASSERT_EQ(symlink("missing.png", folder.Path("link.png").c_str()), 0);
  // The message names the link, which is the path the user gave, and not the missing file.
  EXPECT_EQ(CreateErrorOf([&] { ReplaceFile(folder.Path("link.png"), BytesOf("content")); }),
            CreateError(folder.Path("link.png"), "It is a symbolic link to a file that does not exist"));
  EXPECT_EQ(LinkTarget(folder.Path("link.png")), "missing.png");
  // missing.png is absent from the list, so the call did not create a file through the link
  // either.
  EXPECT_EQ(folder.Entries(), Names{"link.png"});
}

TEST(FileReplace, HardLinkedFileIsReplacedByRenameAndItsOtherNameKeepsTheOldBytes) {
  TempFolder folder;
  WriteTextFile(folder.Path("a.png"), "old content that is long");
  ASSERT_EQ(link(folder.Path("a.png").c_str(), folder.Path("b.png").c_str()), 0);
  TFileReplacement destination(folder.Path("a.png"));
  EXPECT_EQ(destination.LinkCount(), 2u);
  // The rename puts a new inode under a.png and leaves the old one to b.png. Two names of one file
  // become two files with one name each.
  destination.Replace(BytesOf("new content"));
  EXPECT_EQ(ReadTextFile(folder.Path("a.png")), "new content");
  EXPECT_EQ(ReadTextFile(folder.Path("b.png")), "old content that is long");
  EXPECT_EQ(InfoOf(folder.Path("a.png")).st_nlink, 1u);
  EXPECT_EQ(InfoOf(folder.Path("b.png")).st_nlink, 1u);
  EXPECT_EQ(folder.Entries(), (Names{"a.png", "b.png"}));
}

TEST(FileReplace, WhatTheDestinationIsIsToldBeforeReplacing) {
  TempFolder folder;
  WriteTextFile(folder.Path("file.png"), "12345");
  ASSERT_EQ(link(folder.Path("file.png").c_str(), folder.Path("second.png").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    bool exists, isRegularFile;
    std::uint64_t linkCount, size;
  };
  // The folder's link count and size differ between file systems, so they are read from the folder
  // itself. The files were created before that and nothing changes the folder afterwards.
  const Case kCases[] = {
      {"nothing", folder.Path("missing.png"), false, false, 0, 0},
      {"a file with two names", folder.Path("file.png"), true, true, 2, 5},
      {"a device", "/dev/null", true, false, 1, 0},
      {"a folder", folder.Path(), true, false, InfoOf(folder.Path()).st_nlink,
       static_cast<std::uint64_t>(InfoOf(folder.Path()).st_size)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The destination is opened and dropped without a call to Replace; these answers are available
    // before anything is written.
    const TFileReplacement destination(c.path);
    EXPECT_EQ(destination.Exists(), c.exists);
    EXPECT_EQ(destination.IsRegularFile(), c.isRegularFile);
    EXPECT_EQ(destination.LinkCount(), c.linkCount);
    EXPECT_EQ(destination.Size(), c.size);
  }
}

TEST(FileReplace, FolderDestinationRaisesAndStays) {
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.Path("out.png").c_str(), 0755), 0);
  // The reason is the system's own text for an attempt to write to a folder.
  EXPECT_EQ(CreateErrorOf([&] { ReplaceFile(folder.Path("out.png"), BytesOf("content")); }),
            CreateError(folder.Path("out.png"), "Is a directory"));
  EXPECT_TRUE(S_ISDIR(InfoOf(folder.Path("out.png")).st_mode));
  EXPECT_EQ(folder.Entries(), Names{"out.png"});
}

// Another process changes the folder entry after the bytes are written and before the rename.
TEST(FileReplace, DestinationChangedMeanwhileRaisesAndTheNewcomerStays) {
  // For each case, change runs in the beforeRename hook and plays the other process; check then
  // looks at what that process left behind.
  struct Case {
    const char* name;
    bool existsBefore;
    std::function<void(const TempFolder&)> change;
    const char* reason;
    std::function<void(const TempFolder&)> check;
  };
  const auto linkToOther = [](const TempFolder& folder) {
    EXPECT_EQ(LinkTarget(folder.Path("out.png")), "other.png");
    EXPECT_EQ(ReadTextFile(folder.Path("other.png")), "other content");
  };
  const auto newcomerStays = [](const TempFolder& folder) {
    EXPECT_EQ(ReadTextFile(folder.Path("out.png")), "newcomer");
    EXPECT_EQ(ReadTextFile(folder.Path("other.png")), "other content");
  };
  const Case kCases[] = {
      {"the file became a link to another file", true,
       [](const TempFolder& folder) {
         // A failed ASSERT leaves only this lambda, not the test, so the replacement would still
         // go on.
         ASSERT_EQ(unlink(folder.Path("out.png").c_str()), 0);
         ASSERT_EQ(symlink("other.png", folder.Path("out.png").c_str()), 0);
       },
       "It became a symbolic link while it was processed", linkToOther},
      {"another file took the file's name", true,
       [](const TempFolder& folder) {
         // The newcomer is made under another name while the old file still exists, so the two
         // cannot share an inode number. Writing straight to out.png would have kept the old
         // inode.
         WriteTextFile(folder.Path("side.png"), "newcomer");
         ASSERT_EQ(rename(folder.Path("side.png").c_str(), folder.Path("out.png").c_str()), 0);
       },
       "Another file took its name while it was processed", newcomerStays},
      {"the file was removed", true,
       [](const TempFolder& folder) { ASSERT_EQ(unlink(folder.Path("out.png").c_str()), 0); },
       "It was removed while it was processed",
       [](const TempFolder& folder) { EXPECT_FALSE(std::filesystem::exists(folder.Path("out.png"))); }},
      {"a file appeared under the new file's name", false,
       [](const TempFolder& folder) { WriteTextFile(folder.Path("out.png"), "newcomer"); },
       "Another file took its name while it was processed", newcomerStays},
      {"a link appeared under the new file's name", false,
       [](const TempFolder& folder) { ASSERT_EQ(symlink("other.png", folder.Path("out.png").c_str()), 0); },
       "Another file took its name while it was processed", linkToOther},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // Where a link is involved it points to this file, so a write that followed the link would
    // show in its content.
    WriteTextFile(folder.Path("other.png"), "other content");
    if (c.existsBefore) WriteTextFile(folder.Path("out.png"), "old content");
    TReplaceOptions options;
    // The hook holds references to the case and the folder. It runs inside the ReplaceFile call
    // below, while both are still alive.
    options.beforeRename = [&] { c.change(folder); };
    EXPECT_EQ(CreateErrorOf([&] { ReplaceFile(folder.Path("out.png"), BytesOf("new content"), options); }),
              CreateError(folder.Path("out.png"), c.reason));
    c.check(folder);
    // The failed replacement also has to take its own temporary away.
    EXPECT_EQ(TemporariesIn(folder.Path()), Names{});
  }
}

// In a child: the cancellation stays for the rest of its process.
TEST(FileReplace, CancellingRemovesTheTemporaryAndStopsEveryLaterRename) {
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  const std::string later = folder.Path("later.png");
  WriteTextFile(target, "old content");
  // The child has its own copy of memory but works on the same folder, so the parent can check the
  // files afterwards.
  const std::string said = RunInChild([&] {
    std::string report;
    TReplaceOptions options;
    options.beforeRename = [&] {
      // The hook runs while the new bytes wait under their temporary name, so exactly one
      // temporary is expected at this moment.
      report += "temporaries before: " + std::to_string(TemporariesIn(folder.Path()).size()) + "\n";
      CancelReplacements();
      // The count is taken inside the hook, before the error unwinds anything. A zero therefore
      // means that CancelReplacements removed the file itself.
      report += "temporaries after: " + std::to_string(TemporariesIn(folder.Path()).size()) + "\n";
    };
    report += CreateErrorOf([&] { ReplaceFile(target, BytesOf("new content"), options); }) + "\n";
    // This replacement starts after the cancellation and has no hook. It must fail all the same,
    // because the cancellation is not tied to the one that was running.
    report += CreateErrorOf([&] { ReplaceFile(later, BytesOf("later content")); }) + "\n";
    report += ReplacementsCancelled() ? "cancelled" : "not cancelled";
    return report;
  });
  EXPECT_EQ(said, "temporaries before: 1\ntemporaries after: 0\n" + CreateError(target, "Interrupted") + "\n" +
                      CreateError(later, "Interrupted") + "\ncancelled");
  // The cancelled state lives in process memory, so the child's call does not reach the tests that
  // run after this one.
  EXPECT_FALSE(ReplacementsCancelled());  // this process was not cancelled
  EXPECT_EQ(ReadTextFile(target), "old content");
  // later.png is missing from the list, so the refused second replacement did not create it.
  EXPECT_EQ(folder.Entries(), Names{"out.png"});
}

TEST(FileReplace, FullDiskLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    const char* mountOptions;
    std::size_t newBytes;
    const char* reason;
  };
  // The tmpfs root takes one inode and the file the second; the small size takes the file and no
  // more than a few pages besides.
  const Case kCases[] = {
      {"no inode for a temporary file", "size=1m,nr_inodes=2", 100, "No inode left on the device for a temporary file"},
      {"no room for the new bytes", "size=64k,nr_inodes=100", 256 * 1024, "No space left on device"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // The tmpfs covers this folder only in the child's view. To the parent it stays an empty
    // folder that can be removed as usual.
    const std::string mountPoint = folder.Path("disk");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    const std::string target = mountPoint + "/out.png";
    const std::string said = InOwnTmpfs(mountPoint, c.mountOptions, [&] {
      WriteTextFile(target, "old content");
      const std::string error = CreateErrorOf([&] { ReplaceFile(target, Bytes(c.newBytes, 'n')); });
      // The content has to be read in here, because the tmpfs is gone once the child ends.
      const std::string content = ReadTextFile(target);
      return error + "\n" + content + "\n" + std::to_string(TemporariesIn(mountPoint).size()) + " temporaries";
    });
    // rfind with position 0 tests whether the text starts with the marker, and substr(6) cuts the
    // six characters of the marker off.
    if (said.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, CreateError(target, c.reason) + "\nold content\n0 temporaries");
  }
}

// Renames are whole: a reader of either name meets one complete content, whatever the two writers
// do, and each name ends with its writer's bytes.
TEST(FileReplace, TwoProcessesThroughTwoNamesOfOneFileNeverLeaveAPartOfOne) {
  TempFolder folder;
  const std::string first = folder.Path("a.png");
  const std::string second = folder.Path("b.png");
  // The three contents differ in both letter and length, so a shortened or mixed file equals none
  // of them.
  const std::string oldContent(100 * 1024, 'o');
  const std::string firstContent(300 * 1024, 'a');
  const std::string secondContent(200 * 1024, 'b');
  WriteTextFile(first, oldContent);
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);

  auto writer = [](const std::string& path, const std::string& content) {
    // The writers are processes rather than threads, so nothing held in memory can keep them
    // apart.
    const pid_t child = fork();
    if (child == 0) {
      try {
        // Many rounds make it likely that the writers overlap with each other and with the reads
        // below.
        for (int round = 0; round < 20; ++round) ReplaceFile(path, BytesOf(content));
      } catch (...) {
        // The child must not return into the test, where it would run the remaining checks and
        // destroy the folder. _exit ends it without destructors, and code 1 reports the error to
        // the parent.
        _exit(1);
      }
      _exit(0);
    }
    return child;
  };
  const pid_t writers[] = {writer(first, firstContent), writer(second, secondContent)};
  // -1 marks a writer that has not been collected yet, so no process is waited for a second time.
  int statuses[2] = {-1, -1};
  int running = 2;
  int partialReads = 0;
  while (running > 0) {
    for (const std::string& path : {first, second}) {
      const std::string got = ReadTextFile(path);
      // The old content counts as complete too: a name keeps it until the first rename over that
      // name.
      if (got != oldContent && got != firstContent && got != secondContent) ++partialReads;
    }
    for (int i = 0; i < 2; ++i) {
      // WNOHANG makes waitpid return 0 at once while the writer is still at work, so the reads go
      // on until both have ended.
      if (statuses[i] == -1 && waitpid(writers[i], &statuses[i], WNOHANG) == writers[i]) --running;
    }
  }
  EXPECT_EQ(partialReads, 0);
  // A writer killed by a signal fails here as well, as it has no exit code.
  for (const int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadTextFile(first), firstContent);
  EXPECT_EQ(ReadTextFile(second), secondContent);
  EXPECT_EQ(folder.Entries(), (Names{"a.png", "b.png"}));
}

// The lock is held from opening to the end: a second run waits, then works on the file the first
// one left, not on the one it replaced.
TEST(FileReplace, WaitingRunWorksOnTheFileTheFirstRunLeft) {
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  WriteTextFile(target, "old content");
  // The pointer lets the first run end in the middle of the test, by reset, while the second one
  // is waiting.
  auto firstRun = std::make_unique<TFileReplacement>(target);
  // The flag is atomic because this thread reads it while the other may write it. secondRead needs
  // no such care, as it is read only after the join.
  std::atomic<bool> secondHasOpened{false};
  Bytes secondRead;
  std::thread secondRun([&] {
    // The second run stops in this constructor until the first run is over, so the flag on the
    // next line shows when it got through.
    TFileReplacement destination(target);
    secondHasOpened = true;
    secondRead = destination.ReadAll();
  });
  // Gives the second run time to reach the lock; were there no lock, it would have read by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(secondHasOpened);
  firstRun->Replace(BytesOf("first run's content"));
  // This gives up the lock and has to come before the join; the other way round, both threads
  // would wait for ever.
  firstRun.reset();
  secondRun.join();
  // The first run's rename put a new file under the name while the second waited. Bytes of the old
  // content here would mean it had kept to the replaced file.
  EXPECT_EQ(secondRead, BytesOf("first run's content"));
}

TEST(FileReplace, MissingFolderRaisesWithTheSystemsReason) {
  TempFolder folder;
  const std::string target = folder.Path("nowhere/out.png");
  // The reason is the system's text for the missing parent folder, and the empty listing below
  // shows that the folder was not created.
  EXPECT_EQ(CreateErrorOf([&] { ReplaceFile(target, BytesOf("content")); }),
            CreateError(target, "No such file or directory"));
  EXPECT_EQ(folder.Entries(), Names{});
}

TEST(FileReplace, DevicesTakeTheBytesAsAStream) {
  for (const char* device : {"/dev/null", "/dev/full"}) {
    // A missing device, or one that is not a character device, ends the whole test as skipped
    // before anything is written.
    struct stat info {};
    if (stat(device, &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no " << device << " here";
  }
  ReplaceFile("/dev/null", Bytes(1000, 'x'));
  // Every write to /dev/full fails for want of space. That happens while writing to an open
  // device, hence EWriteError and not EFCreateError.
  EXPECT_THROW(ReplaceFile("/dev/full", Bytes(1000, 'x')), EWriteError);
  // A rename over the device would have left a regular file in its place, which matters most when
  // the tests run as root.
  EXPECT_TRUE(S_ISCHR(InfoOf("/dev/null").st_mode));
  EXPECT_TRUE(S_ISCHR(InfoOf("/dev/full").st_mode));
}

}  // namespace
