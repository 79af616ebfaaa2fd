// Records read ahead on worker threads.
//
// A run that charts much of its file asks for most of its records, each
// read on request by the charting thread.  Once it has asked for enough of
// them (readAheadPays), the records are read in bulk instead: worker
// threads take chunks of consecutive record numbers, in the order of their
// places in the file, read each record through a second reader of the
// GEDCOM file and keep it in a compact prepared form.  At a request the
// charting thread takes the prepared form; a record whose chunk is not
// ready is read on request, and its chunk is read next (without workers,
// the charting thread reads the chunk itself at its first request).
//
// A worker only reads: it uses the lookups made ready for any thread
// (prepareSharedLookups, gedcom/gedhash.h, which the caller makes sure of
// before starting) for the records' offsets and links, prints nothing and
// never ends the run.  A prepared form depends on nothing but the file's
// bytes at the record's offset and the run's settings; a record that could
// not be prepared (a failed read, a chunk past the memory budget, an
// offset the file cannot be positioned at) is read on request as before,
// which reports whatever went wrong.  So the prepared records, and what the
// run prints, do not depend on the threads' timing.
//
// The prepared form of a record is the business of the record readers
// (gedcom/records.cpp): this module runs the reading and keeps the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/stream.h"

enum class RecordKind { kPerson = 0, kFamily = 1 };

// Appends the prepared form of the record at offset, read through s, to
// out; false when the record cannot be read exactly as a request would
// read it (out may then hold part of it: it is dropped).  Runs on any
// thread, with its own stream.
using PrepareRecord = bool (*)(Stream* s, int32_t offset, std::string& out);

// Whether startReadAhead pays now that the run has read the record (kind,
// number) on request, as the reads-th record since the index was opened
// (reads count from 1 and are told one by one): true once, after a share
// of the open index's records and never fewer than a few thousand, or
// sooner where the reads crowd into few chunks.  Never true for an index
// too large to be held prepared.
bool readAheadPays(RecordKind kind, int32_t number, int64_t reads);

// Starts reading every individual and family of the open index ahead
// (gedcomStream, rinCount, max_mrin), once prepareSharedLookups has
// succeeded; does nothing when it has started or cannot start.
void startReadAhead(PrepareRecord preparePerson, PrepareRecord prepareFamily);

// The prepared form of the record, when it was read ahead; empty
// otherwise (a prepared form is never empty).  The form stays valid until
// stopReadAhead.
std::string_view preparedRecord(RecordKind kind, int32_t number);

// Stops the workers and drops every prepared record.
void stopReadAhead();

// Test seam: read ahead after minReads records whatever the index's size,
// with this many workers besides the charting thread (0: the charting
// thread reads every chunk itself); -1 restores the choice by size.
void setReadAheadForTest(int64_t minReads, int workers);
// Test seam: the prepared forms handed out since the index was opened.
int64_t preparedRecordsTaken();
