// Repair of a written PDF's cross-reference table.
//
// cairo 1.16 reserves an object number for the content of every page with
// a link, drops it for a new one, and lists the dropped number in the
// table at the new object's offset: readers must rebuild the table.  The
// repair marks such entries free.  It rewrites the table in place, its
// length unchanged; a file whose table is not the one classic section
// cairo writes is left as it is.
#pragma once

#include "platform/stream.h"

// pdf is open for reading and writing and holds the whole file.  Returns
// false when reading or writing it failed.
bool repairPdfXref(Stream* pdf);
