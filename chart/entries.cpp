// A person's entry in a slot: the name, the birth, marriage and death, the
// spouse of number 1, or where a repeat stands.  Every person entered in
// full also gets one NameLine in "index.$$$":
//
//   "%-32.32s"  indexName, cut or filled to 32 characters
//   " %8ld"     RIN            (ends in column 40)
//   " %4d"      chart number   (ends in column 45)
//   " %14s"     birth date     (ends in column 60 unless longer)
//   " %14s"     death date     (ends in column 75 unless longer)
//
// and every entry shows on the progress line.
#include "chart/entries.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "chart/format.h"
#include "chart/workfiles.h"
#include "run/namelines.h"
#include "run/settings.h"

namespace {

// The fields of the name line and the progress line are formatted by hand
// (a person is entered many thousand times a run), exactly as printf
// formats them, but with widths and cuts in characters (chart/format.h),
// into lines kept from person to person.

// "%.*s": the first chars characters.
std::string_view cut(std::string_view text, size_t chars) {
  return text.substr(0, textPrefixBytes(text, chars));
}

// " %14s": dates are at most 19 characters and are never cut.
constexpr size_t kDateWidth = 14;
char* putDateField(char* at, const std::string& date) {
  *at++ = ' ';
  return putPadLeft(at, date, kDateWidth);
}

// The line is sized for the most its fields can put, then cut to what they
// put.
char* sizedFor(std::string& line, size_t most) {
  line.resize(most);
  return line.data();
}

void cutTo(std::string& line, const char* end) {
  line.resize(static_cast<size_t>(end - line.data()));
}

// The model's texts are assigned into the strings the model keeps from
// chart to chart (chart/model.h), never built anew.

template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

template <size_t N>
void assignField(std::string& to, const char (&field)[N]) {
  to.assign(fieldText(field));
}

// The event's cut fields, and its whole texts when the record keeps them
// (whole may be nullptr: the fields are whole).
void assignEvent(ChartEvent& to, const Event& event, const WholeEvent* whole, bool keepWhole) {
  assignField(to.date, event.date);
  assignField(to.place, event.place);
  if (!keepWhole) return;
  if (whole) {
    to.wholeDate.assign(whole->date);
    to.wholePlace.assign(whole->place);
  } else {
    to.wholeDate.assign(to.date);
    to.wholePlace.assign(to.place);
  }
}

// A person's name fields, each measured once.
struct NameParts {
  std::string_view given;
  std::string_view middle;
  std::string_view surname;
};

NameParts namePartsOf(const Person& person) {
  return {fieldText(person.givenName), fieldText(person.middleNames), fieldText(person.surname)};
}

// The parts whole: as the record holds them when it keeps them, else the
// fields (parts, measured already).
NameParts wholeNamePartsOf(const Person& person, const NameParts& parts) {
  if (!person.whole) return parts;
  return {person.whole->givenName, person.whole->middleNames, person.whole->surname};
}

// The whole name (from whole), the parts there are with one blank between
// them, and the name as the sheet shows it (from the fields, parts).
void assignNames(std::string& name, std::string& chartName, const NameParts& parts,
                 const NameParts& whole) {
  char* const start = sizedFor(name, whole.given.size() + whole.middle.size() +
                                         whole.surname.size() + 2);
  char* at = start;
  for (std::string_view part : {whole.given, whole.middle, whole.surname}) {
    if (part.empty()) continue;
    if (at != start) *at++ = ' ';
    at = putBytes(at, part);
  }
  cutTo(name, at);
  chartName.clear();
  appendChartName(chartName, parts.given, parts.middle, parts.surname, kNameLimit);
}

// The marriage of person to partnerRin, when the person's spouse family is
// theirs (else none).  The family's links to further families are followed
// as well, though the record reader leaves them 0.
void assignMarriage(RecordIndex& index, ChartEvent& to, const Person& person,
                    int32_t partnerRin, bool keepWhole) {
  bool isMan = person.sex == 'M';
  int32_t f = person.spouseFamily;
  while (f != 0) {
    const Family& family = familyRecord(index, f);
    int32_t otherSpouse = isMan ? family.wife : family.husband;
    if (otherSpouse == partnerRin) {
      return assignEvent(to, family.marriage, family.wholeMarriage.get(), keepWhole);
    }
    f = isMan ? family.husbandNextFamily : family.wifeNextFamily;
  }
  to.date.clear();
  to.place.clear();
  to.wholeDate.clear();
  to.wholePlace.clear();
}

// "Chart %3.3d Position %2.2d %32.32s\r", the name as the sheet shows it.
void showProgress(ChartWalk& walk, const std::string& chartName, int32_t rin, int slotIndex) {
  std::string& name = walk.lines.progressName;
  name.assign(chartName);
  appendRinMark(name, rin, walk.run.settings.showRin != 0);
  const std::string_view shown = cut(name, 32);
  std::string& progress = walk.lines.progress;
  char* at = sizedFor(progress, 6 + 10 + 2 + 2 * (3 + kNumberBytes) + shown.size() + 32);
  at = putBytes(at, "Chart ");
  at = putDigits(at, walk.currentChart, 3);
  at = putBytes(at, " Position ");
  at = putDigits(at, slotIndex + 1, 2);
  *at++ = ' ';
  at = putPadLeft(at, shown, 32);
  *at++ = '\r';
  cutTo(progress, at);
  fwrite_unlocked(progress.data(), 1, progress.size(), stdout);
}

// The book's index entry beside the name line: every text whole.
void addBookEntry(ChartWalk& walk, const std::string& nameLine, const NameParts& whole,
                  const ChartPerson& entry) {
  NameIndexEntry book;
  book.name.resize(whole.given.size() + whole.middle.size() + whole.surname.size() + 2);
  book.name.resize(static_cast<size_t>(
      putIndexName(book.name.data(), whole.given, whole.middle, whole.surname) -
      book.name.data()));
  book.rin = entry.rin;
  book.chart = walk.currentChart;
  book.born = entry.birth.wholeDate;
  book.died = entry.death.wholeDate;
  walk.bookIndex.byLine.insert_or_assign(nameLine, std::move(book));
}

}  // namespace

bool enterPerson(ChartWalk& walk, const Person& person, const Person& partner,
                 int32_t partnerRin, int slotIndex, int32_t rin, ChartModel& chart) {
  ChartPerson& entry = chart.slots[slotIndex];
  entry.present = true;
  entry.rin = rin;
  const bool keepWhole = walk.index.options.wholeTexts;
  const NameParts parts = namePartsOf(person);
  const NameParts wholeParts = wholeNamePartsOf(person, parts);
  assignNames(entry.name, entry.chartName, parts, wholeParts);
  showProgress(walk, entry.chartName, rin, slotIndex);
  if (slotIndex == 0 && partnerRin != 0) {
    chart.spouse.present = true;
    chart.spouse.rin = partnerRin;
    const NameParts partnerParts = namePartsOf(partner);
    assignNames(chart.spouse.name, chart.spouse.chartName, partnerParts,
                wholeNamePartsOf(partner, partnerParts));
  }

  ChartPositionRecord placed{0, 0, 0};
  readPosition(walk.files, placed, rin);
  if (placed.placed != 0 && slotIndex != 0) {
    entry.isRepeat = true;
    entry.repeatChart = placed.chart;
    entry.repeatPosition = placed.position + 1;
    return false;
  }

  const WholePersonTexts* whole = person.whole.get();
  assignEvent(entry.birth, person.birth, whole ? &whole->birth : nullptr, keepWhole);
  if (slotHasMarriage(slotIndex)) {
    assignMarriage(walk.index, entry.marriage, person, partnerRin, keepWhole);
  }
  assignEvent(entry.death, person.death, whole ? &whole->death : nullptr, keepWhole);

  std::string& nameLine = walk.lines.nameLine;  // "%-32.32s %8ld %4d %14s %14s"
  char* const start =
      sizedFor(nameLine, parts.given.size() + parts.middle.size() + parts.surname.size() + 2 +
                             32 + 2 * (1 + 8 + kNumberBytes) + entry.birth.date.size() +
                             entry.death.date.size() + 2 * (1 + kDateWidth));
  char* at = putIndexName(start, parts.given, parts.middle, parts.surname);
  at = padRightInPlace(start, start + cut(std::string_view(start, at - start), 32).size(), 32);
  *at++ = ' ';
  at = putNumber(at, rin, 8);
  *at++ = ' ';
  at = putNumber(at, walk.currentChart, 4);
  at = putDateField(at, entry.birth.date);
  at = putDateField(at, entry.death.date);
  cutTo(nameLine, at);
  writeNameLine(walk.nameLines, nameLine);
  if (keepWhole) addBookEntry(walk, nameLine, wholeParts, entry);
  return true;
}

void assignEntryTexts(RecordIndex& index, const Person& person, bool withMarriage,
                      int32_t partnerRin, ChartPerson& entry) {
  const bool keepWhole = index.options.wholeTexts;
  const NameParts parts = namePartsOf(person);
  assignNames(entry.name, entry.chartName, parts, wholeNamePartsOf(person, parts));
  const WholePersonTexts* whole = person.whole.get();
  assignEvent(entry.birth, person.birth, whole ? &whole->birth : nullptr, keepWhole);
  if (withMarriage) assignMarriage(index, entry.marriage, person, partnerRin, keepWhole);
  assignEvent(entry.death, person.death, whole ? &whole->death : nullptr, keepWhole);
}

namespace {

std::string trimmed(std::string_view text) {
  size_t from = text.find_first_not_of(' ');
  if (from == std::string_view::npos) return "";
  size_t to = text.find_last_not_of(' ');
  return std::string(text.substr(from, to - from + 1));
}

// A date field as written: a date of up to 14 characters right aligned in
// 14, a longer one (at most 19) as it is.  Dates have single blanks
// between their words.
constexpr size_t kDateField = 14;
constexpr size_t kLongestDate = 19;

bool looksLikeDateField(std::string_view field, size_t chars) {
  if (chars < kDateField || chars > kLongestDate) return false;
  if (chars > kDateField && field[0] == ' ') return false;
  size_t text = field.find_first_not_of(' ');
  return text == std::string_view::npos || field.find("  ", text) == std::string_view::npos;
}

// The two date fields behind the chart number: " %14s %14s".  Where a date
// runs past its field the line alone cannot tell where the birth date
// ends; the first width that leaves two fields as they are written is
// taken.
void readDates(std::string_view rest, NameIndexEntry& entry) {
  if (rest.empty()) return;
  rest.remove_prefix(1);
  const size_t chars = textLength(rest);
  for (size_t born = kDateField; born <= kLongestDate && born + 1 < chars; ++born) {
    size_t bornBytes = textPrefixBytes(rest, born);
    if (rest[bornBytes] != ' ') continue;
    std::string_view died = rest.substr(bornBytes + 1);
    if (looksLikeDateField(rest.substr(0, bornBytes), born) &&
        looksLikeDateField(died, chars - born - 1)) {
      entry.born = trimmed(rest.substr(0, bornBytes));
      entry.died = trimmed(died);
      return;
    }
  }
  entry.born = trimmed(rest);  // not as written: kept whole
}

}  // namespace

NameIndexEntry readNameLine(const std::string& line) {
  NameIndexEntry entry;
  std::string_view text(line);
  size_t nameBytes = textPrefixBytes(text, 32);
  entry.name = trimmed(text.substr(0, nameBytes));
  text.remove_prefix(nameBytes);
  // " %8ld %4d": two numbers, each its field wide unless longer.
  std::string numbers(text.substr(0, std::min<size_t>(text.size(), 32)));
  const char* start = numbers.c_str();
  char* end = nullptr;
  long rin = strtol(start, &end, 10);
  if (end == start) return entry;
  const char* chartStart = end;
  long chart = strtol(chartStart, &end, 10);
  if (end == chartStart) return entry;
  entry.rin = static_cast<int32_t>(rin);
  entry.chart = static_cast<int>(chart);
  text.remove_prefix(static_cast<size_t>(end - start));
  readDates(text, entry);
  return entry;
}
