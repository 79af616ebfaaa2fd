// Expansion of wildcard file arguments, before anything else reads them.
#pragma once

#include <string>

// Replaces argc and argv by a vector in which every argument holding '*' or
// '?' stands replaced by the sorted names of the entries that match it.
// Leaves both untouched when no argument holds a wildcard; ends the run with
// status 255 on any failure.  The new vector lasts until the end of the run,
// or until dosWld is called again.
void dosWld(int& argc, char**& argv);

bool hasWildcard(const std::string& argument);
// The leading part of a pattern that names its directory: up to and
// including the last '/' or '\'; else a drive "x:"; else empty.
std::string directoryPart(const std::string& pattern);
// Sorts count texts ascending by their bytes, in place.
void sortNames(char** names, int count);

// Frees the blocks of the last expansion (its vector is then gone): the
// start state, for a harness that runs the program again in one process.
void resetWildcards();

// Test seam: called between the count pass and the store pass, the moment
// at which a changing directory makes the two passes disagree.
void setBetweenPassesHook(void (*hook)());
