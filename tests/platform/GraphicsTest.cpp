// The graphic base class: atomic saving, loading, equality and the format registry.
#include "platform/Graphics.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempFolder.h"

namespace {

// A graphic whose data is a byte string; it can be told to fail half-way through saving.
class TBytesGraphic : public TGraphic {
 public:
  // Both arguments have defaults, so TOtherGraphic, which inherits this constructor, and a bare
  // std::make_unique both give an empty graphic that saves without failing.
  explicit TBytesGraphic(std::string bytes = {}, bool failsHalfWay = false)
      : bytes_(std::move(bytes)), failsHalfWay_(failsHalfWay) {}

  const char* ClassName() const override { return "TBytesGraphic"; }
  void DrawOnCanvas(TCanvas&, const TRect&) override {}
  bool IsEmpty() const override { return bytes_.empty(); }
  int Height() const override { return 1; }
  int Width() const override { return static_cast<int>(bytes_.size()); }
  void ChangeHeight(int) override {}
  void ChangeWidth(int) override {}

  // Replaces the data instead of adding to it: without the clear, a second load into the same
  // graphic would join both files' bytes.
  void LoadFromStream(TStream& stream) override {
    bytes_.clear();
    char chunk[7];  // odd size: several reads, a short last one
    // Only the bytes just read are appended, because after a short read the rest of chunk still
    // holds bytes of the previous one. A result of 0 ends the loop.
    for (std::int64_t got; (got = stream.Read(chunk, sizeof chunk)) > 0;) bytes_.append(chunk, static_cast<std::size_t>(got));
  }
  void SaveToStream(TStream& stream) override {
    // For an odd length the extra byte goes into the second part: the 11 bytes of "new content"
    // are written as 5 and then 6.
    const std::size_t half = bytes_.size() / 2;
    stream.Write(bytes_.data(), static_cast<std::int64_t>(half));
    // Raising between the two writes means that the stream has already taken real data, so
    // SaveFile has a partial result to get rid of.
    if (failsHalfWay_) RaiseOutOfMemory();
    stream.Write(bytes_.data() + half, static_cast<std::int64_t>(bytes_.size() - half));
  }

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool failsHalfWay_;
};

// Shares the data and streaming of TBytesGraphic and differs in its type and class name alone, so
// the equality cases can vary the class while the bytes stay equal.
class TOtherGraphic : public TBytesGraphic {
 public:
  using TBytesGraphic::TBytesGraphic;
  const char* ClassName() const override { return "TOtherGraphic"; }
};

// Follows symbolic links, as stat does. A failed stat is recorded as a test failure and yields 0,
// since info starts zeroed; a fatal assertion could not be used in a function that returns a
// value.
mode_t PermissionsOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // Drops the file type bits and keeps the permission bits along with set-user-ID, set-group-ID
  // and sticky.
  return info.st_mode & 07777;
}

using Names = std::vector<std::string>;

// The save fails after 13 of its 26 bytes. Content, permissions and folder listing must then all
// be as before the call.
TEST(SaveFile, FailureLeavesAnExistingTargetUntouched) {
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  WriteTextFile(target, "old content");
  // The mode is set with chmod because the mode of a newly created file depends on the umask.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  TBytesGraphic graphic("new content that is longer", /*failsHalfWay=*/true);
  // The exception raised inside SaveToStream has to come out of SaveFile with its own class, not
  // turned into a write or create error.
  EXPECT_THROW(graphic.SaveFile(target), EOutOfMemory);
  EXPECT_EQ(ReadTextFile(target), "old content");
  EXPECT_EQ(PermissionsOf(target), 0640u);
  EXPECT_EQ(folder.Entries(), Names{"out.png"});  // no temporary file stays behind
}

TEST(SaveFile, FailureLeavesNoNewFile) {
  TempFolder folder;
  TBytesGraphic graphic("new content", /*failsHalfWay=*/true);
  EXPECT_THROW(graphic.SaveFile(folder.Path("out.png")), EOutOfMemory);
  // An empty listing rules out both a half-written out.png and a leftover temporary file.
  EXPECT_EQ(folder.Entries(), Names{});
}

TEST(SaveFile, ReplacesContentAndKeepsPermissions) {
  const ScopedUmask mask(022);  // a new file would get 0644, so 0640 can only be kept
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  // The old text is the longer one, so writing over it in place without cutting it would leave a
  // visible tail.
  WriteTextFile(target, "old content that is longer than the new one");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  TBytesGraphic graphic("new content");
  graphic.SaveFile(target);
  EXPECT_EQ(ReadTextFile(target), "new content");
  EXPECT_EQ(PermissionsOf(target), 0640u);
  EXPECT_EQ(folder.Entries(), Names{"out.png"});
}

TEST(SaveFile, NewFileGetsTheUsualPermissions) {
  // Fixes the umask for the test, so the expected mode does not depend on the environment the
  // tests run in.
  const ScopedUmask mask(022);
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  TBytesGraphic graphic("content");
  graphic.SaveFile(target);
  EXPECT_EQ(ReadTextFile(target), "content");
  EXPECT_EQ(PermissionsOf(target), 0644u);  // 0666 less the umask
}

TEST(SaveFile, HardLinkedTargetIsReplacedAndItsOtherNameKeepsTheOldBytes) {
  TempFolder folder;
  const std::string target = folder.Path("out.png");
  const std::string otherName = folder.Path("other.png");
  WriteTextFile(target, "old content");
  // Both names now lead to the same inode. A save that wrote into the existing file would change
  // what other.png shows as well.
  ASSERT_EQ(link(target.c_str(), otherName.c_str()), 0);
  TBytesGraphic("new content").SaveFile(target);
  EXPECT_EQ(ReadTextFile(target), "new content");
  EXPECT_EQ(ReadTextFile(otherName), "old content");  // never written into, so never cut short
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // A link count of 1 shows that out.png is a new inode, no longer shared with other.png.
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(folder.Entries(), (Names{"other.png", "out.png"}));
}

// A temporary file named by adding something to the target's name would go over the limit here and
// fail to be created, so the temporary name must not grow with the target's.
TEST(SaveFile, LongestNameIsCreatedAndReplaced) {
  TempFolder folder;
  const std::string name = std::string(251, 'n') + ".png";  // 255 bytes, the most a name may have
  // The folder outlives both passes: the first one creates the file and the second one replaces
  // it.
  for (const char* content : {"first", "second"}) {
    SCOPED_TRACE(content);
    TBytesGraphic(content).SaveFile(folder.Path(name));
    EXPECT_EQ(ReadTextFile(folder.Path(name)), content);
    EXPECT_EQ(folder.Entries(), Names{name});
  }
}

// Saves as the unprivileged user "nobody" in a child process; what it raised, or "saved".
std::string SaveAsNobody(const std::string& target) {
  // The change of user happens in a child because a process that gives up root this way cannot
  // take it back, and the calling test still needs root for its later cases.
  return RunInChild([&]() -> std::string {
    constexpr uid_t kNobody = 65534;
    // The order matters: once setuid has succeeded the process may no longer change its groups.
    // Emptying the supplementary groups keeps root's group memberships from granting access. If a
    // step fails, the returned text matches no expected message, so the test fails.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return "cannot become nobody";
    try {
      TBytesGraphic("new content").SaveFile(target);
      return "saved";
    } catch (const Exception& error) {
      return error.Message();
    }
  });
}

// Whatever the folder allows, another user's file is never written into, and a new file cannot
// take its place: it would change owner.
TEST(SaveFile, AnotherUsersFileStaysAsItWas) {
  // Root is needed twice: to own the target file and to let the child become another user.
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  struct Case {
    const char* name;
    const char* folderName;
    mode_t folderMode;
    mode_t fileMode;
    // The end of the expected message, after the quoted path.
    const char* reason;
  };
  // The last octal digit of each mode is what applies to nobody. In the first case the folder
  // would allow a replacement but the file is not writable; in the second both are allowed and
  // only ownership stands in the way; in the third the file is writable but no new file can be
  // made beside it.
  const Case kCases[] = {
      {"read-only file in an open folder", "open", 0777, 0444, "Permission denied"},
      {"writable file in an open folder", "open", 0777, 0666, "Owned by another user; a new file cannot be given that owner"},
      {"writable file in a closed folder", "closed", 0555, 0666, "Permission denied"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // The child needs search permission on the outer folder. Without it every case would end in
    // "Permission denied" before the modes under test mattered.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string inner = folder.Path(c.folderName);
    ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
    const std::string target = inner + "/out.png";
    WriteTextFile(target, "old content");
    // Both modes are set by chmod after the file exists, since the umask would trim a mode such as
    // 0777 given to mkdir.
    ASSERT_EQ(chmod(target.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(inner.c_str(), c.folderMode), 0);

    // The whole message is compared, so it must name the requested target and not a temporary
    // file.
    EXPECT_EQ(SaveAsNobody(target), "Cannot create file \"" + target + "\". " + c.reason);
    EXPECT_EQ(ReadTextFile(target), "old content");
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);  // still root's file, with its permissions
    EXPECT_EQ(info.st_mode & 07777, c.fileMode);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(inner)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, Names{"out.png"});  // no temporary file stays behind
    ASSERT_EQ(chmod(inner.c_str(), 0755), 0);
  }
}

TEST(SaveFile, MissingFolderReportsTheTarget) {
  TempFolder folder;
  const std::string target = folder.Path("nowhere/out.png");
  TBytesGraphic graphic("content");
  try {
    graphic.SaveFile(target);
    FAIL() << "no error raised";
  } catch (const EFCreateError& error) {
    // The path in the message is the one the caller passed, even if the step that failed was
    // creating some other file in that folder.
    EXPECT_EQ(error.Message(), "Cannot create file \"" + target + "\". No such file or directory");
  }
  EXPECT_EQ(folder.Entries(), Names{});
}

// Replacing the pipe with a regular file would leave the reader without data, so the bytes must go
// into the pipe itself.
TEST(SaveFile, PipeIsWrittenDirectly) {
  TempFolder folder;
  const std::string pipe = folder.Path("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // With a reader present, opening the pipe for writing does not block.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  // The reader has to stay open until the save is over: without one, opening for writing could
  // block and writing would raise SIGPIPE.
  ASSERT_GE(reader, 0);
  TBytesGraphic graphic("through the pipe");
  graphic.SaveFile(pipe);
  char got[64] = {};
  // A single read is enough: the two writes of 8 bytes each are both in the pipe's buffer by the
  // time SaveFile returns.
  const ssize_t count = read(reader, got, sizeof got);
  close(reader);
  // A failed read gives -1, which is turned into length 0 because as a size_t it would become a
  // huge length.
  EXPECT_EQ(std::string(got, count > 0 ? static_cast<std::size_t>(count) : 0), "through the pipe");
  struct stat info {};
  ASSERT_EQ(lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(folder.Entries(), Names{"pipe"});
}

TEST(SaveFile, FullDeviceRaisesWriteError) {
  struct stat info {};
  // The type is checked too, because a regular file at this path would accept the data and no
  // error would come.
  if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full here";
  TBytesGraphic graphic(std::string(1000, 'x'));
  // Writes to this device fail for lack of space. The error must reach the caller even when it
  // shows only as buffered bytes are flushed.
  EXPECT_THROW(graphic.SaveFile("/dev/full"), EWriteError);
  // The path must still be a character device, which shows that the save did not put a regular
  // file in its place.
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(SaveFile, SymbolicLinkStaysAndItsFileIsReplaced) {
  TempFolder folder;
  WriteTextFile(folder.Path("real.png"), "old content");
  // The link's text is relative, so it is resolved against the link's own folder and not the
  // current directory.
  ASSERT_EQ(symlink("real.png", folder.Path("link.png").c_str()), 0);
  TBytesGraphic graphic("new content");
  graphic.SaveFile(folder.Path("link.png"));
  struct stat info {};
  // lstat describes the link itself, where stat would follow it and report the regular file.
  ASSERT_EQ(lstat(folder.Path("link.png").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadTextFile(folder.Path("real.png")), "new content");
  EXPECT_EQ(folder.Entries(), (Names{"link.png", "real.png"}));
}

// The 15 bytes arrive in LoadFromStream as reads of 7, 7 and 1, so stopping after the first read
// or losing the short last one would show.
TEST(LoadFile, ReadsTheWholeFile) {
  TempFolder folder;
  const std::string path = folder.Path("in.png");
  WriteTextFile(path, "fifteen bytes..");
  TBytesGraphic graphic;
  graphic.LoadFile(path);
  EXPECT_EQ(graphic.Bytes(), "fifteen bytes..");
}

TEST(LoadFile, MissingFileRaisesOpenError) {
  TempFolder folder;
  TBytesGraphic graphic;
  EXPECT_THROW(graphic.LoadFile(folder.Path("missing.png")), EFOpenError);
}

// Two empty graphics are equal whatever their classes. Once either holds data, both the class and
// the streamed bytes must match.
TEST(Graphic, EqualityComparesClassAndStreamedData) {
  struct Case {
    const char* name;
    std::unique_ptr<TBytesGraphic> a;
    std::unique_ptr<TBytesGraphic> b;
    bool want;
  };
  Case cases[] = {
      {"both empty, different classes", std::make_unique<TBytesGraphic>(), std::make_unique<TOtherGraphic>(), true},
      {"same class, same data", std::make_unique<TBytesGraphic>("abc"), std::make_unique<TBytesGraphic>("abc"), true},
      {"same class, other data", std::make_unique<TBytesGraphic>("abc"), std::make_unique<TBytesGraphic>("abd"), false},
      {"other class, same data", std::make_unique<TBytesGraphic>("abc"), std::make_unique<TOtherGraphic>("abc"), false},
      {"one empty", std::make_unique<TBytesGraphic>("abc"), std::make_unique<TBytesGraphic>(), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pair is compared in both directions, so a result that depends on which side is asked
    // fails the test.
    EXPECT_EQ(c.a->Equals(*c.b), c.want);
    EXPECT_EQ(c.b->Equals(*c.a), c.want);
  }
}

TEST(Graphic, AssignmentErrorsNameBothClasses) {
  TBytesGraphic graphic("abc");
  TPersistent other;
  try {
    graphic.AssignInto(other);
    // ADD_FAILURE lets the test go on to the second assignment, where FAIL would return here.
    ADD_FAILURE() << "no error raised";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "Cannot assign a TBytesGraphic to a TPersistent");
  }
  try {
    graphic.AssignFrom(other);
    ADD_FAILURE() << "no error raised";
  } catch (const EConvertError& error) {
    // The source comes first in both messages: for AssignFrom that is the argument, for AssignInto
    // the graphic itself.
    EXPECT_EQ(error.Message(), "Cannot assign a TPersistent to a TBytesGraphic");
  }
}

TEST(Graphic, TransparentFlagNotifiesOnlyWhenItChanges) {
  TBytesGraphic graphic("abc");
  // The flag is already false in a new graphic, so this call changes nothing and must not mark it
  // as modified.
  graphic.SetTransparent(false);
  EXPECT_FALSE(graphic.Modified());
  graphic.SetTransparent(true);
  EXPECT_TRUE(graphic.IsTransparent());
  EXPECT_TRUE(graphic.Modified());
}

// These are plain functions so that the registry's answer can be compared with their addresses.
std::unique_ptr<TGraphic> MakeBytesGraphic() { return std::make_unique<TBytesGraphic>(); }
std::unique_ptr<TGraphic> MakeOtherGraphic() { return std::make_unique<TOtherGraphic>(); }

TEST(PictureFormats, LookUpIgnoresCaseAndLaterRegistrationWins) {
  RegisterPictureFormat("tSt", "Test pictures", &MakeBytesGraphic);
  EXPECT_EQ(FindPictureFormat("TST"), &MakeBytesGraphic);
  EXPECT_EQ(PictureFormatDescription("tst"), "Test pictures");
  // The same extension in another case hides the earlier entry, for the maker and the description
  // alike.
  RegisterPictureFormat("TST", "Other pictures", &MakeOtherGraphic);
  EXPECT_EQ(FindPictureFormat("tst"), &MakeOtherGraphic);
  EXPECT_EQ(PictureFormatDescription("Tst"), "Other pictures");
  // One call removes both registrations: afterwards the lookup gives null instead of falling back
  // to MakeBytesGraphic. It also leaves nothing registered under this extension for later tests in
  // the process.
  UnregisterPictureFormat("tsT");
  EXPECT_EQ(FindPictureFormat("tst"), nullptr);
  EXPECT_EQ(PictureFormatDescription("tst"), "");
}

}  // namespace
