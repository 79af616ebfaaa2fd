#include "run/settings.h"

RecordReading recordReading;
bool textIsUtf8 = false;
