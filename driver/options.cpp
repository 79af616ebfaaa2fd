#include "driver/options.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/endrun.h"
#include "printer/printer.h"
#include "run/settings.h"

// A letter followed by ':' takes a value, so here only d takes none. A letter added here also
// needs a case in scanOptions, or it ends the run with the usage text.
const char* const kOptionString = "r:s:n:S:C:R:M:L:m:p:d";
const char* const kRevision = "REV 2.01";
const char* const kVersion = PEDIGREE_VERSION;

namespace {

// Scan errors go to the error output unbuffered, in three writes: the
// program path, the text, then the letter and a line feed.
void scanError(const OptionScanner& scanner, char** argv, const char* text, int letter) {
  if (!scanner.errors) return;
  fflush(stdout);
  fputs(argv[0], stderr);
  fputs(text, stderr);
  char tail[2] = {static_cast<char>(letter), '\n'};
  fwrite(tail, 1, 2, stderr);
}

// The long options.  Each is scanned with the short options, before the
// first file name, as "--name", "--name=value", or (for a value that is
// required) "--name value".  An optional value is taken only after "=", so
// that "--list file.ged" leaves the file name alone.  The help text lists
// them in this order.
enum class TakesValue { none, optional, required };

struct LongOption {
  const char* name;
  TakesValue takes;
  // A pointer to member, so that takeLongOption can store any option without a case for each: a
  // new option needs a field in ExtendedSettings and a row in the table.
  LongOptionValue ExtendedSettings::*setting;  // where the option is stored
  // Used here only with required values. A bare optional value would be compared as an empty text
  // and refused.
  const char* choices;  // "a|b": the values allowed; nullptr: any
  const char* usage;    // the option as --help shows it
  const char* help;     // its meaning and default
};

const LongOption kLongOptions[] = {
    {"list", TakesValue::optional, &ExtendedSettings::list, nullptr, "--list[=TEXT]",
     "list every person, or those whose name contains TEXT\n"
     "(case and accents ignored): RIN, cross-reference, name\n"
     "and dates, sorted by name; no chart is made"},
    {"start", TakesValue::required, &ExtendedSettings::start, nullptr, "--start=WHO",
     "number 1 of the first chart of each file, as -r: a\n"
     "cross-reference (@I12@ or I12), a RIN, or a text of the\n"
     "name of exactly one person"},
    {"spouse", TakesValue::required, &ExtendedSettings::spouse, nullptr, "--spouse=WHO",
     "number 1's spouse on that chart, as -s; WHO as for --start"},
    {"living", TakesValue::required, &ExtendedSettings::living, "full|hide",
     "--living=full|hide",
     "hide: persons taken as living (no death or burial, no\n"
     "birth, christening or marriage date 110 years ago or\n"
     "more) and those with a RESN privacy or confidential line\n"
     "are shown as their surname and \"Living\", without dates,\n"
     "places or marriage [full]"},
    {"first-name", TakesValue::none, &ExtendedSettings::firstName, nullptr, "--first-name",
     "use each person's first NAME line, not the last [off]"},
    {"pdf", TakesValue::optional, &ExtendedSettings::pdf, nullptr, "--pdf[=FILE]",
     "also write each GEDCOM file's charts and name index as\n"
     "a PDF chart book, NAME.pdf for NAME.ged, in the current\n"
     "directory; FILE names it (one GEDCOM file only) [off]"},
    {"paper", TakesValue::required, &ExtendedSettings::paper, "letter|a4", "--paper=letter|a4",
     "the paper of the PDF chart book, pages landscape [letter]"},
    {"html", TakesValue::optional, &ExtendedSettings::html, nullptr, "--html[=FILE]",
     "also write each GEDCOM file's charts and name index as\n"
     "one web page, NAME.html for NAME.ged, in the current\n"
     "directory; FILE names it (one GEDCOM file only) [off]"},
    {"wall", TakesValue::optional, &ExtendedSettings::wall, nullptr, "--wall[=FILE]",
     "also write a PDF wall chart of number 1 of each GEDCOM\n"
     "file's first chart and his or her ancestors, NAME-wall.pdf\n"
     "for NAME.ged; FILE names it (one GEDCOM file only) [off]"},
    {"wall-generations", TakesValue::required, &ExtendedSettings::wallGenerations, nullptr,
     "--wall-generations=N", "the generations of the wall chart, 2 to 30 (10 for the\n"
     "fan at most) [8]"},
    {"wall-style", TakesValue::required, &ExtendedSettings::wallStyle, "tree|fan",
     "--wall-style=tree|fan",
     "tree: generations as columns, left to right; fan: a\n"
     "half circle, number 1 at its centre [tree]"},
    {"wall-paper", TakesValue::required, &ExtendedSettings::wallPaper,
     "fit|a0|a1|a2|a3|letter|a4|tiled-letter|tiled-a4", "--wall-paper=PAPER",
     "fit: one page of the size the chart needs; a0, a1, a2,\n"
     "a3, letter, a4: the chart scaled onto one page of that\n"
     "paper; tiled-letter, tiled-a4: the chart at its size on\n"
     "numbered sheets to tape together, with a key page [fit]"},
    {"plain", TakesValue::none, &ExtendedSettings::plain, nullptr, "--plain",
     "write the reports for screens and plain text printers:\n"
     "no printer control bytes, LF line ends, the text in\n"
     "UTF-8 whatever the file's character set [off]"},
    {"help", TakesValue::none, &ExtendedSettings::help, nullptr, "--help",
     "print this help and stop"},
    {"version", TakesValue::none, &ExtendedSettings::version, nullptr, "--version",
     "print the version and stop"},
};

// The short options as --help shows them.
struct ShortOptionHelp {
  const char* usage;
  const char* help;
};
// Only the help reads this table; the scan goes by kOptionString. The defaults in brackets are
// plain text, so a changed default must be changed here as well.
const ShortOptionHelp kShortOptions[] = {
    {"-r N", "RIN of number 1 on the first chart of each file [1]"},
    {"-s N", "RIN of number 1's spouse on that chart, 0 none [0]"},
    {"-S N", "number of the first chart of each file [1]"},
    {"-C N", "number of the first continuation chart [2]"},
    {"-m N", "make a continuation chart only while its generation is\nbelow N [32767]"},
    {"-R N", "non-zero: every name is followed by -RIN [1]"},
    {"-M N", "accepted and printed; no other effect [1]"},
    {"-L N", "non-zero: the ordinance-code legend on every chart [0]"},
    {"-n N", "non-zero: notes pages follow every chart [1]"},
    {"-p N", "printer type: 0 = Epson, 1 = HP [0]"},
    {"-d", "delete each file's index files after its charts [off]"},
};

// The format must use the name first and the detail second; a format with a single %s ignores the
// detail.
[[noreturn]] void longOptionError(const char* format, const std::string& name,
                                  const char* detail = "") {
  fflush(stdout);
  fprintf(stderr, format, name.c_str(), detail);
  endRun(255);
}

// Whether value is one of the choices, in any case; when it is, value
// takes the choice's own spelling ("A4" becomes "a4").
bool isChoice(const char* choices, std::string& value) {
  for (const char* p = choices;;) {
    const char* bar = strchr(p, '|');
    size_t length = bar ? static_cast<size_t>(bar - p) : strlen(p);
    if (value.size() == length && strncasecmp(value.c_str(), p, length) == 0) {
      value.assign(p, length);
      return true;
    }
    if (!bar) return false;
    p = bar + 1;
  }
}

// "--" followed by a name; "--" alone ends the options.
bool isLongOption(const char* arg) { return arg[0] == '-' && arg[1] == '-' && arg[2] != '\0'; }

// Takes the long option at scanner.index and its value; an unknown option,
// a missing or unwanted value, or a value not among the choices ends the
// run.
void takeLongOption(OptionScanner& scanner, ExtendedSettings& extended, int argc, char** argv) {
  const char* text = argv[scanner.index++] + 2;
  const char* equals = strchr(text, '=');
  std::string name = equals ? std::string(text, equals) : std::string(text);
  const LongOption* option = nullptr;
  for (const LongOption& candidate : kLongOptions) {
    if (name == candidate.name) option = &candidate;
  }
  if (!option) longOptionError("Unknown option --%s (see --help)\n", name);
  LongOptionValue& stored = extended.*(option->setting);
  stored.given = true;
  stored.value.clear();
  if (equals) {
    if (option->takes == TakesValue::none) {
      longOptionError("Option --%s takes no value (see --help)\n", name);
    }
    stored.value = equals + 1;
  } else if (option->takes == TakesValue::required) {
    if (scanner.index >= argc) longOptionError("Option --%s needs a value (see --help)\n", name);
    stored.value = argv[scanner.index++];
  }
  if (option->choices && !isChoice(option->choices, stored.value)) {
    longOptionError("Option --%s takes %s (see --help)\n", name, option->choices);
  }
  if (extended.help.given) {
    printHelp();
    endRun(0);
  }
  if (extended.version.given) {
    printf("pedigree %s\n", kVersion);
    endRun(0);
  }
}

// One entry of the help: the option, then its text from kHelpColumn on,
// each line of the text on a line of its own.
void printHelpEntry(const char* usage, const char* help) {
  constexpr int kHelpColumn = 22;
  printf("  %-*s", kHelpColumn - 2, usage);
  // The two leading spaces and the padded field of 20 reach column 22. A usage of 19 characters
  // still leaves one space before the text; from 20 on the text starts on the next line.
  if (strlen(usage) > kHelpColumn - 3) printf("\n%*s", kHelpColumn, "");
  for (const char* p = help; *p;) {
    const char* end = strchr(p, '\n');
    size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
    printf("%.*s\n", static_cast<int>(length), p);
    if (!end) break;
    p = end + 1;
    printf("%*s", kHelpColumn, "");
  }
}

}  // namespace

int nextOption(OptionScanner& scanner, int argc, char** argv, const char* options) {
  if (scanner.position == 1) {
    if (scanner.index >= argc || argv[scanner.index][0] != '-' || argv[scanner.index][1] == '\0') {
      return -1;
    }
    if (strcmp(argv[scanner.index], "--") == 0) {
      ++scanner.index;
      return -1;
    }
  }
  const char* arg = argv[scanner.index];
  scanner.letter = static_cast<unsigned char>(arg[scanner.position]);
  const char* found = scanner.letter == ':' ? nullptr : strchr(options, scanner.letter);
  if (found == nullptr || scanner.letter == 0) {
    scanError(scanner, argv, ": illegal option -- ", scanner.letter);
    if (arg[++scanner.position] == '\0') {
      ++scanner.index;
      scanner.position = 1;
    }
    return '?';
  }
  if (found[1] == ':') {
    if (arg[scanner.position + 1] != '\0') {
      scanner.value = arg + scanner.position + 1;
      ++scanner.index;
    } else if (++scanner.index >= argc) {
      scanError(scanner, argv, ": option requires an argument -- ", scanner.letter);
      scanner.position = 1;
      return '?';
    } else {
      scanner.value = argv[scanner.index++];
    }
    scanner.position = 1;
    return scanner.letter;
  }
  if (arg[++scanner.position] == '\0') {
    ++scanner.index;
    scanner.position = 1;
  }
  scanner.value = nullptr;
  return scanner.letter;
}

namespace {

// The decimal value of an option, modulo 2^32: leading spaces and tabs
// skipped, one sign, digits up to the first other character, none gives 0.
uint32_t decimalValue(const char* text) {
  // nextOption leaves nullptr for a letter without a value, and scanOptions converts it all the
  // same.
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  // Compares the sign and steps over it in one go; a second sign is not a digit, so "--5" gives 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;  // wraps like the narrower conversions it stands for
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  return negative ? 0u - value : value;
}

}  // namespace

// Keeps the low 16 bits: "40000" gives -25536 and "65537" gives 1.
int16_t optionNumber(const char* text) {
  return static_cast<int16_t>(static_cast<uint16_t>(decimalValue(text)));
}

// For RINs, which may exceed 16 bits: "70000" stays 70000, where optionNumber would give 4464.
int32_t optionNumber32(const char* text) { return static_cast<int32_t>(decimalValue(text)); }

void scanOptions(OptionScanner& scanner, RunContext& run, int argc, char** argv) {
  RunSettings& settings = run.settings;
  for (;;) {
    if (scanner.position == 1 && scanner.index < argc && isLongOption(argv[scanner.index])) {
      takeLongOption(scanner, run.extended, argc, argv);
      continue;
    }
    int letter = nextOption(scanner, argc, argv, kOptionString);
    if (letter == -1) break;
    int16_t value = optionNumber(scanner.value);
    switch (letter) {
      case 'r': settings.startRin = optionNumber32(scanner.value); break;
      case 's': settings.startSpouseRin = optionNumber32(scanner.value); break;
      case 'S': settings.startingChart = value; break;
      case 'C': settings.continuingChart = value; break;
      case 'm': settings.maxGenerations = value; break;
      case 'R': settings.showRin = value; break;
      case 'M': settings.showMrin = value; break;
      case 'L': settings.showLegend = value; break;
      case 'n': settings.showNotes = value; break;
      case 'd': settings.deleteIndexFiles = 1; break;
      case 'p':
        if (value > 1) {
          fputs("Illegal printer type\n", stdout);
          listPrinterTypes();
          endRun(255);
        }
        settings.printerType = value;
        break;
      default:
        printUsage(argv[0], settings);
        endRun(255);
    }
  }
  if (scanner.index + 1 > argc) {
    printUsage(argv[0], settings);
    endRun(255);
  }
}

void printUsage(const char* programPath, const RunSettings& settings) {
  printf("%s -[frsSCmRMn]<value> gedcomFileName\n", programPath);
  fflush(stdout);
  fprintf(stderr, "%s\n", kRevision);
  fputs("Generate cascading pedigree charts from PAF data.\n", stdout);
  fputs("Charts are identical to PAF generated charts with\n", stdout);
  fputs("the addition of all notes displayed on following pages.\n", stdout);
  fputs("Selectable options are:\n", stdout);
  printSettings(settings);
}

void printSettings(const RunSettings& settings) {
  printf("\"r\" Start rin %d\n", settings.startRin);
  printf("\"s\" Start spouse rin %d\n", settings.startSpouseRin);
  printf("\"S\" Starting chart number %d\n", settings.startingChart);
  printf("\"C\" Contining chart number %d\n", settings.continuingChart);
  printf("\"m\" Maximum generations to follow %d\n", settings.maxGenerations);
  printf("\"R\" Show rin numbers %d\n", settings.showRin);
  printf("\"M\" Show mrin numbers %d\n", settings.showMrin);
  printf("\"p\" Select printer type %d\n", settings.printerType);
  printPrinterType(settings.printerType);
}

void printHelp() {
  fputs("Usage: pedigree [options] gedcomFile...\n"
        "Makes cascading four-generation pedigree charts of the ancestors of one person\n"
        "of each GEDCOM file, and a sorted index of every name charted.\n\n"
        "Options come before the file names; -- ends them.  Defaults in brackets.\n",
        stdout);
  for (const ShortOptionHelp& option : kShortOptions) printHelpEntry(option.usage, option.help);
  for (const LongOption& option : kLongOptions) printHelpEntry(option.usage, option.help);
  fputs("\nFiles written in the current directory:\n", stdout);
  printHelpEntry("pedigree.rpt", "the charts");
  printHelpEntry("pedigree.ndx", "the index of names on the charts");
  printHelpEntry("NAME.pdf", "with --pdf: the chart book of NAME.ged");
  printHelpEntry("NAME.html", "with --html: the web chart book of NAME.ged");
  printHelpEntry("NAME-wall.pdf", "with --wall: the wall chart of NAME.ged");
  printHelpEntry("NAME.gdi .gdr .gdm", "the record index of NAME.ged, kept for later runs");
  printHelpEntry("*.$$$", "work files, removed when the run completes");
  fputs("\nExit status:\n", stdout);
  printHelpEntry("0", "the run completed; with --list: somebody was listed");
  printHelpEntry("1", "with --list: no person matched");
  printHelpEntry("255", "a failure; the reason is printed");
}
