// Placeholder until wildcard expansion lands.
#include "args/doswld.h"

void dosWld(int&, char**&) {}
