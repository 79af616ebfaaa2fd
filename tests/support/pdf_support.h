// Reading a PDF book back: the test tools (qpdf, pdftotext, pdftoppm),
// its links and bookmarks, its pages as images.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

// The path of a tool of the test dependencies (./install-deps); a missing
// one is a test failure.
std::string tool(const std::string& name);

// Texts wrapped over lines come back from pdftotext in pieces, a hyphen at
// a line's end dropped: compare them without blanks and hyphens.
std::string withoutBlanks(const std::string& text);

// The book as qpdf describes it: its pages in order, and for each the
// bookmarks that point at it and the named destinations its links lead to.
struct BookLinks {
  std::vector<std::string> pageObjects;     // "3 0 R", ...
  std::map<std::string, std::string> dests;  // destination name -> page object
  std::vector<std::vector<std::string>> bookmarks;  // per page
  std::vector<std::vector<std::string>> links;      // per page: destination names
};

BookLinks readLinks(const std::string& pdf, const std::string& dir);

// A binary PGM as pdftoppm writes it: "P5\n<width> <height>\n255\n" and
// the gray bytes.
struct Gray {
  int width = 0, height = 0;
  std::string pixels;
};

Gray readPgm(const std::string& path);

// A complete ancestry of `generations` generations in GEDCOM: person k's
// parents are 2k and 2k + 1 (so the walk makes a chart for every fourth
// generation's fathers and mothers), number 1 born in firstBirthYear and
// each generation 25 years before the next.
std::string ancestry(int generations, int firstBirthYear = 2000);

// The text of every page of a PDF, as pdftotext gives it.
std::vector<std::string> pageTexts(const std::string& pdf, const std::string& dir);

// The names of "pedigree.ndx", as its lines give them (cut to its field).
std::vector<std::string> indexNames(const std::string& ndx);

// The program run in dir with args under the shell's limits (ulimit
// arguments, "-n 16").
RunResult runLimited(const std::string& limits, const std::string& dir,
                     const std::vector<std::string>& args);
