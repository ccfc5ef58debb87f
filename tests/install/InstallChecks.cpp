// The project as a user outside it gets it: installed into a fresh prefix, found by another
// project through CMake and through pkg-config, and packed as a Debian package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/LibpngOracle.h"
#include "tests/support/PngBuilder.h"
#include "tests/support/QuickStartRun.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The overload used here throws on a file system error other than a missing file; a path that is
// simply absent gives false.
bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Runs a command and fails the test with its output when it does not end with status 0.
ProcessResult RunOrFail(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& workingFolder = "") {
  // A non-empty workingFolder matters to commands that write relative to where they run, as make
  // does further down.
  ProcessResult result = RunProcess(program, arguments, "", workingFolder);
  // EXPECT records the failure but does not stop the caller, which still gets the result and goes
  // on, so one failed command can bring further failures after it.
  EXPECT_EQ(result.exitStatus, 0) << program << " failed:\n" << result.standardOutput << result.standardError;
  return result;
}

// The installed or packed tool on a 2 x 1 RGBA image: the transparent pixel turns black, the other stays.
void ExpectToolBlackens(const std::string& tool, const std::vector<std::string>& environment = {}) {
  TempFolder folder;
  // The IDAT holds one row: filter byte 0, then (200, 100, 50) with alpha 0 and (1, 2, 3) with
  // alpha 255, nine bytes in all.
  const Bytes input =
      PngBuilder().Signature().Ihdr(2, 1, 8, 6).Idat(Zlib({0, 200, 100, 50, 0, 1, 2, 3, 255})).Iend().Bytes();
  WriteTextFile(folder.Path("in.png"), std::string(input.begin(), input.end()));
  // The env program takes NAME=value settings before the command it starts, so the settings have
  // to come ahead of the tool. With none, env just starts the tool.
  std::vector<std::string> arguments = environment;
  arguments.push_back(tool);
  // The tool gets one argument with its fields divided by bars: the input path stands first and
  // the output path fourth.
  arguments.push_back(folder.Path("in.png") + "|5|9|" + folder.Path("out.png") + "|");
  const ProcessResult run = RunOrFail(PNGBLACK_ENV_PROGRAM, arguments);
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the name and version.
  EXPECT_EQ(run.standardOutput.rfind("pngblack " PNGBLACK_VERSION, 0), 0u) << run.standardOutput;
  const std::string written = ReadTextFile(folder.Path("out.png"));
  // libpng decodes the result, so the check does not rely on the project's own reader.
  const OracleImage output = DecodeWithLibpng(Bytes(written.begin(), written.end()));
  ASSERT_TRUE(output.ok) << output.error;
  EXPECT_EQ(output.samples, (Bytes{0, 0, 0, 0, 1, 2, 3, 255}));
}

// Each test gets a new fixture object, and with it its own folder and a fresh install, so no test
// sees files another one left in the prefix.
class Install : public testing::Test {
 protected:
  void SetUp() override {
    RunOrFail(PNGBLACK_CMAKE_PROGRAM, {"--install", PNGBLACK_BUILD_DIR, "--prefix", prefix_});
  }
  std::string Installed(const std::string& relativePath) const { return prefix_ + "/" + relativePath; }
  std::string LibraryDir() const { return Installed(PNGBLACK_INSTALL_LIBDIR); }
  // What a program linked to the installed library needs to find it at run time.
  std::vector<std::string> RunEnvironment() const {
    // A static library is already inside the program, so no setting is needed and the callers'
    // loops add nothing.
    if (!PNGBLACK_SHARED) return {};
    return {"LD_LIBRARY_PATH=" + LibraryDir()};
  }

  // folder_ must stay declared before prefix_: members are initialised in this order, and prefix_
  // is made from folder_.
  TempFolder folder_;
  std::string prefix_ = folder_.Path("prefix");
};

TEST_F(Install, PutsEveryPartInPlaceAndShowsOneVersion) {
  // The version literal is joined on at compile time: a version of 1.2.3 would give
  // libpngblack.so.1.2.3.
  const std::string library = PNGBLACK_SHARED ? "libpngblack.so." PNGBLACK_VERSION : "libpngblack.a";
  const std::string libdir = PNGBLACK_INSTALL_LIBDIR;
  const std::vector<std::string> paths = {"bin/pngblack",
                                          "share/man/man1/pngblack.1",
                                          libdir + "/" + library,
                                          "include/pngblack/png/PngImage.h",
                                          "include/pngblack/platform/Bitmap.h",
                                          libdir + "/cmake/pngblack/pngblackConfig.cmake",
                                          libdir + "/cmake/pngblack/pngblackConfigVersion.cmake",
                                          libdir + "/pkgconfig/pngblack.pc",
                                          "share/doc/pngblack/README.md",
                                          "share/doc/pngblack/LICENSE"};
  // EXPECT rather than ASSERT, so a single run lists every path that is absent.
  for (const std::string& path : paths) {
    EXPECT_TRUE(Exists(Installed(path))) << path;
  }
  // The system's libpng file names stay free.
  EXPECT_FALSE(Exists(LibraryDir() + "/libpng.a"));
  EXPECT_FALSE(Exists(LibraryDir() + "/libpng.so"));
  if (PNGBLACK_SHARED) {
    // The 1 is written out here and not taken from PNGBLACK_VERSION, so a new number in that file
    // name means changing this line too.
    EXPECT_TRUE(Exists(LibraryDir() + "/libpngblack.so.1"));
  }

  const std::string version = PNGBLACK_VERSION;
  // The closing quote belongs to the searched text, so 1.2 does not pass for 1.2.3; the line end
  // does the same for the pkg-config file below.
  EXPECT_NE(ReadTextFile(Installed(PNGBLACK_INSTALL_LIBDIR "/cmake/pngblack/pngblackConfigVersion.cmake"))
                .find("set(PACKAGE_VERSION \"" + version + "\")"),
            std::string::npos);
  EXPECT_NE(ReadTextFile(Installed(PNGBLACK_INSTALL_LIBDIR "/pkgconfig/pngblack.pc")).find("Version: " + version + "\n"),
            std::string::npos);
  EXPECT_NE(ReadTextFile(Installed("share/man/man1/pngblack.1")).find("\"pngblack " + version + "\""),
            std::string::npos);
  // No environment is passed, even for a shared build: the installed tool has to find its library
  // without an added LD_LIBRARY_PATH.
  ExpectToolBlackens(Installed("bin/pngblack"));
}

TEST_F(Install, CMakeConsumerFindsThePackageBuildsAndRuns) {
  const std::string build = folder_.Path("consumer-build");
  // CMAKE_PREFIX_PATH leads find_package to the fresh prefix. Generator and compiler are passed on
  // so that the consumer is built with the configured tools.
  RunOrFail(PNGBLACK_CMAKE_PROGRAM, {"-S", PNGBLACK_CONSUMER_DIR, "-B", build, "-G", PNGBLACK_CMAKE_GENERATOR,
                                     "-DCMAKE_PREFIX_PATH=" + prefix_, "-DCMAKE_CXX_COMPILER=" PNGBLACK_CXX_COMPILER,
                                     "-DCMAKE_BUILD_TYPE=Release"});
  RunOrFail(PNGBLACK_CMAKE_PROGRAM, {"--build", build});
  // The imported target names the prefix it was installed into, not this build tree.
  const std::string targets = ReadTextFile(Installed(PNGBLACK_INSTALL_LIBDIR "/cmake/pngblack/pngblackTargets.cmake"));
  // A build path left in the targets file would tie the installed package to a folder its users do
  // not have.
  EXPECT_EQ(targets.find(PNGBLACK_BUILD_DIR), std::string::npos);
  std::vector<std::string> command = {PNGBLACK_ENV_PROGRAM};
  for (const std::string& setting : RunEnvironment()) command.push_back(setting);
  command.push_back(build + "/consumer");
  ExpectQuickStartWorks(command);
}

TEST_F(Install, PkgConfigConsumerBuildsAndRuns) {
  if (std::string(PNGBLACK_MAKE_PROGRAM).empty() || std::string(PNGBLACK_PKG_CONFIG_PROGRAM).empty()) {
    GTEST_SKIP() << "make or pkg-config is missing";
  }
  // pkg-config searches the folders in this variable before its default ones, so the fresh install
  // wins over a system-wide one.
  const std::string pkgConfigPath = "PKG_CONFIG_PATH=" + LibraryDir() + "/pkgconfig";
  const ProcessResult flags =
      RunOrFail(PNGBLACK_ENV_PROGRAM, {pkgConfigPath, PNGBLACK_PKG_CONFIG_PROGRAM, "--cflags", "pngblack"});
  EXPECT_NE(flags.standardOutput.find("include/pngblack"), std::string::npos) << flags.standardOutput;
  const ProcessResult version =
      RunOrFail(PNGBLACK_ENV_PROGRAM, {pkgConfigPath, PNGBLACK_PKG_CONFIG_PROGRAM, "--modversion", "pngblack"});
  // The whole output is compared, line end included, so extra text fails as well.
  EXPECT_EQ(version.standardOutput, PNGBLACK_VERSION "\n");

  const std::string build = folder_.Path("consumer-make");
  // The folder has to exist before make can be started in it.
  std::filesystem::create_directories(build);
  // The Makefile is named by its full path while make runs in the new folder, so relative outputs
  // land there. CXX and PKG_CONFIG follow make and override the Makefile's own assignments;
  // PKG_CONFIG_PATH precedes it and reaches pkg-config through the environment.
  RunOrFail(PNGBLACK_ENV_PROGRAM,
            {pkgConfigPath, PNGBLACK_MAKE_PROGRAM, "-f", PNGBLACK_CONSUMER_DIR "/Makefile",
             "CXX=" PNGBLACK_CXX_COMPILER, "PKG_CONFIG=" PNGBLACK_PKG_CONFIG_PROGRAM},
            build);
  std::vector<std::string> command = {PNGBLACK_ENV_PROGRAM};
  for (const std::string& setting : RunEnvironment()) command.push_back(setting);
  command.push_back(build + "/consumer");
  ExpectQuickStartWorks(command);
}

TEST_F(Install, ManualPageFormatsWithoutWarnings) {
  if (std::string(PNGBLACK_GROFF_PROGRAM).empty() || std::string(PNGBLACK_MAN_PROGRAM).empty()) {
    GTEST_SKIP() << "groff or man is missing";
  }
  const std::string page = Installed("share/man/man1/pngblack.1");
  // -ww turns on all warnings and -z drops the formatted page. Warnings need not change the exit
  // status, so standard error is checked for being empty.
  const ProcessResult lint = RunOrFail(PNGBLACK_GROFF_PROGRAM, {"-man", "-ww", "-z", page});
  EXPECT_EQ(lint.standardError, "");
  // -l formats the named file instead of searching the manual path, and MANWIDTH fixes the line
  // width whatever the terminal.
  const ProcessResult shown = RunOrFail(PNGBLACK_ENV_PROGRAM, {"MANWIDTH=80", PNGBLACK_MAN_PROGRAM, "-l", page});
  for (const char* part : {"SYNOPSIS", "EXIT STATUS", "WHAT IS WRITTEN", "EXAMPLES", "LIMITS", "pngblack " PNGBLACK_VERSION}) {
    EXPECT_NE(shown.standardOutput.find(part), std::string::npos) << part;
  }
}

TEST(DebianPackage, HoldsEverythingAndItsToolRuns) {
  if (std::string(PNGBLACK_DPKG_DEB_PROGRAM).empty()) GTEST_SKIP() << "dpkg-deb is missing";
  TempFolder folder;
  RunOrFail(PNGBLACK_CPACK_PROGRAM, {"-G", "DEB", "--config", PNGBLACK_BUILD_DIR "/CPackConfig.cmake", "-B", folder.Path()});
  std::string package;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    // package stays empty when no .deb turns up; the ASSERT below then ends the test before
    // dpkg-deb is run on it.
    if (entry.path().extension() == ".deb") package = entry.path();
  }
  ASSERT_EQ(std::filesystem::path(package).filename().string().rfind("pngblack_" PNGBLACK_VERSION "_", 0), 0u)
      << "no package made: " << package;

  const ProcessResult fields = RunOrFail(PNGBLACK_DPKG_DEB_PROGRAM, {"-f", package, "Package", "Version", "Depends"});
  EXPECT_NE(fields.standardOutput.find("Package: pngblack\n"), std::string::npos) << fields.standardOutput;
  EXPECT_NE(fields.standardOutput.find("Version: " PNGBLACK_VERSION "\n"), std::string::npos) << fields.standardOutput;
  // Only the name is searched for, so a version condition after it does not matter.
  EXPECT_NE(fields.standardOutput.find("zlib1g"), std::string::npos) << fields.standardOutput;

  const std::string contents = RunOrFail(PNGBLACK_DPKG_DEB_PROGRAM, {"-c", package}).standardOutput;
  const std::string library = PNGBLACK_SHARED ? "libpngblack.so." PNGBLACK_VERSION : "libpngblack.a";
  // The line end in each entry pins the end of a path in the listing. Entries beginning with a
  // bare slash leave out the library folder, whose name differs between systems. The slash before
  // the library name also keeps a link's target from matching.
  const std::vector<std::string> paths = {"./usr/bin/pngblack\n",
                                          "./usr/share/man/man1/pngblack.1\n",
                                          "/" + library + "\n",
                                          "./usr/include/pngblack/png/PngImage.h\n",
                                          "/cmake/pngblack/pngblackConfig.cmake\n",
                                          "/cmake/pngblack/pngblackTargets.cmake\n",
                                          "/pkgconfig/pngblack.pc\n",
                                          "./usr/share/doc/pngblack/LICENSE\n"};
  for (const std::string& path : paths) {
    EXPECT_NE(contents.find(path), std::string::npos) << path;
  }

  const std::string root = folder.Path("root");
  // -x only unpacks the files: nothing is installed on the system and no package scripts run.
  RunOrFail(PNGBLACK_DPKG_DEB_PROGRAM, {"-x", package, root});
  ExpectToolBlackens(root + "/usr/bin/pngblack");
}

}  // namespace
