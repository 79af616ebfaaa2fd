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

std::string listingLine(const Person& person, const std::string& xref) {
  char rin[16];
  snprintf(rin, sizeof rin, "%*ld", kRinWidth, static_cast<long>(person.rin));
  std::string line = rin;
  appendColumn(line, "@" + xref + "@", kXrefWidth);
  appendColumn(line, chartName(person, kNameLimit), kNameWidth);
  appendColumn(line, eventDate(person.birth), kDateWidth);
  line += "  ";
  line += eventDate(person.death);
  trimRight(line);
  return line;
}

std::string sortKeyOf(const Person& person) {
  std::string key = foldName(person.surname);
  key += '\x01';  // below every letter: "Smith" sorts before "Smithson"
  key += foldName(person.givenName);
  key += ' ';
  key += foldName(person.middleNames);
  return key;
}

bool nameContains(const Person& person, const std::string& foldedText) {
  if (foldedText.empty()) return true;
  return foldName(chartName(person, INT_MAX)).find(foldedText) != std::string::npos ||
         foldName(indexName(person)).find(foldedText) != std::string::npos;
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

std::vector<ListedPerson> findPersons(const std::string& text) {
  const std::string folded = foldName(text);
  std::vector<ListedPerson> found;
  for (int32_t rin = 1; rin <= rin_max; ++rin) {
    const Person& person = personRecord(rin);
    if (!nameContains(person, folded)) continue;
    found.push_back(ListedPerson{rin, sortKeyOf(person), listingLine(person, rinXref(rin))});
  }
  std::sort(found.begin(), found.end(), [](const ListedPerson& a, const ListedPerson& b) {
    return a.sortKey != b.sortKey ? a.sortKey < b.sortKey : a.rin < b.rin;
  });
  return found;
}

size_t listPersons(const std::string& text, FILE* out) {
  std::vector<ListedPerson> persons = findPersons(text);
  fprintf(out, "%s\n", personListHeader().c_str());
  for (const ListedPerson& person : persons) fprintf(out, "%s\n", person.line.c_str());
  return persons.size();
}

int32_t resolvePerson(const std::string& who, const std::string& gedcomPath) {
  if (!who.empty() && who.front() == '@') {
    std::string xref = who.substr(1, who.find('@', 1) - 1);
    int32_t rin = rinOf(xref);
    if (rin == 0) noPerson(who, gedcomPath);
    return rin;
  }
  if (!who.empty() && who.find_first_not_of("0123456789") == std::string::npos) {
    return optionNumber32(who.c_str());
  }
  if (int32_t rin = rinOf(who)) return rin;

  std::vector<ListedPerson> persons = findPersons(who);
  if (persons.empty()) noPerson(who, gedcomPath);
  if (persons.size() > 1) {
    fflush(stdout);
    fprintf(stderr, "%d persons match \"%s\":\n", static_cast<int>(persons.size()), who.c_str());
    for (const ListedPerson& person : persons) fprintf(stderr, "%s\n", person.line.c_str());
    endRun(255);
  }
  return persons.front().rin;
}
