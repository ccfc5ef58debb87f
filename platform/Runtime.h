// Process services: command-line arguments, console lines, file tests, integer conversion, the error report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class Exception;

// Kept from main so that ParamStr can answer later.
void SetCommandLine(int argc, char** argv);
int ParamCount();
// Argument i (0 is the program); empty when i is out of range.
std::string ParamStr(int i);

// One line to standard output.
void WriteLn(const std::string& line);
// Reads one line from standard input and returns it without its line end; end of input returns at once.
std::string ReadLn();

// True for an existing regular file; a directory does not count.
bool FileExists(const std::string& path);

// Signed 32-bit value of a text: optional blanks, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x", "X", "0x" or "0X". Anything else raises EConvertError.
std::int32_t StrToInt(const std::string& text);

// Writes the report of an error that reached the top level to standard error and returns
// the exit status for it (1).
int ReportUnhandledException(const Exception& error);
// The same for an error that is not one of ours (a standard library failure).
int ReportForeignException(const char* className, const char* message);
// The same reports with the output streams named: out is flushed first, the report goes to err.
int ReportUnhandledException(const Exception& error, std::FILE* out, std::FILE* err);
int ReportForeignException(const char* className, const char* message, std::FILE* out, std::FILE* err);
