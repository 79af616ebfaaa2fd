#include "run/settings.h"

bool textIsUtf8 = false;
