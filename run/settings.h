// Run settings (filled from the command line) and today's date, in one
// object the driver makes and passes down.  All settings are 16-bit signed,
// as stored by the option loop, except the two start RINs, which are 32-bit
// like every RIN.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

struct RunSettings {
  int32_t startRin = 1;          // "r": RIN of number 1 on each file's first chart
  int32_t startSpouseRin = 0;    // "s": RIN of number 1's spouse there, 0 none
  int16_t startingChart = 1;     // "S": number of each file's first chart
  int16_t continuingChart = 2;   // "C": number of the next continuation chart
  int16_t maxGenerations = 32767;  // "m": queue a continuation while generation < this
  int16_t showRin = 1;           // "R": "-RIN" behind every name
  int16_t showMrin = 1;          // "M": printed in the settings only
  int16_t showLegend = 0;        // "L": ordinance-code legend on every chart
  int16_t showNotes = 1;         // "n": notes step and notes pages
  int16_t printerType = 0;       // "p": 0 Epson, 1 HP
  int16_t deleteIndexFiles = 0;  // "d": delete each file's index files after its charts
  int16_t notesPageLines = 55;   // no option
  int16_t indexPageLines = 55;   // no option
};

// The settings of the long options, the extensions of the command line
// ("--name", "--name=value", "--name value"; their table, with the values
// each takes, is in driver/options.cpp).  Each is given or not, with the
// text of its value; an option with a list of choices holds one of them.
struct LongOptionValue {
  bool given = false;
  std::string value;
};

struct ExtendedSettings {
  LongOptionValue list;       // --list[=TEXT]: list the persons, make no chart
  LongOptionValue start;      // --start=WHO: number 1 of each file's first chart
  LongOptionValue spouse;     // --spouse=WHO: number 1's spouse there
  LongOptionValue living;     // --living=full|hide
  LongOptionValue firstName;  // --first-name: the first NAME line, not the last
  LongOptionValue pdf;        // --pdf[=FILE]: a PDF chart book of each file
  LongOptionValue paper;      // --paper=letter|a4: the book's paper
  LongOptionValue html;       // --html[=FILE]: a web chart book of each file
  LongOptionValue wall;       // --wall[=FILE]: a PDF wall chart of each file
  LongOptionValue wallGenerations;  // --wall-generations=N: 2 to 30
  LongOptionValue wallStyle;  // --wall-style=tree|fan
  LongOptionValue wallPaper;  // --wall-paper=fit|a0|...|tiled-a4
  LongOptionValue plain;      // --plain: reports for screens and plain text printers
  LongOptionValue help;       // --help
  LongOptionValue version;    // --version
};

// One run of the program: what the command line asked for and the day it
// runs on, fixed for the whole run.  The driver makes it; everything below
// reads it through a const reference.
struct RunContext {
  RunSettings settings;
  ExtendedSettings extended;
  std::string today;  // today's date as every chart shows it
  CalendarDate date;  // the same day, for who is taken as living

  // --living=hide: persons taken as living are shown without given names,
  // dates and places.
  bool hideLiving() const { return extended.living.value == "hide"; }

  // --plain: "pedigree.rpt" and "pedigree.ndx" carry no printer control
  // bytes, end their lines with LF alone, and hold the GEDCOM text decoded
  // to UTF-8 from the file's character set (so textIsUtf8 is on for every
  // file).  Their layout and their form feeds are those of the default
  // reports.
  bool plainReports() const { return extended.plain.given; }
};

// The text of the GEDCOM file being read is UTF-8 (decided by openGedcom
// when the file is opened): every cut of a text stops before a character
// that would not fit whole, and every width, fill and column of the chart
// sheet, the name lines, the name index and the progress line counts
// characters (code points).  Otherwise all of them count bytes.
extern bool textIsUtf8;

// The highest chart number a chart may get: numbers are 16-bit in the work
// files, so the run stops rather than wrap to negative numbers.
constexpr int kMaxChartNumber = 32767;
