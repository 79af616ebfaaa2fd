// "index.$$$": one NameLine per person entered in full on a chart.
#pragma once

#include <string>

extern const char* const kNameLinesFileName;  // "index.$$$"
void openNameLines();
void writeNameLine(const std::string& line);
void closeNameLines();
void removeNameLines();
// Closes "index.$$$" unchecked if it is still open (a run that ended early).
void resetNameLines();
