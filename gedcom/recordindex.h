// One open record index: the index files of one GEDCOM file, the GEDCOM
// file itself, the tables and chains of the lookups, the record readers'
// caches and the read-ahead with its worker threads.  Everything the build,
// the lookups and the readers keep lives here, so that any number of
// indexes can be open at once, each with its own files.
//
// Its life: indexStartup (the bucket table); for each GEDCOM file
// buildIndex, openIndex, lookups and record reads, closeIndex; finally
// indexShutdownCheck (gedcom/gedhash.h).  Destroying it closes whatever it
// still holds, read-ahead workers stopped and joined first, also when a
// run ends early and unwinds past it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gedcom/gedline.h"
#include "gedcom/indexformat.h"  // GedcomOffset

// Choices that tests and benchmarks make; -1 leaves each to the file's size
// and the processors.
struct IndexOptions {
  int scanThreads = -1;           // threads that scan the file besides the calling one
  int64_t readAheadAfter = -1;    // records read on request before reading ahead starts
  int readAheadWorkers = -1;      // workers besides the charting thread (0: none)
  void (*afterScan)() = nullptr;  // called after every scan of a build, before the file is checked
  bool mapFiles = true;           // false: the lookups read the index files through their streams
  bool plain = false;          // --plain: texts decoded to UTF-8 from the file's character set
  bool firstNameOnly = false;  // --first-name: a person's first NAME line, not the last
  // --pdf: the records keep the texts the book shows whole besides their
  // cut fields (Person::whole, Family::wholeMarriage).
  bool wholeTexts = false;
};

// The parts of the index that their modules own.
struct IndexLookups;   // gedcom/gedlookup.cpp
struct RecordReaders;  // gedcom/records.cpp
struct ReadAhead;      // gedcom/readahead.cpp
struct IndexPartDeleter {
  void operator()(IndexLookups* part) const;
  void operator()(RecordReaders* part) const;
  void operator()(ReadAhead* part) const;
};

struct RecordIndex {
  IndexOptions options;
  // The index files of the GEDCOM file of the last buildIndex.
  std::string gdiFileName;
  std::string gdrFileName;
  std::string gdmFileName;
  int32_t rinCount = 0;  // individuals of the open index
  int32_t max_mrin = 0;  // families of the open index
  // Individuals the charts may ask for: set by the run from rinCount after
  // openIndex; the record readers refuse to read while it is 0.
  int32_t rin_max = 0;
  GedcomFile gedcom;  // the GEDCOM file, open from openIndex to closeIndex
  // The bucket table, two guarded halves (indexStartup).
  unsigned char* halves[2] = {nullptr, nullptr};
  std::unique_ptr<IndexLookups, IndexPartDeleter> lookups;
  std::unique_ptr<RecordReaders, IndexPartDeleter> records;
  std::unique_ptr<ReadAhead, IndexPartDeleter> readAhead;  // destroyed first

  RecordIndex() = default;
  explicit RecordIndex(const IndexOptions& chosen) : options(chosen) {}
  RecordIndex(const RecordIndex&) = delete;
  RecordIndex& operator=(const RecordIndex&) = delete;
  ~RecordIndex();
};
