// The option scanner, the option loop, the usage text and the settings print;
// the long options, their help text and the version.
#pragma once

#include <cstdint>

#include "run/settings.h"

// Scanner state, kept between calls of nextOption.
struct OptionScanner {
  int index = 1;                // next argument to scan; then the first file name
  int position = 1;             // character position inside the current argument
  const char* value = nullptr;  // value of the option just returned, or nullptr
  int letter = 0;               // the option character last looked at
  bool errors = true;           // report scan errors on the error output
};

// The option string of this program: a letter followed by ':' takes a value.
extern const char* const kOptionString;  // "r:s:n:S:C:R:M:L:m:p:d"
extern const char* const kRevision;      // "REV 2.01"

int nextOption(OptionScanner& scanner, int argc, char** argv, const char* options);
// Decimal conversion of an option value, truncated to 16 bits.
int16_t optionNumber(const char* text);
// The same conversion truncated to 32 bits: the values of "r" and "s",
// RINs that reach as far as the record counts.
int32_t optionNumber32(const char* text);
// Runs the option loop and the file-name check over argv into the settings
// of run; ends the run with status 255 on any error.  Afterwards
// argv[scanner.index..] are the file names.
void scanOptions(OptionScanner& scanner, RunContext& run, int argc, char** argv);
void printUsage(const char* programPath, const RunSettings& settings);
void printSettings(const RunSettings& settings);

// The version of the build ("2.1.0").
extern const char* const kVersion;
// --help: what the program does, every option, the files, the statuses.
void printHelp();
