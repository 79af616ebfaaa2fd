// Names, dates and places cut to the chart's narrow fields; today's date;
// two small text operations shared by several modules.
#pragma once

#include <string>

#include "gedcom/records.h"
#include "platform/stream.h"

// Month texts of todayDate by month number; 0 is "NOMONTH".
extern const char* const monthNames[13];

// Removes trailing blanks; the first character is never removed.
void trimRight(std::string& text);
// Next line of at most n-1 characters without its line feed; false at the end.
bool readLine(std::string& line, int n, Stream* s);
std::string todayDate();
std::string chartName(const Person& person, int limit);
std::string indexName(const Person& person);
std::string eventDate(const Event& event);
std::string placeText(const char* place, int limit);
