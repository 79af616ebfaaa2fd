/*
 * Defines the single shared copy of the settings and run state.
 */
#include "run/settings.h"

RunSettings runSettings;
ExtendedSettings extendedSettings;

int16_t currentChart = 0;
int16_t currentGeneration = 0;
int16_t chartsMade = 0;
std::string todayText;
bool textIsUtf8 = false;
