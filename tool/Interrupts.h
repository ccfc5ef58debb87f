// SIGINT, SIGTERM and SIGHUP end a run cleanly: no file is replaced after the signal, no temporary
// file stays, and the process then ends by the same signal.
#pragma once

// Blocks the three signals in this thread and every thread it starts later, and starts a thread
// that waits for them. On the first one it removes the run's temporary files and stops every
// replacement (CancelReplacements); with endsAtOnce it then ends the process by that signal at once,
// as the one-argument form has nothing left to report; otherwise a second signal does. Call before
// any other thread starts.
void WatchInterrupts(bool endsAtOnce);

// The signal that interrupted the run; 0 while none has.
int InterruptSignal();

// Ends the process by the interrupting signal, as if it had not been caught, so that a shell or a
// parent sees the usual status (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
[[noreturn]] void EndByInterrupt();
