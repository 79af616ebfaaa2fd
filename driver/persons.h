// The individuals of the open GEDCOM file found by name: listed (--list)
// and chosen as number 1 or number 1's spouse (--start, --spouse).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "gedcom/recordindex.h"

// Individuals as the listing shows them, one line each: RIN,
// cross-reference, the name as the chart shows it, birth and death dates
// (columns as in personListHeader).  The lines are kept in their order in
// a few long texts, each line followed by a line feed, for files of
// millions of persons.
struct PersonListing {
  struct Entry {
    int32_t rin;
    uint32_t piece;  // the text in pieces that holds the line
    uint32_t lineStart;
    uint32_t lineLength;  // without its line feed
  };
  std::vector<std::string> pieces;  // the lines of persons, in order
  std::vector<Entry> persons;       // sorted
  std::string_view line(const Entry& entry) const {
    return std::string_view(pieces[entry.piece]).substr(entry.lineStart, entry.lineLength);
  }
};

// The line naming the columns.
std::string personListHeader();

// The individuals of the open index whose name, given names first or
// surname first, contains text (case and accents ignored; every one for
// ""), sorted by surname, then given names, then RIN.
PersonListing findPersons(RecordIndex& index, const std::string& text);

// --list: the header and the lines of findPersons(text) on out; returns
// how many persons were listed.
size_t listPersons(RecordIndex& index, const std::string& text, FILE* out);

// The RIN that who stands for in the open index: "@I12@" or "I12" a
// cross-reference (looked up in the index), digits a RIN (converted as the
// value of -r), anything else a text of the name of exactly one person.
// No person, or several, is a failure: the message (with the lines of the
// persons) on the error output, and the run ends with status 255.
int32_t resolvePerson(RecordIndex& index, const std::string& who, const std::string& gedcomPath);
