// The run sequence: start-up, one pass per GEDCOM file, the name index.
#pragma once

#include <functional>

// Runs the whole program over its arguments and returns the exit status.
// Every run starts from objects of its own: the program can be run many
// times in one process.
int runPedigree(int argc, char** argv);

// Runs body as the top of a run: the status it returns, or the status of
// the failure that ended it (a RunEnd; memory that cannot be had is "Out of
// memory" on standard error and 255), after every owner has shut down.
int runAtTop(const std::function<int()>& body);
