// The conventional command line: options and PATHs, many files in one run, a report per file.
#pragma once

// True when the one-argument form runs: no argument at all, or an argument holding "|" while no
// argument names an existing file or folder (or is "--").
bool UsesOneArgumentForm(int argc, const char* const* argv);

// Parses the options, runs every file and reports; returns the exit status: 0 when no file failed,
// 1 when one did, 2 for a usage error (nothing read or written then).
int RunCommandLine(int argc, const char* const* argv);
