// The record index: a hashed table of every level-0 record's cross-reference
// name (".gdi"), and the RIN and MRIN tables (".gdr", ".gdm"), kept in the
// current directory under the GEDCOM file's base name between runs (file
// formats in gedcom/indexformat.h).  RINs and MRINs are running numbers of
// the "INDI" and "FAM" records in file order, from 1; 0 means none.
//
// Calling order in a run: indexStartup once; for each GEDCOM file
// buildIndex, openIndex, any number of lookups, closeIndex; finally
// indexShutdownCheck.  Every failure prints its message and ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/stream.h"

// --- build ---
// Allocates the bucket table (two guarded halves); 1, or the run ends with
// the heap report.  Does nothing while the table is held.
int indexStartup();
// Stores the index file names of the GEDCOM file and rebuilds the files
// when one is missing, not a regular file, or older than the GEDCOM file
// (full precision; equal times count as current), or when a sample of its
// entries does not match the GEDCOM file ("Index files of %s do not match
// it: rebuilding\n").  A GEDCOM file that changes during the build is
// scanned again; one that keeps changing ends the run ("%s changed while
// it was being indexed\n" on standard error, 255).
void buildIndex(const std::string& gedcomPath);
// The temporary name an index file is built under: "FAMILY.gdi.$$$".
std::string indexTempName(const std::string& indexName);
// Test seam: called after every scan of the GEDCOM file, before the build
// looks whether the file changed; nullptr clears it.
void setAfterIndexScanHook(void (*hook)());
int32_t hashName(const char* name, size_t length);  // 0..99,990
int32_t bucketOf(const std::string& name);          // 0..16,383
int32_t getBucket(int index);
void setBucket(int index, int32_t value);
// "dir/FAMILY.GED" or "C:\GEN\FAMILY.GED" with ".gdi" gives "FAMILY.gdi".
std::string indexFileName(const std::string& gedcomPath, const char* extension);

// --- lookup ---
extern int32_t rinCount;      // individuals of the open index
extern int32_t max_mrin;      // families of the open index
extern Stream* gedcomStream;  // the GEDCOM file, open from openIndex to closeIndex

int openIndex(const std::string& gedcomPath);
// 1 and the record's GEDCOM offset when the name (without "@") is indexed.
int findTag(const std::string& name, int32_t& offset);
// The number field of the name's entry (RIN, MRIN, or 0 for other records),
// 0 when the name is not indexed.
int32_t recordNumberOf(const std::string& name);
// The RIN of the individual, or the MRIN of the family, that the name
// stands for; 0 when it is not indexed or names a record of another kind.
int32_t rinOf(const std::string& name);
int32_t mrinOf(const std::string& name);
// Lookups for threads besides the index's own.  prepareSharedLookups, on
// the thread that opened the index, lists every chain and loads the RIN
// and MRIN tables; true when it could, and from then until closeIndex the
// shared lookups may run on any thread.  They give the answers of rinOf,
// mrinOf, rinOffset and mrinOffset without printing, ending the run or
// touching what the other lookups keep; -1 (false for the offsets) when
// they cannot tell (not prepared, a number outside 1..count, a read of
// ".gdi" that failed): the owning thread's lookups then report it.
bool prepareSharedLookups();
int32_t sharedRinOf(std::string_view name);
int32_t sharedMrinOf(std::string_view name);
bool sharedRinOffset(int32_t rin, int32_t& offset);
bool sharedMrinOffset(int32_t mrin, int32_t& offset);
// 1 and the GEDCOM offset of the record's level-0 line; 0 for a number
// outside 1..count.
int rinOffset(int32_t rin, int32_t& offset);
// The cross-reference name (without "@", as indexed) of the individual with
// this RIN; empty for a number outside 1..rinCount or a record ".gdr"
// cannot give.
std::string rinXref(int32_t rin);
int mrinOffset(int32_t mrin, int32_t& offset);
// Closes the index files and the GEDCOM file; deletes the index files when
// asked to.
void closeIndex(bool deleteFiles);
// Tests the guard bytes of the bucket table and frees it; 0, or the run
// ends with status 255.
int indexShutdownCheck();
// Closes whatever the build and the lookups hold open, frees the bucket
// table and clears the counts: the start state, for a harness that runs the
// program again in the same process after a run that ended early.
void resetIndexForNextRun();
