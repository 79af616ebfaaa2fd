#include "render/pdfxref.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// An entry of the table: "oooooooooo ggggg n \n", 20 bytes.
constexpr size_t kEntrySize = 20;
// The file's tail holds "startxref\n<offset>\n%%EOF\n".
constexpr int64_t kTailSize = 64;

bool readAt(Stream* pdf, int64_t offset, std::string& bytes, size_t n) {
  bytes.resize(n);
  if (!streamSeek(pdf, offset, SEEK_SET)) return false;
  bytes.resize(streamRead(pdf, bytes.data(), n));
  return true;
}

// The number after the last "startxref" of tail, -1 for none.
int64_t tableOffset(const std::string& tail) {
  size_t at = tail.rfind("startxref");
  if (at == std::string::npos) return -1;
  return strtoll(tail.c_str() + at + 9, nullptr, 10);
}

}  // namespace

bool repairPdfXref(Stream* pdf) {
  if (!streamSeek(pdf, 0, SEEK_END)) return false;
  const int64_t size = streamTell(pdf);
  std::string tail;
  const int64_t tailStart = size > kTailSize ? size - kTailSize : 0;
  if (!readAt(pdf, tailStart, tail, static_cast<size_t>(size - tailStart))) return false;
  const int64_t table = tableOffset(tail);
  if (table <= 0 || table >= size) return true;

  // "xref\n0 <count>\n", then the entries.
  std::string head;
  if (!readAt(pdf, table, head, 32)) return false;
  unsigned long count = 0;
  int headLength = 0;
  if (sscanf(head.c_str(), "xref\n0 %lu\n%n", &count, &headLength) != 1 || headLength == 0) {
    return true;
  }
  const int64_t entriesStart = table + headLength;
  if (count == 0 || entriesStart + static_cast<int64_t>(count * kEntrySize) > size) return true;
  std::string entries;
  if (!readAt(pdf, entriesStart, entries, count * kEntrySize)) return false;
  if (entries.size() != count * kEntrySize) return true;

  // Only entries that share their offset with another can be dropped
  // numbers; the object at that offset tells which one is real.
  std::vector<int64_t> offsets(count, -1);
  std::unordered_map<int64_t, int> uses;
  for (size_t n = 1; n < count; ++n) {
    const char* entry = entries.data() + n * kEntrySize;
    if (entry[17] != 'n') continue;
    offsets[n] = strtoll(std::string(entry, 10).c_str(), nullptr, 10);
    ++uses[offsets[n]];
  }
  std::vector<size_t> dropped;
  for (size_t n = 1; n < count; ++n) {
    if (offsets[n] < 0 || uses[offsets[n]] < 2) continue;
    std::string object;
    if (!readAt(pdf, offsets[n], object, 24)) return false;
    const std::string expected = std::to_string(n) + " 0 obj";
    if (object.compare(0, expected.size(), expected) != 0) dropped.push_back(n);
  }
  if (dropped.empty()) return true;

  // Free entries form a list from entry 0, each naming the next free
  // number, the last one 0.
  auto setFree = [&](size_t n, size_t next, int generation) {
    char entry[kEntrySize + 1];
    snprintf(entry, sizeof entry, "%010zu %05d f \n", next, generation);
    memcpy(entries.data() + n * kEntrySize, entry, kEntrySize);
  };
  setFree(0, dropped.front(), 65535);
  for (size_t k = 0; k < dropped.size(); ++k) {
    setFree(dropped[k], k + 1 < dropped.size() ? dropped[k + 1] : 0, 1);
  }
  return streamSeek(pdf, entriesStart, SEEK_SET) &&
         streamWrite(pdf, entries.data(), entries.size()) && streamFlush(pdf);
}
