// The run sequence: start-up, one pass per GEDCOM file, the name index.
#pragma once

#include <functional>

#include "gedcom/recordindex.h"

// Runs the whole program over its arguments and returns the exit status;
// indexOptions are those of every record index of the run.
int runPedigree(int argc, char** argv);
int runPedigree(int argc, char** argv, const IndexOptions& indexOptions);

// Runs body as the top of a run: the status it returns, or the status of
// the failure that ended it (a RunEnd; memory that cannot be had is "Out of
// memory" on standard error and 255), after every owner has shut down.
int runAtTop(const std::function<int()>& body);

// Puts every module back into its start state after a run, complete or
// ended early through endRun: open streams closed, blocks of the allocation
// layer freed, the sort's private directory removed, settings, scanner
// state and counters at their start values.  For a harness that runs the
// program many times in one process; the program itself runs once.
void resetForNextRun();
