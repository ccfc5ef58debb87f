// The README's multi-host command run for real: this machine and an sshd on 127.0.0.1 share the files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LibpngOracle.h"
#include "tests/support/LibpngWriter.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The ssh login the test's hosts file names beside ':' (this machine).
const char kHostAlias[] = "pngblack-test-host";

// The first indented block under "## Beyond one machine": the command users copy.
std::string ReadmeCommand() {
  std::istringstream readme(ReadTextFile(PNGBLACK_README_PATH));
  std::string line, command;
  bool inSection = false;
  while (std::getline(readme, line)) {
    if (line.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = line == "## Beyond one machine";
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("    ", 0) == 0) {
      command += line.substr(4) + "\n";
    } else if (!command.empty()) {
      break;
    }
  }
  return command;
}

// Where a program is on PATH, or "" when it is not there.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A port on 127.0.0.1 that nothing listened on a moment ago.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool isListening = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return isListening;
}

// An sshd in the foreground (-D) for the test's lifetime; the guard stops the one it started.
class SshServer {
 public:
  SshServer() = default;
  ~SshServer() { Stop(); }
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // Starts sshd with the config and waits until it accepts connections on port. On failure returns
  // false and leaves what sshd said in its log file.
  bool Start(const std::string& sshd, const std::string& config, const std::string& log, int port) {
    std::vector<std::string> arguments = {sshd, "-D", "-f", config, "-E", log};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int failure = posix_spawn(&pid_, sshd.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
      pid_ = -1;
      return false;
    }
    for (int tries = 0; tries < 200; ++tries) {  // up to 20 s on a busy machine
      if (Accepts(port)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Stop();
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    static_cast<void>(kill(pid_, SIGTERM));  // already gone is fine
    int status = 0;
    static_cast<void>(waitpid(pid_, &status, 0));
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Held for the test's run: other builds' runs of it on this machine share the remote home folder.
class MachineLock {
 public:
  explicit MachineLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    if (fd_ >= 0) static_cast<void>(flock(fd_, LOCK_EX));  // without the lock the test still runs
  }
  ~MachineLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_;
};

// An RGBA image with a transparent area whose colours are not black, the rest varied; the seed
// makes each file different.
Bytes TestImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  LibpngFixture fixture;
  fixture.width = width;
  fixture.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool isTransparent = (x + y + seed) % 5 == 0 || x < width / 4;
      fixture.samples.insert(fixture.samples.end(),
                             {static_cast<std::uint16_t>((x * 9 + seed * 31) & 255),
                              static_cast<std::uint16_t>((y * 5 + seed) & 255), static_cast<std::uint16_t>(200 - seed),
                              static_cast<std::uint16_t>(isTransparent ? 0 : (x * y + 40) & 255)});
    }
  }
  return EncodeWithLibpng(fixture);
}

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

// libpng's view: the returned file holds the original's pixels, transparent ones black.
void ExpectBlackenedPixels(const Bytes& original, const Bytes& returned) {
  const OracleImage before = DecodeWithLibpng(original);
  const OracleImage after = DecodeWithLibpng(returned);
  ASSERT_TRUE(before.ok) << before.error;
  ASSERT_TRUE(after.ok) << after.error;
  ASSERT_EQ(after.width, before.width);
  ASSERT_EQ(after.height, before.height);
  ASSERT_EQ(after.channels, 4);
  ASSERT_EQ(after.samples.size(), before.samples.size());
  std::size_t blackened = 0;
  for (std::size_t i = 0; i < before.samples.size(); i += 4) {
    const bool isTransparent = before.samples[i + 3] == 0;
    for (std::size_t c = 0; c < 4; ++c) {
      const std::uint8_t want = isTransparent ? 0 : before.samples[i + c];
      ASSERT_EQ(after.samples[i + c], want) << "sample " << i + c;
    }
    if (isTransparent && (before.samples[i] | before.samples[i + 1] | before.samples[i + 2]) != 0) ++blackened;
  }
  EXPECT_GT(blackened, 0u) << "the fixture has no coloured transparent pixel to blacken";
}

// Host names in parallel's job log, one per job run.
std::multiset<std::string> HostsOfJobs(const std::string& jobLog) {
  std::multiset<std::string> hosts;
  std::istringstream lines(ReadTextFile(jobLog));
  std::string line;
  std::getline(lines, line);  // column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string sequence, host;
    std::getline(fields, sequence, '\t');
    std::getline(fields, host, '\t');
    hosts.insert(host);
  }
  return hosts;
}

TEST(MultiHostRecipe, ReadmeCommandBlackensFilesHereAndOverSsh) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: sshd's privilege-separation folder /run/sshd and a login as root";
  }
  const std::string sshd = "/usr/sbin/sshd";
  ASSERT_EQ(access(sshd.c_str(), X_OK), 0) << sshd << " is missing: install openssh-server (scripts/setup.sh)";
  for (const char* program : {"parallel", "ssh", "ssh-keygen", "rsync", "find", "bash", "env"}) {
    ASSERT_NE(FindProgram(program), "") << program << " is not on PATH: run scripts/setup.sh";
  }
  const std::string command = ReadmeCommand();
  ASSERT_NE(command, "") << "no indented command under \"## Beyond one machine\" in " << PNGBLACK_README_PATH;

  TempFolder folder;
  const std::string keygen = FindProgram("ssh-keygen");
  for (const char* key : {"host_key", "login_key"}) {
    const ProcessResult made = RunProcess(keygen, {"-q", "-t", "ed25519", "-N", "", "-f", folder.Path(key)});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
  }
  std::filesystem::copy_file(folder.Path("login_key.pub"), folder.Path("authorized_keys"));
  // sshd refuses to start without its privilege-separation folder, which a fresh machine lacks.
  std::error_code ignored;
  std::filesystem::create_directories("/run/sshd", ignored);
  chmod("/run/sshd", 0755);

  // The remote side finds pngblack on its PATH, as on a host with the package installed.
  const std::string toolFolder = std::filesystem::path(PNGBLACK_TOOL_PATH).parent_path();
  SshServer server;
  int port = 0;
  std::string sshdLog;
  for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {  // another program may take the free port first
    const int candidate = FreePort();
    ASSERT_NE(candidate, 0) << "no free port on 127.0.0.1";
    sshdLog = folder.Path("sshd" + std::to_string(attempt) + ".log");
    WriteTextFile(folder.Path("sshd_config"), "Port " + std::to_string(candidate) +
                                                  "\n"
                                                  "ListenAddress 127.0.0.1\n"
                                                  "HostKey " + folder.Path("host_key") + "\n"
                                                  "AuthorizedKeysFile " + folder.Path("authorized_keys") + "\n"
                                                  "PubkeyAuthentication yes\n"
                                                  "PasswordAuthentication no\n"
                                                  "KbdInteractiveAuthentication no\n"
                                                  "PermitRootLogin prohibit-password\n"
                                                  "UsePAM no\n"
                                                  "StrictModes no\n"
                                                  "PidFile none\n"
                                                  "MaxStartups 100\n"
                                                  "SetEnv PATH=" + toolFolder + ":/usr/local/bin:/usr/bin:/bin\n");
    if (server.Start(sshd, folder.Path("sshd_config"), sshdLog, candidate)) port = candidate;
  }
  ASSERT_NE(port, 0) << "sshd did not start:\n" << ReadTextFile(sshdLog);
  WriteTextFile(folder.Path("ssh_config"), std::string("Host ") + kHostAlias +
                                               "\n"
                                               "  HostName 127.0.0.1\n"
                                               "  Port " + std::to_string(port) + "\n"
                                               "  User root\n"
                                               "  IdentityFile " + folder.Path("login_key") + "\n"
                                               "  IdentitiesOnly yes\n"
                                               "  BatchMode yes\n"
                                               "  StrictHostKeyChecking no\n"
                                               "  UserKnownHostsFile " + folder.Path("known_hosts") + "\n"
                                               "  LogLevel ERROR\n");

  const std::vector<std::string> kNames = {"photos/a.png",        "photos/b.png",       "photos/c.png",
                                           "photos/with space.png", "photos/icons/d.png", "photos/icons/e.png",
                                           "photos/icons/f.png",  "photos/icons/g.png", "photos/h.png",
                                           "photos/i.png"};
  std::map<std::string, Bytes> originals;
  for (std::uint32_t i = 0; i < kNames.size(); ++i) originals[kNames[i]] = TestImage(8 + 13 * i, 5 + 7 * i, i);

  // The remote side works in the login's home folder, where the recipe cleans up after itself. A
  // folder of the same name there would get the test's files mixed with its own.
  const MachineLock lock(::testing::TempDir() + "/pngblack-multi-host.lock");
  const passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  const std::string remoteCopies = std::string(root->pw_dir) + "/photos";
  ASSERT_FALSE(std::filesystem::exists(remoteCopies)) << remoteCopies << " exists: move it away for this test";

  // The hosts as the README has them, and the ssh host alone, so that every kind of name (a blank, a
  // subfolder) surely goes over the wire and back.
  struct Case {
    const char* name;
    std::string hosts;
    bool hasLocalJobs;
  };
  const Case kCases[] = {
      {"this machine and an ssh host", std::string(":\n") + kHostAlias + "\n", true},
      {"an ssh host alone", std::string(kHostAlias) + "\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The command's own folder: the photos and the hosts file it names.
    const std::string work = folder.Path(std::string("work-") + (c.hasLocalJobs ? "both" : "remote"));
    std::filesystem::create_directories(work + "/photos/icons");
    WriteTextFile(work + "/hosts", c.hosts);
    for (const std::string& name : kNames) WriteBytes(work + "/" + name, originals[name]);

    const char* inheritedPath = std::getenv("PATH");
    const std::string jobLog = work + ".jobs";
    const ProcessResult run = RunProcess(
        FindProgram("env"),
        {"PATH=" + toolFolder + ":" + (inheritedPath != nullptr ? inheritedPath : "/usr/bin:/bin"),
         "HOME=" + folder.Path(),  // parallel's own files stay in the test's folder
         "PARALLEL_SSH=ssh -F " + folder.Path("ssh_config"),
         "PARALLEL=--joblog " + jobLog,  // which host did each file
         FindProgram("bash"), "-c", command},
        "", work);
    ASSERT_EQ(run.exitStatus, 0) << command << "\nstdout:\n" << run.standardOutput << "\nstderr:\n"
                                 << run.standardError;

    const std::multiset<std::string> hosts = HostsOfJobs(jobLog);
    EXPECT_EQ(hosts.size(), kNames.size()) << ReadTextFile(jobLog);
    EXPECT_EQ(hosts.count(":") > 0, c.hasLocalJobs) << ReadTextFile(jobLog);
    EXPECT_GT(hosts.count(kHostAlias), 0u) << "no file went over ssh:\n" << ReadTextFile(jobLog);

    // Each file as the same command writes it here: the recipe moves files, it changes no byte.
    for (const std::string& name : kNames) {
      SCOPED_TRACE(name);
      const Bytes returned = ReadBytes(work + "/" + name);
      ExpectBlackenedPixels(originals[name], returned);
      const std::string input = folder.Path("reference-in.png"), output = folder.Path("reference-out.png");
      WriteBytes(input, originals[name]);
      const ProcessResult reference = RunProcess(PNGBLACK_TOOL_PATH, {"-q", "-o", output, input});
      ASSERT_EQ(reference.exitStatus, 0) << reference.standardError;
      EXPECT_TRUE(returned == ReadBytes(output)) << "not the bytes pngblack -q writes here";
    }
    EXPECT_FALSE(std::filesystem::exists(remoteCopies)) << "copies left on the remote side";
  }
  server.Stop();
}

}  // namespace
