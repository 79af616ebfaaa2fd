// Expansion of wildcard file arguments, before anything else reads them.
#pragma once

void dosWld(int& argc, char**& argv);
