#include "platform/filesearch.h"

#include <sys/stat.h>

namespace {

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// '?' and '*' over the whole name, letters folded.  A star remembers where
// it stood, so a later mismatch retries with the star taking one more
// character: linear in practice, never recursive.
bool wildMatch(const std::string& pattern, const std::string& name) {
  size_t p = 0, n = 0;
  size_t starAt = std::string::npos, starTook = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      starTook = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || foldCase(pattern[p]) == foldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string::npos) {
      p = starAt + 1;
      n = ++starTook;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool nameMatches(const std::string& pattern, const std::string& name) {
  if (wildMatch(pattern, name)) return true;
  // An extension of ".*" may also be absent, as MS-DOS has it.
  size_t n = pattern.size();
  return n >= 2 && pattern.compare(n - 2, 2, ".*") == 0 &&
         wildMatch(pattern.substr(0, n - 2), name);
}

bool findFirst(const std::string& path, uint8_t mask, FileSearch& search) {
  findClose(search);
  size_t slash = path.rfind('/');
  search.directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  search.pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  search.mask = mask;
  search.listing = opendir(search.directory.empty() ? "." : search.directory.c_str());
  return search.listing && findNext(search);
}

bool findNext(FileSearch& search) {
  while (search.listing) {
    const dirent* entry = readdir(search.listing);
    if (!entry) break;
    if (!nameMatches(search.pattern, entry->d_name)) continue;
    bool directory = entry->d_type == DT_DIR;
    bool regular = entry->d_type == DT_REG;
    // The listing gives the kind of most entries; a link (followed, as a
    // search sees what it leads to) or an entry of a file system that does
    // not tell is looked at.
    if (!directory && !regular) {
      if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
      struct stat st;
      if (stat((search.directory + entry->d_name).c_str(), &st) != 0) continue;
      directory = S_ISDIR(st.st_mode);
      regular = S_ISREG(st.st_mode);
    }
    if (directory) {
      if (!(search.mask & kAttrDirectory)) continue;
      search.attribute = kAttrDirectory;
    } else if (regular) {
      search.attribute = 0;
    } else {
      continue;
    }
    search.name = entry->d_name;
    return true;
  }
  findClose(search);
  return false;
}

void findClose(FileSearch& search) {
  if (search.listing) closedir(search.listing);
  search.listing = nullptr;
}
