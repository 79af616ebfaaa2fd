// Printer control bytes around every chart sheet, and page breaks.
#pragma once

#include "platform/stream.h"
#include "run/settings.h"

// The bytes of the run's printer type (none for plain reports).
void printerSetup(Stream* s, const RunContext& run);  // before a chart sheet
void printerReset(Stream* s, const RunContext& run);  // after a chart sheet
void writeFormFeed(Stream* s);  // the page break, byte 0x0C
// Writes count bytes one by one, each as a one-character write.
void writeBytes(Stream* s, int count, const char* bytes);
void listPrinterTypes();  // on standard output
void printPrinterType(int printerType);  // on standard output
