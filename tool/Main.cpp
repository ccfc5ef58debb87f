// Entry point of pngblack: runs the one-argument driver or the conventional command line under the
// top-level error report.
#include <exception>
#include <new>

#include "platform/Exceptions.h"
#include "platform/Runtime.h"
#include "tool/CommandLine.h"
#include "tool/Driver.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  try {
    if (!UsesOneArgumentForm(argc, argv)) return RunCommandLine(argc, argv);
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
