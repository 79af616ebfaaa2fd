// Placeholder until the record index lands.
#include "gedcom/gedhash.h"

int32_t rinCount = 0;
int32_t max_mrin = 0;
Stream* gedcomStream = nullptr;

int indexStartup() { return 1; }
void buildIndex(const std::string&) {}
int32_t hashName(const char*, size_t) { return 0; }
int32_t bucketOf(const std::string&) { return 0; }
int32_t getBucket(int) { return 0; }
void setBucket(int, int32_t) {}
std::string indexFileName(const std::string&, const char*) { return {}; }
int openIndex(const std::string&) { return 1; }
int findTag(const std::string&, int32_t&) { return 0; }
int32_t recordNumberOf(const std::string&) { return 0; }
int rinOffset(int32_t, int32_t&) { return 0; }
int mrinOffset(int32_t, int32_t&) { return 0; }
void closeIndex(bool) {}
int indexShutdownCheck() { return 0; }
