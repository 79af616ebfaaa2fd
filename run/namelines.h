// "index.$$$": one NameLine per person entered in full on a chart.
#pragma once

#include <string>

#include "platform/stream.h"

extern const char* const kNameLinesFileName;  // "index.$$$"

// The open "index.$$$" of one GEDCOM file's charts.  A run that ends early
// leaves the file (the clean-up list has it); the owner closes its stream
// unchecked when it goes.
struct NameLines {
  Stream* stream = nullptr;

  NameLines() = default;
  NameLines(const NameLines&) = delete;
  NameLines& operator=(const NameLines&) = delete;
  ~NameLines();
};

void openNameLines(NameLines& lines);
void writeNameLine(NameLines& lines, const std::string& line);
// Closes the file checked: a failed write or close ends the run.
void closeNameLines(NameLines& lines);
void removeNameLines();
