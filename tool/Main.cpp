// Entry point of pngblack: runs the one-argument driver or the conventional command line under the
// top-level error report, with interrupts watched.
#include <exception>
#include <new>

#include "platform/Exceptions.h"
#include "platform/Runtime.h"
#include "tool/CommandLine.h"
#include "tool/Driver.h"
#include "tool/Interrupts.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  const bool isOneArgumentForm = UsesOneArgumentForm(argc, argv);
  // The one-argument form has nothing to report after an interrupt: it ends at once, its temporary
  // file removed. The other form reports the files done first.
  WatchInterrupts(/*endsAtOnce=*/isOneArgumentForm);
  try {
    if (!isOneArgumentForm) return RunCommandLine(argc, argv);
    RunDriver();
  } catch (const Exception& error) {
    return ReportUnhandledException(error);
  } catch (const std::bad_alloc&) {
    return ReportForeignException("EOutOfMemory", kSOutOfMemory);
  } catch (const std::exception& error) {
    return ReportForeignException("Exception", error.what());
  }
  return 0;
}
