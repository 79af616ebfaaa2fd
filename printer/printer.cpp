#include "printer/printer.h"

#include <cstdio>
#include <cstring>

#include "run/settings.h"

// Printer types: 0 = Epson (ESC/P condensed on 0F, off 12), 1 = HP (four
// PCL commands: 6 lines per inch, Roman-8, fixed spacing, then compressed
// pitch before a sheet or normal pitch after it).  Other values, and the
// plain reports of --plain, write no control bytes.
namespace {

constexpr char kEsc = 27;
const char* const kHpSetup[] = {"%c&l6D", "%c(8U", "%c(s0P", "%c&k2S"};
const char* const kHpReset[] = {"%c&l6D", "%c(8U", "%c(s0P", "%c&k0S"};

void writeHpCommands(Stream* s, const char* const (&commands)[4]) {
  for (const char* command : commands) {
    char work[16];
    int n = snprintf(work, sizeof work, command, kEsc);
    writeBytes(s, n, work);
  }
}

}  // namespace

void writeBytes(Stream* s, int count, const char* bytes) {
  streamWrite(s, bytes, count);
}

void printerSetup(Stream* s, const RunContext& run) {
  if (run.plainReports()) return;
  if (run.settings.printerType == 0) {
    writeBytes(s, 1, "\x0f");
  } else if (run.settings.printerType == 1) {
    writeHpCommands(s, kHpSetup);
  }
}

void printerReset(Stream* s, const RunContext& run) {
  if (run.plainReports()) return;
  if (run.settings.printerType == 0) {
    writeBytes(s, 1, "\x12");
  } else if (run.settings.printerType == 1) {
    writeHpCommands(s, kHpReset);
  }
}

void writeFormFeed(Stream* s) { writeBytes(s, 1, "\x0c"); }

void listPrinterTypes() {
  fputs("Allowed printer types are:\n", stdout);
  fputs("0 = Epson\n", stdout);
  fputs("1 = HP\n", stdout);
}

void printPrinterType(int printerType) {
  fputs("Current printer type is ", stdout);
  if (printerType == 0) {
    fputs("Epson\n", stdout);
  } else if (printerType == 1) {
    fputs("HP\n", stdout);
  }
}
