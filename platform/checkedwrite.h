// Checked output: a file that cannot be written completely ends the run.
#pragma once

#include <string>

#include "platform/stream.h"

// Prints "Unable to write to %s\n" on standard error and ends the run, 255.
[[noreturn]] void writeFailure(const std::string& name);
// Closes a written stream; a failed write or close is a writeFailure.
void closeWritten(Stream* s);
