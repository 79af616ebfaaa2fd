// The record index: a hashed table of every level-0 record's cross-reference
// name (".gdi"), and the RIN and MRIN tables (".gdr", ".gdm"), kept in the
// current directory under the GEDCOM file's base name between runs (file
// formats in gedcom/indexformat.h).  RINs and MRINs are running numbers of
// the "INDI" and "FAM" records in file order, from 1; 0 means none.
//
// Everything works on one RecordIndex (gedcom/recordindex.h), in the
// calling order it describes.  Every failure prints its message and ends
// the run (platform/endrun.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gedcom/recordindex.h"
#include "platform/stream.h"

// --- build ---
// Allocates the bucket table (two guarded halves); 1, or the run ends with
// the heap report.  Does nothing while the table is held.
int indexStartup(RecordIndex& index);
// Stores the index file names of the GEDCOM file and rebuilds the files
// when one is missing, not a regular file, or older than the GEDCOM file
// (full precision; equal times count as current), or when the files do
// not belong together or a sample of their entries and records does not
// match the GEDCOM file ("Index files of %s do not match it:
// rebuilding\n").  A GEDCOM file that changes during the build is scanned
// again; one that keeps changing ends the run ("%s changed while it was
// being indexed\n" on standard error, 255).  The files are built under
// temporary names, synced to disk and renamed into place together: a
// failed build leaves the old index or none.
void buildIndex(RecordIndex& index, const std::string& gedcomPath);
// The temporary name an index file is built under: "FAMILY.gdi.$$$".
std::string indexTempName(const std::string& indexName);
int32_t hashName(const char* name, size_t length);  // 0..99,990
int32_t bucketOf(const std::string& name);          // 0..16,383
int32_t getBucket(const RecordIndex& index, int bucket);
void setBucket(RecordIndex& index, int bucket, int32_t value);
// "dir/FAMILY.GED" or "C:\GEN\FAMILY.GED" with ".gdi" gives "FAMILY.gdi".
std::string indexFileName(const std::string& gedcomPath, const char* extension);

// --- lookup ---
int openIndex(RecordIndex& index, const std::string& gedcomPath);
// 1 and the record's GEDCOM offset when the name (without "@") is indexed.
int findTag(RecordIndex& index, const std::string& name, GedcomOffset& offset);
// The number field of the name's entry (RIN, MRIN, or 0 for other records),
// 0 when the name is not indexed.
int32_t recordNumberOf(RecordIndex& index, const std::string& name);
// The RIN of the individual, or the MRIN of the family, that the name
// stands for; 0 when it is not indexed or names a record of another kind.
int32_t rinOf(RecordIndex& index, const std::string& name);
int32_t mrinOf(RecordIndex& index, const std::string& name);
// 1 and the GEDCOM offset of the record's level-0 line; 0 for a number
// outside 1..count.  A table the file can no longer give ends the run
// ("Unable to read to rin file %s\n", or mrin).
int rinOffset(RecordIndex& index, int32_t rin, GedcomOffset& offset);
int mrinOffset(RecordIndex& index, int32_t mrin, GedcomOffset& offset);
// The cross-reference name (without "@", as indexed) of the individual with
// this RIN; empty for a number outside 1..rinCount.
std::string rinXref(RecordIndex& index, int32_t rin);
// Closes the index files and the GEDCOM file (the read-ahead stopped
// first); deletes the index files when asked to.
void closeIndex(RecordIndex& index, bool deleteFiles);
// Tests the guard bytes of the bucket table and frees it; 0, or the run
// ends with status 255.
int indexShutdownCheck(RecordIndex& index);

// --- the prepared index ---
// prepareLookups, on the thread that opened the index, lists every chain
// and loads the RIN and MRIN tables; true when it could.  From then until
// closeIndex nothing the lookups read changes: the lookups above answer
// from the prepared tables, and those below, which are the same lookups
// without printing or ending the run, may run on any thread at once.  They
// give -1 (false for the offsets) when they cannot tell (a number outside
// 1..count, a read of ".gdi" that failed): the calling thread's lookups
// then report it.
bool prepareLookups(RecordIndex& index);
bool lookupsPrepared(const RecordIndex& index);
int32_t preparedRinOf(const RecordIndex& index, std::string_view name);
int32_t preparedMrinOf(const RecordIndex& index, std::string_view name);
bool preparedRinOffset(const RecordIndex& index, int32_t rin, GedcomOffset& offset);
bool preparedMrinOffset(const RecordIndex& index, int32_t mrin, GedcomOffset& offset);
