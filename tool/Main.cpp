// Entry point of pngblack: runs the driver under the top-level error report.
#include <exception>
#include <new>

#include "platform/Exceptions.h"
#include "platform/Runtime.h"
#include "tool/Driver.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  try {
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
