// Runs a piece of a test in a forked child and hands back the text it returns.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <string>

// For what must not touch the test process: another user's rights, a mount namespace, a flag that
// stays set for the rest of the process. The child reports in words; "child failed: ..." when it
// raised or died.
inline std::string RunInChild(const std::function<std::string()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return "child failed: no pipe";
  const pid_t child = fork();
  if (child < 0) return "child failed: no fork";
  if (child == 0) {
    close(channel[0]);
    std::string said;
    try {
      said = body();
    } catch (const std::exception& error) {
      said = std::string("child failed: ") + error.what();
    } catch (...) {
      said = "child failed: unknown exception";
    }
    for (std::size_t done = 0; done < said.size();) {
      const ssize_t wrote = write(channel[1], said.data() + done, said.size() - done);
      if (wrote <= 0) _exit(1);
      done += static_cast<std::size_t>(wrote);
    }
    _exit(0);  // no test framework teardown in the child
  }
  close(channel[1]);
  std::string heard;
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno != EINTR) break;
    if (got > 0) heard.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: status " + std::to_string(status);
  return heard;
}
