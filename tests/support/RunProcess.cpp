// Runs a program with arguments and a given standard input, capturing its output and exit status.
#include "tests/support/RunProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// write may take only part of the text, so the loop goes on from the bytes already taken.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;  // the child closed its input early; what it read is what counts
    done += static_cast<std::size_t>(n);
  }
}

// Starts the program; answers once standard output holds prompt (right away for an empty prompt).
ProcessResult Run(const std::string& program, const std::vector<std::string>& arguments, const std::string& prompt,
                  const std::string& answer, int waitSeconds, const std::string& workingFolder) {
  int input[2], output[2], error[2];
  if (pipe(input) != 0 || pipe(output) != 0 || pipe(error) != 0) return {};
  // Without this, writing to a child that has closed its input would kill the test process; now
  // write fails and WriteAll returns. The setting outlasts this call.
  signal(SIGPIPE, SIG_IGN);
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(error[1], 2);
    // The child must not keep input[1]: while a write end is open, its own standard input never
    // reaches the end.
    for (int fd : {input[0], input[1], output[0], output[1], error[0], error[1]}) close(fd);
    if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so program has to be a path. It returns only on failure, which
    // the caller then sees as exit status 127.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent gives up the child's ends; if it kept the write ends of output and error, the reads
  // below would never see the end.
  close(input[0]);
  close(output[1]);
  close(error[1]);

  ProcessResult result;
  int stdinFd = input[1];
  // Takes effect once: stdinFd becomes -1, so the later calls do nothing.
  auto answerAndClose = [&] {
    if (stdinFd < 0) return;
    WriteAll(stdinFd, answer);
    close(stdinFd);
    stdinFd = -1;
  };
  if (prompt.empty()) answerAndClose();

  pollfd fds[2] = {{output[0], POLLIN, 0}, {error[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  int open = 2;
  while (open > 0) {
    // The time limit holds only while input is open and starts again at each poll, so it measures
    // silence, not total running time. Once input is closed the wait has no limit.
    const int ready = poll(fds, 2, stdinFd >= 0 ? waitSeconds * 1000 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) answerAndClose();  // the prompt never came; let the program go on
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll passes over an entry with a negative descriptor and clears its revents.
        fds[i].fd = -1;
        --open;
      }
    }
    // The whole output so far is searched, so a prompt split over two reads is still found.
    if (stdinFd >= 0 && result.standardOutput.find(prompt) != std::string::npos) {
      result.promptSeen = true;
      answerAndClose();
    }
  }
  answerAndClose();
  int status = 0;
  waitpid(child, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

// The empty prompt makes Run write stdinText and close the input before it first polls, so the 0
// seconds never serve as a time limit.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& stdinText, const std::string& workingFolder) {
  return Run(program, arguments, "", stdinText, 0, workingFolder);
}

ProcessResult RunProcessAnswering(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& prompt, const std::string& answer, int waitSeconds) {
  return Run(program, arguments, prompt, answer, waitSeconds, "");
}
