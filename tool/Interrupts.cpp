// The thread that waits for SIGINT, SIGTERM and SIGHUP, and the process's end by them.
#include "tool/Interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/FileReplace.h"

namespace {

std::atomic<int> interruptSignal{0};

sigset_t InterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

void WatchInterrupts(bool endsAtOnce) {
  const sigset_t signals = InterruptSignals();
  // Blocked here, the signals reach no thread but the watcher: a worker is never stopped half-way.
  static_cast<void>(pthread_sigmask(SIG_BLOCK, &signals, nullptr));  // fails only for a bad argument
  std::thread([signals, endsAtOnce] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    // Cancelled first: once the run sees the signal, no file of it is replaced any more.
    CancelReplacements();
    interruptSignal = signal;
    if (endsAtOnce) EndByInterrupt();
    // A second signal does not wait for the files under way.
    while (sigwait(&signals, &signal) != 0) {
    }
    EndByInterrupt();
  }).detach();
}

int InterruptSignal() { return interruptSignal; }

void EndByInterrupt() {
  const int signal = interruptSignal != 0 ? interruptSignal.load() : SIGTERM;
  std::fflush(stdout);
  std::fflush(stderr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  static_cast<void>(sigaction(signal, &plain, nullptr));
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Raised at this thread and unblocked for it, the signal ends the process at once.
  static_cast<void>(pthread_sigmask(SIG_UNBLOCK, &only, nullptr));
  static_cast<void>(raise(signal));
  _exit(128 + signal);  // not reached: the signal's default action ends the process
}
