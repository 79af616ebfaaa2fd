// The run sequence: start-up, one pass per GEDCOM file, the name index.
#pragma once

// Runs the whole program over its arguments and returns the exit status.
int runPedigree(int argc, char** argv);
