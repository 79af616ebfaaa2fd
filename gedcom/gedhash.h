// The record index: a hashed table of every level-0 record's cross-reference
// name (".gdi"), and the RIN and MRIN tables (".gdr", ".gdm"), kept in the
// current directory under the GEDCOM file's base name between runs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

// --- build ---
int indexStartup();                         // allocates the bucket table
void buildIndex(const std::string& gedcomPath);  // rebuilds when needed
int32_t hashName(const char* name, size_t length);  // 0..99,990
int32_t bucketOf(const std::string& name);          // 0..16,383
int32_t getBucket(int index);
void setBucket(int index, int32_t value);
std::string indexFileName(const std::string& gedcomPath, const char* extension);

// --- lookup ---
extern int32_t rinCount;  // individuals of the open index
extern int32_t max_mrin;  // families of the open index
extern Stream* gedcomStream;  // the GEDCOM file, open from openIndex to closeIndex

int openIndex(const std::string& gedcomPath);
int findTag(const std::string& name, int32_t& offset);
int32_t recordNumberOf(const std::string& name);
// The RIN of the individual, or the MRIN of the family, that the name
// stands for; 0 when it is not indexed or names a record of another kind.
int32_t rinOf(const std::string& name);
int32_t mrinOf(const std::string& name);
int rinOffset(int32_t rin, int32_t& offset);
int mrinOffset(int32_t mrin, int32_t& offset);
void closeIndex(bool deleteFiles);
int indexShutdownCheck();
