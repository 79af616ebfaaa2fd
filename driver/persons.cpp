// Every individual is read once through the record index in RIN order
// (the records lie in that order in the GEDCOM file, so the reads go
// forward through it) and its name folded; only the matches are kept.
#include "driver/persons.h"

#include <algorithm>
#include <climits>

#include "chart/entries.h"
#include "chart/format.h"
#include "driver/namefold.h"
#include "driver/options.h"
#include "gedcom/gedhash.h"
#include "gedcom/records.h"
#include "platform/endrun.h"
#include "text/utf8.h"

namespace {

// Columns of a listing line: the RIN right-aligned, then the others
// left-aligned, two blanks apart; a longer text pushes the rest right.
constexpr int kRinWidth = 8;
constexpr size_t kXrefWidth = 14;
constexpr size_t kNameWidth = kNameLimit - 1;
constexpr size_t kDateWidth = 19;

// The number of characters a UTF-8 text shows (continuation bytes take no
// column of their own).
size_t shownWidth(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

void appendColumn(std::string& line, const std::string& text, size_t width) {
  line += "  ";
  line += text;
  size_t shown = shownWidth(text);
  if (shown < width) line.append(width - shown, ' ');
}

void appendListingLine(std::string& line, const Person& person, const std::string& xref) {
  char rin[16];
  snprintf(rin, sizeof rin, "%*ld", kRinWidth, static_cast<long>(person.rin));
  size_t start = line.size();
  line += rin;
  std::string shownXref = withControlsShown(xref);
  shownXref.insert(shownXref.begin(), '@');
  shownXref += '@';
  appendColumn(line, shownXref, kXrefWidth);
  appendColumn(line, chartName(person, kNameLimit), kNameWidth);
  appendColumn(line, eventDate(person.birth), kDateWidth);
  line += "  ";
  line += eventDate(person.death);
  while (line.size() > start && line.back() == ' ') line.pop_back();
}

// Surname, then given names: "Smith" sorts before "Smithson", because the
// mark between them is below every letter.
void appendSortKey(std::string& key, const Person& person) {
  appendFoldedName(key, person.surname);
  key += '\x01';
  appendFoldedName(key, person.givenName);
  key += ' ';
  appendFoldedName(key, person.middleNames);
}

bool nameContains(const Person& person, const std::string& foldedText, std::string& scratch) {
  if (foldedText.empty()) return true;
  scratch.clear();
  appendFoldedName(scratch, chartName(person, INT_MAX));
  scratch += '\n';
  appendFoldedName(scratch, indexName(person));
  return scratch.find(foldedText) != std::string::npos;
}

[[noreturn]] void noPerson(const std::string& who, const std::string& gedcomPath) {
  fflush(stdout);
  fprintf(stderr, "No person matches \"%s\" in %s\n", who.c_str(), gedcomPath.c_str());
  endRun(255);
}

}  // namespace

std::string personListHeader() {
  std::string line(kRinWidth - 3, ' ');
  line += "RIN";
  appendColumn(line, "XREF", kXrefWidth);
  appendColumn(line, "NAME", kNameWidth);
  appendColumn(line, "BORN", kDateWidth);
  line += "  DIED";
  return line;
}

PersonListing findPersons(RecordIndex& index, const std::string& text) {
  const std::string folded = foldName(text);
  struct Found {
    PersonListing::Entry entry;
    uint32_t keyStart;
    uint32_t keyLength;
  };
  std::vector<Found> found;
  std::string keys;
  std::string scratch;
  PersonListing listing;
  for (int32_t rin = 1; rin <= index.rin_max; ++rin) {
    const Person& person = personRecord(index, rin);
    if (!nameContains(person, folded, scratch)) continue;
    size_t keyStart = keys.size();
    appendSortKey(keys, person);
    size_t lineStart = listing.lines.size();
    appendListingLine(listing.lines, person, rinXref(index, rin));
    found.push_back(Found{{rin, static_cast<uint32_t>(lineStart),
                           static_cast<uint32_t>(listing.lines.size() - lineStart)},
                          static_cast<uint32_t>(keyStart),
                          static_cast<uint32_t>(keys.size() - keyStart)});
  }
  const std::string_view allKeys = keys;
  std::sort(found.begin(), found.end(), [allKeys](const Found& a, const Found& b) {
    int order = allKeys.substr(a.keyStart, a.keyLength)
                    .compare(allKeys.substr(b.keyStart, b.keyLength));
    return order != 0 ? order < 0 : a.entry.rin < b.entry.rin;
  });
  listing.persons.reserve(found.size());
  for (const Found& f : found) listing.persons.push_back(f.entry);
  return listing;
}

size_t listPersons(RecordIndex& index, const std::string& text, FILE* out) {
  PersonListing listing = findPersons(index, text);
  fprintf(out, "%s\n", personListHeader().c_str());
  for (const PersonListing::Entry& person : listing.persons) {
    std::string_view line = listing.line(person);
    fwrite(line.data(), 1, line.size(), out);
    fputc('\n', out);
  }
  return listing.persons.size();
}

int32_t resolvePerson(RecordIndex& index, const std::string& who, const std::string& gedcomPath) {
  if (!who.empty() && who.front() == '@') {
    std::string xref = who.substr(1, who.find('@', 1) - 1);
    int32_t rin = rinOf(index, xref);
    if (rin == 0) noPerson(who, gedcomPath);
    return rin;
  }
  if (!who.empty() && who.find_first_not_of("0123456789") == std::string::npos) {
    return optionNumber32(who.c_str());
  }
  if (int32_t rin = rinOf(index, who)) return rin;

  PersonListing listing = findPersons(index, who);
  if (listing.persons.empty()) noPerson(who, gedcomPath);
  if (listing.persons.size() > 1) {
    fflush(stdout);
    fprintf(stderr, "%d persons match \"%s\":\n", static_cast<int>(listing.persons.size()),
            who.c_str());
    for (const PersonListing::Entry& person : listing.persons) {
      std::string_view line = listing.line(person);
      fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
    endRun(255);
  }
  return listing.persons.front().rin;
}
