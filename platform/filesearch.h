// Find-first and find-next over a file pattern with an attribute mask, the
// way the MS-DOS file search services give them, emulated over a directory
// listing.
//
// The path is a directory part, up to and including its last '/', followed
// by a name pattern.  In the name pattern '?' matches exactly one character
// and '*' any run of characters (none included); letters match without
// regard to case (ASCII only), as on MS-DOS.  A pattern that ends in ".*"
// also matches a name without that extension, so "*.*" matches every name
// and "a*.*" matches "abc".  The directory part is used as it is spelt:
// the file system is case-sensitive, and it takes no wildcards.
//
// Entries come in the order of the directory listing, "." and ".." among
// them.  Names are the real names, not 8.3 forms.  The attribute byte is
// kAttrDirectory for a directory and 0 for a regular file; there are no
// volume labels.  Mask 0 gives regular files only, kAttrDirectory gives
// regular files and directories.  Any other kind of entry (device, pipe,
// socket, dangling link) has no counterpart on MS-DOS and is passed over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;

// One directory's entries, read at once.
struct DirectoryListing {
  enum class Kind : uint8_t { unknown, regular, directory, other };
  struct Entry {
    std::string name;
    Kind kind;  // unknown: a link, or a file system that does not tell
  };
  std::vector<Entry> entries;  // empty for a directory that cannot be read
};

// Listings shared by searches: each directory (as its path is spelt) is
// read once, at its first search, and later searches see it as it was
// then.  For the searches of one walk over a command line, which would
// otherwise read the same directory again for every pattern.
struct DirectoryListings {
  std::unordered_map<std::string, DirectoryListing> byDirectory;
  DirectoryListing* last = nullptr;  // the last search's listing
  std::string lastDirectory;         // and its directory
};

struct FileSearch {
  DirectoryListing* listing = nullptr;  // set while the search has entries left
  DirectoryListing own;    // the listing of a search that shares none
  size_t next = 0;         // the entry of listing to look at next
  std::string directory;   // directory part of the path, "" for the current one
  std::string pattern;     // name pattern
  bool anyName = false;    // the pattern matches every name ("*", "*.*")
  uint8_t mask = 0;
  std::string_view name;   // the current entry, in listing
  uint8_t attribute = 0;
};

// Starts a search and moves to its first entry; false when no entry
// matches (the search is then closed).  With listings, the directory's
// listing is taken from them (and read into them the first time).
bool findFirst(const std::string& path, uint8_t mask, FileSearch& search,
               DirectoryListings* listings = nullptr);
// Moves to the next entry; false when there are no more (the search is then
// closed).
bool findNext(FileSearch& search);
// Ends a search before its last entry.  Closing a closed search is harmless.
void findClose(FileSearch& search);

// The matching rule of a name pattern, as described above.
bool nameMatches(std::string_view pattern, std::string_view name);
