// Records read ahead on worker threads.
//
// A run that charts much of its file asks for most of its records, each
// read on request by the charting thread.  Once it has asked for enough of
// them (readAheadPays), the records are read in bulk instead: worker
// threads take chunks of consecutive record numbers, in the order of their
// places in the file, read each record through a second reader of the
// GEDCOM file and keep it in a compact prepared form.  At a request the
// charting thread takes the prepared form.  A chunk that no worker has
// begun the charting thread reads itself, whole, at its first request (so
// also every chunk when there are no workers); a record whose chunk a
// worker is reading is read on request.  No chunk is read twice.
//
// A worker only reads: it uses the prepared lookups of the index
// (prepareLookups, gedcom/gedhash.h, which the caller makes sure of before
// starting) for the records' offsets and links, reads the file through a
// reader of its own, prints nothing and never ends the run.  The workers
// belong to the index's read-ahead (RecordIndex::readAhead), which stops
// and joins them when it is stopped or the index closed or destroyed.  A prepared form depends on nothing but the file's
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

#include "gedcom/gedline.h"
#include "gedcom/recordindex.h"

enum class RecordKind { kPerson = 0, kFamily = 1 };

// What preparing a record may use besides the file: the prepared index and
// the run's settings, as taken when reading ahead starts.
struct PrepareContext {
  const RecordIndex* index = nullptr;
  bool firstNameOnly = false;
};

// Appends the prepared form of the record at offset, read through reader,
// to out; false when the record cannot be read exactly as a request would
// read it (out may then hold part of it: it is dropped).  Runs on any
// thread, with its own reader.
using PrepareRecord = bool (*)(const PrepareContext& context, HeldLines& reader, GedcomOffset offset,
                               std::string& out);

// Whether startReadAhead pays now that the run has read the record (kind,
// number) on request, as the reads-th record since the index was opened
// (reads count from 1 and are told one by one): true once, after a share
// of the open index's records and never fewer than a few thousand, or
// sooner where the reads crowd into few chunks.  Never true for an index
// too large to be held prepared.
bool readAheadPays(RecordIndex& index, RecordKind kind, int32_t number, int64_t reads);

// Starts reading every individual and family of the open index ahead,
// once prepareLookups has succeeded; does nothing when it has started or
// cannot start.
void startReadAhead(RecordIndex& index, PrepareRecord preparePerson, PrepareRecord prepareFamily,
                    bool firstNameOnly);

// The prepared form of the record, when it was read ahead; empty
// otherwise (a prepared form is never empty).  The form stays valid until
// the index is closed.
std::string_view preparedRecord(RecordIndex& index, RecordKind kind, int32_t number);

// The prepared forms handed out since the index was opened (tests and
// benchmarks).
int64_t preparedRecordsTaken(const RecordIndex& index);
