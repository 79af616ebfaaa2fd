// How a run ends early.  Every failure prints its own message where it
// belongs and then calls endRun, which carries the status up to the top of
// the run (driver/run.cpp) as a RunEnd.  There every owner is shut down
// (threads joined, reports flushed and closed, partial files removed) and
// the status returned: nothing below the top ends the process.
//
// endRun is called on the run's own thread only: a worker thread never
// ends the run, it leaves its work for the run's thread to find undone.
#pragma once

// The one exception type of the program's own failures: 255 for every
// failure.  Only the top of the run catches it.
struct RunEnd {
  int status;
};

[[noreturn]] void endRun(int status);
