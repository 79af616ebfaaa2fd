#include "platform/filesearch.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// '?' and '*' over the whole name, letters folded.  A star remembers where
// it stood, so a later mismatch retries with the star taking one more
// character: linear in practice, never recursive.
bool wildMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starAt = std::string_view::npos, starTook = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      starTook = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || foldCase(pattern[p]) == foldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++starTook;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// One star or more: every name.
bool allStars(std::string_view pattern) {
  return !pattern.empty() && pattern.find_first_not_of('*') == std::string_view::npos;
}

}  // namespace

bool nameMatches(std::string_view pattern, std::string_view name) {
  if (wildMatch(pattern, name)) return true;
  // An extension of ".*" may also be absent, as MS-DOS has it.
  return pattern.ends_with(".*") && wildMatch(pattern.substr(0, pattern.size() - 2), name);
}

namespace {

DirectoryListing::Kind kindOf(unsigned char type) {
  switch (type) {
    case DT_REG:
      return DirectoryListing::Kind::regular;
    case DT_DIR:
      return DirectoryListing::Kind::directory;
    case DT_LNK:
    case DT_UNKNOWN:
      return DirectoryListing::Kind::unknown;
    default:
      return DirectoryListing::Kind::other;
  }
}

void readListing(const std::string& directory, DirectoryListing& listing) {
  listing.entries.clear();
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    listing.entries.push_back(DirectoryListing::Entry{entry->d_name, kindOf(entry->d_type)});
  }
  closedir(dir);
}

// What a link leads to (a search sees that), or the kind of an entry of a
// file system whose listing does not tell.
DirectoryListing::Kind lookedAt(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return DirectoryListing::Kind::other;
  if (S_ISDIR(st.st_mode)) return DirectoryListing::Kind::directory;
  return S_ISREG(st.st_mode) ? DirectoryListing::Kind::regular : DirectoryListing::Kind::other;
}

}  // namespace

bool findFirst(const std::string& path, uint8_t mask, FileSearch& search,
               DirectoryListings* listings) {
  findClose(search);
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  search.directory.assign(path, 0, start);
  search.pattern.assign(path, start);
  search.mask = mask;
  const std::string_view pattern = search.pattern;
  search.anyName = allStars(pattern) ||
                   (pattern.ends_with(".*") && allStars(pattern.substr(0, pattern.size() - 2)));
  if (!listings) {
    readListing(search.directory, search.own);
    search.listing = &search.own;
  } else if (listings->last && listings->lastDirectory == search.directory) {
    search.listing = listings->last;  // the usual case: pattern after pattern in one directory
  } else {
    auto [at, added] = listings->byDirectory.try_emplace(search.directory);
    if (added) readListing(search.directory, at->second);
    search.listing = listings->last = &at->second;
    listings->lastDirectory = search.directory;
  }
  search.next = 0;
  return findNext(search);
}

bool findNext(FileSearch& search) {
  using Kind = DirectoryListing::Kind;
  while (search.listing && search.next < search.listing->entries.size()) {
    DirectoryListing::Entry& entry = search.listing->entries[search.next++];
    if (!search.anyName && !nameMatches(search.pattern, entry.name)) continue;
    if (entry.kind == Kind::unknown) entry.kind = lookedAt(search.directory + entry.name);
    if (entry.kind == Kind::directory) {
      if (!(search.mask & kAttrDirectory)) continue;
      search.attribute = kAttrDirectory;
    } else if (entry.kind == Kind::regular) {
      search.attribute = 0;
    } else {
      continue;
    }
    search.name = entry.name;
    return true;
  }
  findClose(search);
  return false;
}

void findClose(FileSearch& search) { search.listing = nullptr; }
