#include "driver/options.h"

#include <cstdio>
#include <cstring>

#include "platform/endrun.h"
#include "printer/printer.h"
#include "run/settings.h"

int optionIndex = 1;
int optionPosition = 1;
const char* optionValue = nullptr;
int optionLetter = 0;
bool optionErrors = true;

const char* const kOptionString = "r:s:n:S:C:R:M:L:m:p:d";
const char* const kRevision = "REV 2.01";

namespace {

// Scan errors go to the error output unbuffered, in three writes: the
// program path, the text, then the letter and a line feed.
void scanError(char** argv, const char* text, int letter) {
  if (!optionErrors) return;
  fflush(stdout);
  fputs(argv[0], stderr);
  fputs(text, stderr);
  char tail[2] = {static_cast<char>(letter), '\n'};
  fwrite(tail, 1, 2, stderr);
}

}  // namespace

int nextOption(int argc, char** argv, const char* options) {
  if (optionPosition == 1) {
    if (optionIndex >= argc || argv[optionIndex][0] != '-' || argv[optionIndex][1] == '\0') {
      return -1;
    }
    if (strcmp(argv[optionIndex], "--") == 0) {
      ++optionIndex;
      return -1;
    }
  }
  const char* arg = argv[optionIndex];
  optionLetter = static_cast<unsigned char>(arg[optionPosition]);
  const char* found = optionLetter == ':' ? nullptr : strchr(options, optionLetter);
  if (found == nullptr || optionLetter == 0) {
    scanError(argv, ": illegal option -- ", optionLetter);
    if (arg[++optionPosition] == '\0') {
      ++optionIndex;
      optionPosition = 1;
    }
    return '?';
  }
  if (found[1] == ':') {
    if (arg[optionPosition + 1] != '\0') {
      optionValue = arg + optionPosition + 1;
      ++optionIndex;
    } else if (++optionIndex >= argc) {
      scanError(argv, ": option requires an argument -- ", optionLetter);
      optionPosition = 1;
      return '?';
    } else {
      optionValue = argv[optionIndex++];
    }
    optionPosition = 1;
    return optionLetter;
  }
  if (arg[++optionPosition] == '\0') {
    ++optionIndex;
    optionPosition = 1;
  }
  optionValue = nullptr;
  return optionLetter;
}

int32_t optionNumber32(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;  // wraps like the conversion it stands for
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int16_t optionNumber(const char* text) {
  return static_cast<int16_t>(static_cast<uint16_t>(optionNumber32(text)));
}

void scanOptions(int argc, char** argv) {
  for (;;) {
    int letter = nextOption(argc, argv, kOptionString);
    if (letter == -1) break;
    int16_t value = optionNumber(optionValue);
    switch (letter) {
      case 'r': runSettings.startRin = optionNumber32(optionValue); break;
      case 's': runSettings.startSpouseRin = optionNumber32(optionValue); break;
      case 'S': runSettings.startingChart = value; break;
      case 'C': runSettings.continuingChart = value; break;
      case 'm': runSettings.maxGenerations = value; break;
      case 'R': runSettings.showRin = value; break;
      case 'M': runSettings.showMrin = value; break;
      case 'L': runSettings.showLegend = value; break;
      case 'n': runSettings.showNotes = value; break;
      case 'd': runSettings.deleteIndexFiles = 1; break;
      case 'p':
        if (value > 1) {
          fputs("Illegal printer type\n", stdout);
          listPrinterTypes();
          endRun(255);
        }
        runSettings.printerType = value;
        break;
      default:
        printUsage(argv[0]);
        endRun(255);
    }
  }
  if (optionIndex + 1 > argc) {
    printUsage(argv[0]);
    endRun(255);
  }
}

void printUsage(const char* programPath) {
  printf("%s -[frsSCmRMn]<value> gedcomFileName\n", programPath);
  fflush(stdout);
  fprintf(stderr, "%s\n", kRevision);
  fputs("Generate cascading pedigree charts from PAF data.\n", stdout);
  fputs("Charts are identical to PAF generated charts with\n", stdout);
  fputs("the addition of all notes displayed on following pages.\n", stdout);
  fputs("Selectable options are:\n", stdout);
  printSettings();
}

void printSettings() {
  printf("\"r\" Start rin %d\n", runSettings.startRin);
  printf("\"s\" Start spouse rin %d\n", runSettings.startSpouseRin);
  printf("\"S\" Starting chart number %d\n", runSettings.startingChart);
  printf("\"C\" Contining chart number %d\n", runSettings.continuingChart);
  printf("\"m\" Maximum generations to follow %d\n", runSettings.maxGenerations);
  printf("\"R\" Show rin numbers %d\n", runSettings.showRin);
  printf("\"M\" Show mrin numbers %d\n", runSettings.showMrin);
  printf("\"p\" Select printer type %d\n", runSettings.printerType);
  printPrinterType();
}
