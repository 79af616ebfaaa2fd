// Placeholder until field formatting lands.
#include "chart/format.h"

void trimRight(std::string&) {}
bool readLine(std::string&, int, Stream*) { return false; }
std::string todayDate() { return {}; }
std::string chartName(const Person&, int) { return {}; }
std::string indexName(const Person&) { return {}; }
std::string eventDate(const Event&) { return {}; }
std::string placeText(const char*, int) { return {}; }
