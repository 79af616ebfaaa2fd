// Placeholder until the record readers land.
#include "gedcom/records.h"

#include <cstring>

int32_t rin_max = 0;

void readPerson(int32_t, Person& person) { memset(&person, 0, sizeof person); }
void readFamily(int32_t, Family& family) { memset(&family, 0, sizeof family); }
int tagCode(const char*) { return -1; }
std::string xrefOf(const char*) { return {}; }
void splitName(const char*, Person&) {}
bool readEvent(Event&, int, char*) { return false; }
