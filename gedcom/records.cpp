// Individual and family records, read from the GEDCOM file on request.
// A reader seeks to the record's level-0 line and takes the few level-1
// lines a pedigree chart shows; a later line of a tag overrides an earlier
// one.
//
// The walks of a chart ask for the same few dozen records over and over,
// so the records read last are kept in two small caches (one slot for each
// record number, chosen by a hash of the number).  A record comes from the
// cache exactly as the file gives it: the messages its reading printed
// (links to records that are not in the index) are kept with it and
// printed again at every request.  The caches hold the records of the open
// index only.
#include "gedcom/records.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gedcom/gedchars.h"
#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "gedcom/readahead.h"
#include "platform/endrun.h"
#include "platform/littleendian.h"
#include "run/settings.h"
#include "text/utf8.h"

namespace {

// The tags the readers know, and the code of each position in the list at
// which a tag word may be found.  A word is a known tag when its first
// occurrence in the list starts where that tag starts, so "NAM" is NAME and
// "CH" is CHIL; BAPL, ENDL, TEMP and REFN are listed but have no code.
const char* const kTagList =
    "NAME SEX BIRT DATE PLAC DEAT MARR HUSB WIFE CHIL FAMC FAMS BAPL ENDL TEMP REFN BURI CHR";
struct TagPosition {
  int position;
  int code;
};
constexpr TagPosition kTagPositions[] = {
    {0, kTagName},  {5, kTagSex},   {9, kTagBirt},  {14, kTagDate}, {19, kTagPlac},
    {24, kTagDeat}, {29, kTagMarr}, {34, kTagHusb}, {39, kTagWife}, {44, kTagChil},
    {49, kTagFamc}, {54, kTagFams}, {79, kTagBuri}, {84, kTagChr},
};
constexpr size_t kMaxTagWordLength = 25;

constexpr const char* kNoFamily = "Unable to find family record %s\n";

// tagCode, with the length of the tag word at position.
int tagCodeOf(const char* position, size_t& length);

template <typename Record>
struct CachedRecord {
  int32_t number = 0;  // 0: the slot is free
  uint32_t heldIn = 0;  // the hold during which it was last handed out (0: none)
  Record record;
  std::string messages;  // what reading it printed on standard error
};
constexpr int kCacheSlotBits = 10;
constexpr size_t kCacheSlots = size_t{1} << kCacheSlotBits;

// A cache of kCacheSlots slots whose records are made as slots are first
// used, so that a run that reads a few records makes a few: slot s holds
// records[at[s] - 1], none while at[s] is 0.  A record keeps its place
// (a deque's elements never move) for the references handed out.  A
// record handed out in the current hold is never read over: its slot gets
// another record, from spare (records no slot holds) or a new one.
template <typename Record>
struct RecordCache {
  std::vector<uint16_t> at;
  std::deque<CachedRecord<Record>> records;
  std::vector<uint16_t> spare;  // by at's numbering
};

}  // namespace

// What the readers keep of one open index: the caches, and the count of
// records read on request that decides when reading ahead pays.
struct RecordReaders {
  RecordCache<Person> personCache;
  RecordCache<Family> familyCache;
  // The messages of the record being read go here as well.
  std::string* messagesOfRead = nullptr;
  // Records read on request since the index was opened.
  int64_t recordsReadOnRequest = 0;
  int64_t requestsPrinted = 0;  // requests that printed messages
  uint32_t hold = 0;      // the current hold (holdRecords), 0: none
  uint32_t lastHold = 0;  // the number the last hold had
};

void IndexPartDeleter::operator()(RecordReaders* part) const { delete part; }

RecordReaders* newRecordReaders() { return new RecordReaders; }

namespace {

RecordReaders& readersOf(RecordIndex& index) {
  assert(index.records);  // openIndex made them
  return *index.records;
}

// Numbers are spread over the slots by a multiplicative hash: the numbers
// of one chart's people follow the shape of the tree (2k and 2k + 1 are
// often the parents of k), which a plain modulo would pile into few slots.
template <typename Record>
uint16_t& cacheSlot(RecordCache<Record>& cache, int32_t number) {
  if (cache.at.empty()) cache.at.assign(kCacheSlots, 0);
  return cache.at[(static_cast<uint32_t>(number) * 2654435761u) >> (32 - kCacheSlotBits)];
}

// A record for a slot whose record is held, or that has none: a spare one
// not held, else a new one.
template <typename Record>
uint16_t freeRecord(RecordCache<Record>& cache, uint32_t hold) {
  for (size_t k = 0; k < cache.spare.size(); ++k) {
    const uint16_t at = cache.spare[k];
    if (hold != 0 && cache.records[at - 1].heldIn == hold) continue;
    cache.spare[k] = cache.spare.back();
    cache.spare.pop_back();
    return at;
  }
  assert(cache.records.size() < UINT16_MAX);  // spares are at most the records of one hold
  cache.records.emplace_back();
  return static_cast<uint16_t>(cache.records.size());
}

// The cached record, or the record read with read and kept.
template <typename Record, typename Read>
const Record& cachedRead(RecordReaders& readers, RecordCache<Record>& cache,
                         int32_t number, Read read) {
  uint16_t& at = cacheSlot(cache, number);
  if (at == 0) at = freeRecord(cache, readers.hold);
  CachedRecord<Record>* slot = &cache.records[at - 1];
  if (slot->number != number) {
    if (readers.hold != 0 && slot->heldIn == readers.hold) {
      cache.spare.push_back(at);
      at = freeRecord(cache, readers.hold);
      slot = &cache.records[at - 1];
    }
    slot->number = 0;
    slot->messages.clear();
    readers.messagesOfRead = &slot->messages;
    read(slot->record);
    readers.messagesOfRead = nullptr;
    slot->number = number;
    if (!slot->messages.empty()) ++readers.requestsPrinted;
  } else if (!slot->messages.empty()) {
    fputs(slot->messages.c_str(), stderr);
    ++readers.requestsPrinted;
  }
  slot->heldIn = readers.hold;
  return slot->record;
}

// Copies text into a fixed field, at most size - 1 bytes, the rest of the
// field zero.
template <size_t N>
void copyField(char (&field)[N], std::string_view text) {
  memset(field, 0, N);
  std::copy_n(text.data(), fittingBytes(text, N - 1), field);
}

// A part of a name: leading blanks skipped, at most limit bytes, then
// trailing spaces removed (never the first character).
std::string_view namePart(std::string_view text, size_t limit) {
  size_t start = 0;
  while (start < text.size() && isGedBlank(text[start])) ++start;
  text.remove_prefix(start);
  std::string_view part = text.substr(0, fittingBytes(text, limit));
  while (part.size() > 1 && part.back() == ' ') part.remove_suffix(1);
  return part;
}

// The parts of a NAME line's value, as splitNameParts gives them, in the
// line itself.
struct NameViews {
  std::string_view surname;
  std::string_view given;
  std::string_view middle;
};

NameViews namePartsOfLine(const char* line, size_t limit) {
  NameViews parts;
  std::string_view value = gedValue(line);
  size_t slash = value.find('/');
  if (slash != std::string_view::npos) {
    size_t start = slash + 1;
    size_t end = value.find('/', start);
    if (end == std::string_view::npos) {
      end = start;
      while (end < value.size() && isGedLetter(value[end])) ++end;
    }
    parts.surname = namePart(value.substr(start, end - start), limit);
    value = value.substr(0, slash);
  }
  size_t space = value.find(' ');
  if (space != std::string_view::npos) {
    parts.given = namePart(value.substr(0, space), limit);
    parts.middle = namePart(value.substr(space + 1), limit);
  } else {
    parts.given = namePart(value, limit);
  }
  return parts;
}

// The record number that the line's cross-reference stands for; 0 (and the
// message with the whole line) when the name is not an indexed record of
// that kind.
int32_t linkOf(RecordIndex& index, const char* line,
               int32_t (*numberOf)(RecordIndex&, const std::string&), const char* message) {
  const std::string xref = xrefOf(line);
  if (isVoidXref(xref)) return 0;
  int32_t number = numberOf(index, xref);
  if (number == 0) {
    char text[kRecordLineSize + 64];
    snprintf(text, sizeof text, message, line);
    fputs(text, stderr);
    std::string* messages = readersOf(index).messagesOfRead;
    if (messages) *messages += text;
  }
  return number;
}

// Seeks the GEDCOM file to the record and passes over its head line.  An
// offset the index cannot give, or one the file cannot be positioned at,
// ends the run.
void seekRecord(RecordIndex& index, int found, GedcomOffset offset, const char* message,
                int32_t number, char* buf) {
  if (!found || !streamSeek(index.gedcom.stream, offset, SEEK_SET)) {
    fprintf(stderr, message, number);
    endRun(255);
  }
  readGedLine(index.gedcom, buf, kRecordLineSize);
}

// The fields an event line's DATE and PLAC lines set: the cut ones, and
// the whole texts when they are kept.
struct EventTarget {
  Event* event = nullptr;
  WholeEvent* whole = nullptr;
};

// A record's next line into buf (kRecordLineSize bytes), through the
// stream of a reader or from the stretches a worker holds; the lines of a
// level above deepest, which no reader looks at, the held lines pass over
// unread.
bool readRecordLine(GedcomFile& s, char* buf, int) {
  return readGedLine(s, buf, kRecordLineSize) != 0;
}
bool readRecordLine(HeldLines& s, char* buf, int deepest) {
  return readHeldLine(s, buf, kRecordLineSize, deepest) != 0;
}

// readEvent, through the reader s.
template <typename Lines>
bool readEventFrom(Lines& s, EventTarget target, int level, char* buf) {
  for (;;) {
    if (!readRecordLine(s, buf, level + 1)) return false;
    const char* cursor = buf;
    int lineLevel = parseLevel(cursor, true);
    if (lineLevel == 0 || lineLevel == -1 || lineLevel <= level) return true;
    if (lineLevel != level + 1) continue;
    size_t tagLength = 0;
    int code = tagCodeOf(cursor, tagLength);
    if (code != kTagDate && code != kTagPlac) continue;
    // As gedValue(buf): the level and its blanks are behind cursor.
    const std::string_view value = skipGedBlanks(cursor + tagLength);
    if (code == kTagDate) {
      copyField(target.event->date, value);
      if (target.whole) target.whole->date.assign(value);
    } else {
      copyField(target.event->place, value);
      if (target.whole) target.whole->place.assign(value);
    }
  }
}

// Reads the lines of the record at the stream's position up to the next
// line of level 0 or without a level, and hands each level-1 line to take
// (tag code, line).  take returns the event that the line opens, or
// one without an event; an event's DATE and PLAC lines are read by readEventFrom, and
// the line that ended the event is examined next.  The level-2 lines under
// a line that opens no event go to under (the line, its tag) when
// underWanted() says so after the level-1 line before them.
template <typename Lines, typename Take, typename Under, typename UnderWanted>
void readRecordLines(Lines& s, char* buf, Take take, Under under, UnderWanted underWanted) {
  bool haveLine = readRecordLine(s, buf, underWanted() ? 2 : 1);
  while (haveLine) {
    const char* cursor = buf;
    int level = parseLevel(cursor, true);
    if (level == 0 || level == -1) return;
    const EventTarget event = level == 1 ? take(tagCode(cursor), buf) : EventTarget{};
    if (event.event) {
      if (!readEventFrom(s, event, 1, buf)) return;
      continue;
    }
    if (level == 2 && underWanted()) under(buf, cursor);
    haveLine = readRecordLine(s, buf, underWanted() ? 2 : 1);
  }
}

// Whether the tag at position is the word tag, whole.
bool isTag(const char* position, const char* tag) {
  size_t length = strlen(tag);
  return strncmp(position, tag, length) == 0 && !isGedLetterOrDigit(position[length]);
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// A value with its leading and trailing blanks removed.
std::string trimmed(const std::string& text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && isGedBlank(text[start])) ++start;
  while (end > start && isGedBlank(text[end - 1])) --end;
  return text.substr(start, end - start);
}

// A RESN line naming privacy or confidential among its values (a list, as
// "CONFIDENTIAL, LOCKED", the words apart by commas or blanks, in any
// case): the person is not to be shown in shared charts.  "RESN locked"
// alone is not.
bool restrictsPerson(const char* line) {
  const char* tag = line;
  parseLevel(tag, true);
  if (*tag != 'R' || !isTag(tag, "RESN")) return false;
  const std::string value = lowerCase(gedValue(line));
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find_first_of(", \t", start);
    if (end == std::string::npos) end = value.size();
    std::string_view word = std::string_view(value).substr(start, end - start);
    if (word == "privacy" || word == "confidential") return true;
    start = end + 1;
  }
  return false;
}

// A PEDI value that ties a child to the family by birth: "birth" in any
// case, or none given.
bool isBirthPedigree(const std::string& value) {
  const std::string tie = lowerCase(trimmed(value));
  return tie.empty() || tie == "birth";
}

// Passed to the link callables for a PEDI line of another tie than birth.
constexpr int kLinkNotBirth = 0x40;  // above every tag code, below kResolvedLink

// The parents' family chosen from the FAMC lines in record order: the last
// one tied by birth (no PEDI, or PEDI birth); when there is none, the last
// one of another tie.  A file without PEDI lines gets its last FAMC.
struct ParentChoice {
  int32_t byBirth = 0;
  int32_t byOther = 0;
  bool haveBirth = false;
  bool haveOther = false;
  int32_t pending = 0;  // the FAMC line read last, its PEDI lines still to come
  bool havePending = false;
  bool pendingByBirth = true;

  void commit() {
    if (!havePending) return;
    if (pendingByBirth) {
      byBirth = pending;
      haveBirth = true;
    } else {
      byOther = pending;
      haveOther = true;
    }
    havePending = false;
  }
  void famc(int32_t mrin) {
    commit();
    pending = mrin;
    havePending = true;
    pendingByBirth = true;
  }
  void notByBirth() {
    assert(havePending);  // the reader passes PEDI lines under a FAMC only
    pendingByBirth = false;
  }
  int32_t chosen() {
    commit();
    return haveBirth ? byBirth : byOther;
  }
};

// The lines of an individual's record behind its head line, read through
// s into person (emptied, with its number, beforehand).  Its FAMS and FAMC
// lines go to link (tag code, line) in record order, as they are read; a
// PEDI line under a FAMC that names another tie than birth goes to link
// as kLinkNotBirth (its line) right behind that FAMC.  whole, when given,
// gets the texts whole.
template <typename Lines, typename Link>
void readPersonLines(Lines& s, char* buf, bool firstNameOnly, Person& person,
                     WholePersonTexts* whole, Link link) {
  bool named = false;
  bool underFamc = false;
  readRecordLines(
      s, buf,
      [&](int code, const char* line) -> EventTarget {
        underFamc = code == kTagFamc;
        switch (code) {
          case kTagName:
            if (!named || !firstNameOnly) {
              splitName(line, person);
              if (whole) {
                splitNameParts(line, std::string::npos, whole->surname, whole->givenName,
                               whole->middleNames);
              }
            }
            named = true;
            break;
          case kTagSex: person.sex = *gedValue(line); break;
          case kTagBirt: return {&person.birth, whole ? &whole->birth : nullptr};
          case kTagChr: return {&person.christening, nullptr};
          case kTagDeat:
            person.diedOnRecord = true;
            return {&person.death, whole ? &whole->death : nullptr};
          case kTagBuri: person.diedOnRecord = true; return {&person.burial, nullptr};
          case kTagFams:
          case kTagFamc: link(code, line); break;
          case -1: if (restrictsPerson(line)) person.restricted = true; break;
        }
        return {};
      },
      [&](const char* line, const char* tag) {
        if (isTag(tag, "PEDI") && !isBirthPedigree(gedValue(line))) link(kLinkNotBirth, line);
      },
      [&] { return underFamc; });
}

// The same for a family's record and its HUSB, WIFE and CHIL lines.
template <typename Lines, typename Link>
void readFamilyLines(Lines& s, char* buf, Family& family, WholeEvent* wholeMarriage,
                     Link link) {
  readRecordLines(
      s, buf,
      [&](int code, const char* line) -> EventTarget {
        switch (code) {
          case kTagMarr: return {&family.marriage, wholeMarriage};
          case kTagHusb:
          case kTagWife:
          case kTagChil: link(code, line); break;
        }
        return {};
      },
      [](const char*, const char*) {}, [] { return false; });
}

// A text field with every C0 control character and DEL shown as U+FFFD,
// cut again to its field (--plain: the texts are UTF-8 for screens, where
// an escape, a bell or a form feed would act rather than show).
template <size_t N>
void showControls(char (&field)[N]) {
  const std::string_view text(field, strnlen(field, N));
  if (hasControlBytes(text)) copyField(field, withControlsShown(text));
}

void showControls(Event& event) {
  showControls(event.date);
  showControls(event.place);
}

void showPersonControls(Person& person) {
  showControls(person.surname);
  showControls(person.middleNames);
  showControls(person.givenName);
  for (Event* event : {&person.birth, &person.christening, &person.death, &person.burial}) {
    showControls(*event);
  }
}

void showControls(std::string& text) {
  if (hasControlBytes(text)) text = withControlsShown(text);
}

void showControls(WholeEvent& event) {
  showControls(event.date);
  showControls(event.place);
}

template <size_t N>
bool sameText(const char (&field)[N], const std::string& text) {
  return std::string_view(field, strnlen(field, N)) == text;
}

bool sameTexts(const Event& event, const WholeEvent& whole) {
  return sameText(event.date, whole.date) && sameText(event.place, whole.place);
}

// The whole texts read beside the fields, kept with the record when a
// field cut one of them (--plain: their controls shown as the fields'
// are).
void keepWholeTexts(Person& person, WholePersonTexts& whole, bool plain) {
  if (plain) {
    for (std::string* text : {&whole.surname, &whole.middleNames, &whole.givenName}) {
      showControls(*text);
    }
    showControls(whole.birth);
    showControls(whole.death);
  }
  if (sameText(person.surname, whole.surname) && sameText(person.middleNames, whole.middleNames) &&
      sameText(person.givenName, whole.givenName) && sameTexts(person.birth, whole.birth) &&
      sameTexts(person.death, whole.death)) {
    return;
  }
  person.whole = std::make_shared<const WholePersonTexts>(std::move(whole));
}

void keepWholeTexts(Family& family, WholeEvent& whole, bool plain) {
  if (plain) showControls(whole);
  if (sameTexts(family.marriage, whole)) return;
  family.wholeMarriage = std::make_shared<const WholeEvent>(std::move(whole));
}

// The records are made anew in place, every field as a new record has it:
// a new record assigned would be built and then copied.
void emptyPerson(int32_t rin, Person& person) {
  std::destroy_at(&person);
  std::construct_at(&person);
  person.sex = 'D';
  person.rin = rin;
}

void emptyFamily(int32_t mrin, Family& family) {
  std::destroy_at(&family);
  std::construct_at(&family);
  family.mrin = mrin;
}

// A link line resolved: the record number it stands for, and the message
// when it stands for none.
int32_t& personLink(Person& person, int code) {
  return code == kTagFams ? person.spouseFamily : person.parentFamily;
}

int32_t& familyLink(Family& family, int code) {
  return code == kTagHusb ? family.husband : code == kTagWife ? family.wife : family.child;
}

// A link of an individual: a FAMS sets the spouse family, a FAMC (and its
// PEDI) goes to the choice of the parents' family.
void takePersonLink(Person& person, ParentChoice& parents, int code, int32_t number) {
  if (code == kTagFamc) {
    parents.famc(number);
  } else {
    personLink(person, code) = number;
  }
}

void linkPerson(RecordIndex& index, Person& person, ParentChoice& parents, int code,
                const char* line) {
  if (code == kLinkNotBirth) {
    parents.notByBirth();
    return;
  }
  takePersonLink(person, parents, code, linkOf(index, line, mrinOf, kNoFamily));
}

void linkFamily(RecordIndex& index, Family& family, int code, const char* line) {
  const char* message = code == kTagHusb   ? "Unable to find husband %s\n"
                        : code == kTagWife ? "Unable to find wife %s\n"
                                           : "Unable to find child %s\n";
  familyLink(family, code) = linkOf(index, line, rinOf, message);
}

// --- records read ahead (gedcom/readahead.h) ---
//
// A prepared record holds the fields that its lines set, and its links:
// each as the record number a prepared lookup found for it, or, where none
// was found, as its line, which the charting thread resolves (and
// reports) at the record's request.  Its form:
//
//   individual  sex (1 byte), flags (1: bit 0 diedOnRecord, bit 1
//               restricted, bit 2 whole texts follow), then surname,
//               middleNames, givenName and the date and place of birth,
//               christening, death and burial, each as a length byte and
//               its bytes; with bit 2 then the whole texts (Person::whole)
//               in their order, each as two length bytes (little-endian)
//               and its bytes
//   family      flags (1: bit 0 whole texts follow), then the date and
//               place of the marriage, and with bit 0 their whole texts
//   then each link in record order: its tag code (1 byte), then the line
//   with its zero byte, or with kResolvedLink set in the code the number
//   in 4 bytes, little-endian; a PEDI of another tie than birth is a link
//   of code kLinkNotBirth behind its FAMC.
//
// Fields hold no zero byte before their end, so every length fits its
// byte.

// The fixed fields go to a buffer of the most bytes they can put, and from
// there to the form in one append.
template <size_t N>
char* putText(char* at, const char (&field)[N]) {
  const size_t length = strnlen(field, N);
  *at++ = static_cast<char>(length);
  memcpy(at, field, length);
  return at + length;
}

template <size_t N>
void takeText(std::string_view form, size_t& at, char (&field)[N]) {
  size_t length = static_cast<unsigned char>(form[at++]);
  memcpy(field, form.data() + at, length);
  at += length;
}

// Whole texts are at most a line long, and with their controls shown three
// times that: two length bytes hold them.
void putWholeText(std::string& out, const std::string& text) {
  assert(text.size() <= 0xFFFF);
  out += static_cast<char>(text.size() & 0xFF);
  out += static_cast<char>(text.size() >> 8);
  out += text;
}

void takeWholeText(std::string_view form, size_t& at, std::string& text) {
  size_t length = static_cast<unsigned char>(form[at]) |
                  static_cast<size_t>(static_cast<unsigned char>(form[at + 1])) << 8;
  text.assign(form.substr(at + 2, length));
  at += 2 + length;
}

void putWholeEvent(std::string& out, const WholeEvent& event) {
  putWholeText(out, event.date);
  putWholeText(out, event.place);
}

void takeWholeEvent(std::string_view form, size_t& at, WholeEvent& event) {
  takeWholeText(form, at, event.date);
  takeWholeText(form, at, event.place);
}

char* putEvent(char* at, const Event& event) {
  return putText(putText(at, event.date), event.place);
}

void takeEvent(std::string_view form, size_t& at, Event& event) {
  takeText(form, at, event.date);
  takeText(form, at, event.place);
}

constexpr int kResolvedLink = 0x80;  // above every tag code

// xrefOf, in the line itself.
std::string_view xrefViewOf(const char* line) {
  const char* first = strchr(line, '@');
  if (!first) return {};
  const char* second = strchr(first + 1, '@');
  return second ? std::string_view(first + 1, static_cast<size_t>(second - first - 1))
                : std::string_view(first + 1);
}

void putLink(const RecordIndex& index, std::string& out, int code, const char* line) {
  const std::string_view xref = code == kLinkNotBirth ? std::string_view() : xrefViewOf(line);
  int32_t number = xref.empty() || xref == "VOID"                            ? -1
                   : code == kTagFams || code == kTagFamc ? preparedMrinOf(index, xref)
                                                          : preparedRinOf(index, xref);
  if (number > 0) {
    out += static_cast<char>(code | kResolvedLink);
    unsigned char bytes[4];
    putLE32(bytes, number);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return;
  }
  out += static_cast<char>(code);
  out.append(line, strlen(line) + 1);
}

// Takes the links of a form from at on, in their order: found(code,
// number) for those resolved ahead, link(code, line) for the lines.
template <typename Found, typename Link>
void takeLinks(std::string_view form, size_t at, Found found, Link link) {
  while (at < form.size()) {
    const int code = static_cast<unsigned char>(form[at]);
    if (code & kResolvedLink) {
      found(code & ~kResolvedLink,
            getLE32(reinterpret_cast<const unsigned char*>(form.data()) + at + 1));
      at += 5;
      continue;
    }
    const char* line = form.data() + at + 1;
    link(code, line);
    at += 2 + strlen(line);
  }
}

// Seeks a second reader to the record and passes over its head line; false
// when the file cannot be positioned there.
bool seekAhead(GedcomFile& s, GedcomOffset offset, char* buf) {
  streamClearReadError(s.stream);
  if (!streamSeek(s.stream, offset, SEEK_SET)) return false;
  readGedLine(s, buf, kRecordLineSize);
  return true;
}

bool seekAhead(HeldLines& s, GedcomOffset offset, char* buf) {
  if (!seekHeldLines(s, offset)) return false;
  readRecordLine(s, buf, kMaxLevel);
  return true;
}

bool preparePerson(const PrepareContext& context, HeldLines& s, GedcomOffset offset,
                   std::string& out) {
  char buf[kRecordLineSize];
  if (!seekAhead(s, offset, buf)) return false;
  Person person;
  emptyPerson(0, person);
  std::string links;
  const IndexOptions& options = context.index->options;
  std::optional<WholePersonTexts> whole;  // made only when kept
  if (options.wholeTexts) whole.emplace();
  readPersonLines(s, buf, context.firstNameOnly, person, whole ? &*whole : nullptr,
                  [&](int code, const char* line) { putLink(*context.index, links, code, line); });
  if (heldLinesError(s) != 0) return false;
  if (options.plain) showPersonControls(person);
  if (whole) keepWholeTexts(person, *whole, options.plain);
  char fields[2 + (1 + sizeof person.surname) + (1 + sizeof person.middleNames) +
              (1 + sizeof person.givenName) + 4 * (2 + sizeof(Event))];
  char* at = fields;
  *at++ = person.sex;
  *at++ = static_cast<char>((person.diedOnRecord ? 1 : 0) | (person.restricted ? 2 : 0) |
                            (person.whole ? 4 : 0));
  at = putText(at, person.surname);
  at = putText(at, person.middleNames);
  at = putText(at, person.givenName);
  for (const Event* event : {&person.birth, &person.christening, &person.death, &person.burial}) {
    at = putEvent(at, *event);
  }
  out.append(fields, static_cast<size_t>(at - fields));
  if (person.whole) {
    putWholeText(out, person.whole->surname);
    putWholeText(out, person.whole->middleNames);
    putWholeText(out, person.whole->givenName);
    putWholeEvent(out, person.whole->birth);
    putWholeEvent(out, person.whole->death);
  }
  out += links;
  return true;
}

bool prepareFamily(const PrepareContext& context, HeldLines& s, GedcomOffset offset,
                   std::string& out) {
  char buf[kRecordLineSize];
  if (!seekAhead(s, offset, buf)) return false;
  Family family;
  emptyFamily(0, family);
  std::string links;
  const IndexOptions& options = context.index->options;
  WholeEvent whole;
  readFamilyLines(s, buf, family, options.wholeTexts ? &whole : nullptr,
                  [&](int code, const char* line) { putLink(*context.index, links, code, line); });
  if (heldLinesError(s) != 0) return false;
  if (options.plain) showControls(family.marriage);
  if (options.wholeTexts) keepWholeTexts(family, whole, options.plain);
  char fields[1 + 2 + sizeof(Event)];
  fields[0] = static_cast<char>(family.wholeMarriage ? 1 : 0);
  out.append(fields, static_cast<size_t>(putEvent(fields + 1, family.marriage) - fields));
  if (family.wholeMarriage) putWholeEvent(out, *family.wholeMarriage);
  out += links;
  return true;
}

bool takePreparedPerson(RecordIndex& index, Person& person) {
  std::string_view form = preparedRecord(index, RecordKind::kPerson, person.rin);
  if (form.empty()) return false;
  person.sex = form[0];
  person.diedOnRecord = (form[1] & 1) != 0;
  person.restricted = (form[1] & 2) != 0;
  size_t at = 2;
  takeText(form, at, person.surname);
  takeText(form, at, person.middleNames);
  takeText(form, at, person.givenName);
  for (Event* event : {&person.birth, &person.christening, &person.death, &person.burial}) {
    takeEvent(form, at, *event);
  }
  if (form[1] & 4) {
    auto whole = std::make_shared<WholePersonTexts>();
    takeWholeText(form, at, whole->surname);
    takeWholeText(form, at, whole->middleNames);
    takeWholeText(form, at, whole->givenName);
    takeWholeEvent(form, at, whole->birth);
    takeWholeEvent(form, at, whole->death);
    person.whole = std::move(whole);
  }
  ParentChoice parents;
  takeLinks(
      form, at,
      [&](int code, int32_t number) { takePersonLink(person, parents, code, number); },
      [&](int code, const char* line) { linkPerson(index, person, parents, code, line); });
  person.parentFamily = parents.chosen();
  return true;
}

bool takePreparedFamily(RecordIndex& index, Family& family) {
  std::string_view form = preparedRecord(index, RecordKind::kFamily, family.mrin);
  if (form.empty()) return false;
  size_t at = 1;
  takeEvent(form, at, family.marriage);
  if (form[0] & 1) {
    auto whole = std::make_shared<WholeEvent>();
    takeWholeEvent(form, at, *whole);
    family.wholeMarriage = std::move(whole);
  }
  takeLinks(
      form, at, [&family](int code, int32_t number) { familyLink(family, code) = number; },
      [&](int code, const char* line) { linkFamily(index, family, code, line); });
  return true;
}

// Counts a record read on request, and starts reading ahead when enough
// of them were.
void countReadOnRequest(RecordIndex& index, RecordKind kind, int32_t number) {
  if (readAheadPays(index, kind, number, ++readersOf(index).recordsReadOnRequest)) {
    if (prepareLookups(index)) {
      startReadAhead(index, preparePerson, prepareFamily, index.options.firstNameOnly);
    }
  }
}

void readPersonFromFile(RecordIndex& index, int32_t rin, Person& person) {
  emptyPerson(rin, person);
  char buf[kRecordLineSize];
  GedcomOffset offset = 0;
  int found = rinOffset(index, rin, offset);
  if (found && takePreparedPerson(index, person)) return;
  seekRecord(index, found, offset, "Error searching for rin %d\n", rin, buf);
  countReadOnRequest(index, RecordKind::kPerson, rin);
  ParentChoice parents;
  WholePersonTexts whole;
  readPersonLines(index.gedcom, buf, index.options.firstNameOnly, person,
                  index.options.wholeTexts ? &whole : nullptr, [&](int code, const char* line) {
                    linkPerson(index, person, parents, code, line);
                  });
  person.parentFamily = parents.chosen();
  if (index.options.plain) showPersonControls(person);
  if (index.options.wholeTexts) keepWholeTexts(person, whole, index.options.plain);
}

void readFamilyFromFile(RecordIndex& index, int32_t mrin, Family& family) {
  emptyFamily(mrin, family);
  char buf[kRecordLineSize];
  GedcomOffset offset = 0;
  int found = mrinOffset(index, mrin, offset);
  if (found && takePreparedFamily(index, family)) return;
  seekRecord(index, found, offset, "Error searching for mrin %d\n", mrin, buf);
  countReadOnRequest(index, RecordKind::kFamily, mrin);
  WholeEvent whole;
  readFamilyLines(index.gedcom, buf, family, index.options.wholeTexts ? &whole : nullptr,
                  [&](int code, const char* line) { linkFamily(index, family, code, line); });
  if (index.options.plain) showControls(family.marriage);
  if (index.options.wholeTexts) keepWholeTexts(family, whole, index.options.plain);
}

}  // namespace

const Person& personRecord(RecordIndex& index, int32_t rin) {
  static const Person kNoPerson{};
  if (index.rin_max == 0) {
    fputs("\nApplication err.  Must fill in rin_max. Aborting\n", stderr);
    endRun(255);
  }
  if (rin <= 0 || rin > index.rin_max) return kNoPerson;  // negative numbers count as none
  RecordReaders& readers = readersOf(index);
  return cachedRead(readers, readers.personCache, rin,
                    [&](Person& read) { readPersonFromFile(index, rin, read); });
}

const Family& familyRecord(RecordIndex& index, int32_t mrin) {
  static const Family kNoFamily{};
  if (index.max_mrin == 0) {
    fputs("\nApplication err.  Must fill in max_mrin. Aborting\n", stderr);
    endRun(255);
  }
  if (mrin <= 0 || mrin > index.max_mrin) return kNoFamily;
  RecordReaders& readers = readersOf(index);
  return cachedRead(readers, readers.familyCache, mrin,
                    [&](Family& read) { readFamilyFromFile(index, mrin, read); });
}

bool readPersonAside(const RecordIndex& index, GedcomFile& reader, int32_t rin, Person& person) {
  char buf[kRecordLineSize];
  GedcomOffset offset = 0;
  if (!preparedRinOffset(index, rin, offset) || !seekAhead(reader, offset, buf)) return false;
  emptyPerson(rin, person);
  ParentChoice parents;
  bool linked = true;
  // The listing shows the texts as the records keep them: no whole texts.
  readPersonLines(reader, buf, index.options.firstNameOnly, person, nullptr,
                  [&](int code, const char* line) {
                    if (code == kLinkNotBirth) {
                      parents.notByBirth();
                      return;
                    }
                    const std::string xref = xrefOf(line);
                    const int32_t number = isVoidXref(xref) ? 0 : preparedMrinOf(index, xref);
                    if (number < 0 || (number == 0 && !isVoidXref(xref))) linked = false;
                    takePersonLink(person, parents, code, std::max(number, 0));
                  });
  person.parentFamily = parents.chosen();
  if (!linked || streamReadError(reader.stream) != 0) return false;
  if (index.options.plain) showPersonControls(person);
  return true;
}

void holdRecords(RecordIndex& index) {
  RecordReaders& readers = readersOf(index);
  if (++readers.lastHold == 0) ++readers.lastHold;  // 0 is no hold
  readers.hold = readers.lastHold;
}

void releaseRecords(RecordIndex& index) { readersOf(index).hold = 0; }

int64_t recordRequestsPrinted(RecordIndex& index) { return readersOf(index).requestsPrinted; }

void readPerson(RecordIndex& index, int32_t rin, Person& person) {
  person = personRecord(index, rin);
}

void readFamily(RecordIndex& index, int32_t mrin, Family& family) {
  family = familyRecord(index, mrin);
}

bool readEvent(RecordIndex& index, Event& event, int level, char* buf) {
  return readEventFrom(index.gedcom, EventTarget{&event, nullptr}, level, buf);
}

namespace {

int tagCodeInList(const char* word, size_t length) {
  const char* found = strstr(kTagList, std::string(word, length).c_str());
  if (!found) return -1;
  for (const TagPosition& tag : kTagPositions) {
    if (tag.position == found - kTagList) return tag.code;
  }
  return -1;
}

// Files use a few dozen tag words over and over: the code of each short
// word is remembered once found in the list (a slot per hash of the word,
// the later word replacing the earlier).
struct KnownTag {
  uint64_t word = 0;  // the word's bytes, packed; 0: free
  int code = -1;
};
constexpr size_t kKnownTagSlots = 64;
thread_local KnownTag knownTags[kKnownTagSlots];  // threads read records at once

// isGedLetterOrDigit by byte, for the tag words of every line.
const std::array<bool, 256> kTagWordBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c) bytes[c] = isGedLetterOrDigit(static_cast<char>(c));
  return bytes;
}();

// A tag of the list, whole, packed as tagCodeOf packs a word.
constexpr uint64_t packedTag(const char* tag) {
  uint64_t word = 0;
  for (int i = 0; tag[i] != '\0'; ++i) word |= uint64_t{static_cast<unsigned char>(tag[i])} << (8 * i);
  return word;
}

// The word's first eight bytes are packed as the word is measured.  The
// whole tags are known at once (each stands first in the list where it
// starts); other words are found in the list, and remembered.
int tagCodeOf(const char* position, size_t& length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(position);
  uint64_t word = 0;
  size_t n = 0;
  for (; n < sizeof word && kTagWordBytes[p[n]]; ++n) word |= uint64_t{p[n]} << (8 * n);
  while (kTagWordBytes[p[n]]) ++n;
  length = n;
  switch (word) {
    case packedTag("NAME"): return kTagName;
    case packedTag("SEX"): return kTagSex;
    case packedTag("BIRT"): return kTagBirt;
    case packedTag("DATE"): return kTagDate;
    case packedTag("PLAC"): return kTagPlac;
    case packedTag("DEAT"): return kTagDeat;
    case packedTag("MARR"): return kTagMarr;
    case packedTag("HUSB"): return kTagHusb;
    case packedTag("WIFE"): return kTagWife;
    case packedTag("CHIL"): return kTagChil;
    case packedTag("FAMC"): return kTagFamc;
    case packedTag("FAMS"): return kTagFams;
    case packedTag("BURI"): return kTagBuri;
    case packedTag("CHR"): return kTagChr;
    default: break;
  }
  if (length == 0 || length > kMaxTagWordLength) return -1;
  if (length > sizeof word) return tagCodeInList(position, length);
  KnownTag& known = knownTags[(word * 0x9E3779B97F4A7C15ull) >> 58];
  if (known.word != word) known = KnownTag{word, tagCodeInList(position, length)};
  return known.code;
}

}  // namespace

int tagCode(const char* position) {
  size_t length = 0;
  return tagCodeOf(position, length);
}

std::string xrefOf(const char* line) {
  const char* first = strchr(line, '@');
  if (!first) return {};
  const char* second = strchr(first + 1, '@');
  return second ? std::string(first + 1, second) : std::string(first + 1);
}

bool isVoidXref(const std::string& xref) { return xref == "VOID"; }

void splitNameParts(const char* line, size_t limit, std::string& surname, std::string& given,
                    std::string& middle) {
  const NameViews parts = namePartsOfLine(line, limit);
  surname.assign(parts.surname);
  given.assign(parts.given);
  middle.assign(parts.middle);
}

void splitName(const char* line, Person& person) {
  const NameViews parts = namePartsOfLine(line, sizeof person.surname - 1);
  copyField(person.surname, parts.surname);
  copyField(person.givenName, parts.given);
  copyField(person.middleNames, parts.middle);
}
