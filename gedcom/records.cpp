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
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gedcom/gedchars.h"
#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "platform/endrun.h"
#include "run/settings.h"

int32_t rin_max = 0;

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

template <typename Record>
struct CachedRecord {
  int32_t number = 0;  // 0: the slot is free
  Record record;
  std::string messages;  // what reading it printed on standard error
};
constexpr int kCacheSlotBits = 10;
constexpr size_t kCacheSlots = size_t{1} << kCacheSlotBits;
std::vector<CachedRecord<Person>> personCache;
std::vector<CachedRecord<Family>> familyCache;
// The messages of the record being read go here as well.
std::string* messagesOfRead = nullptr;

// Numbers are spread over the slots by a multiplicative hash: the numbers
// of one chart's people follow the shape of the tree (2k and 2k + 1 are
// often the parents of k), which a plain modulo would pile into few slots.
template <typename Record>
CachedRecord<Record>& cacheSlot(std::vector<CachedRecord<Record>>& cache, int32_t number) {
  if (cache.empty()) cache.resize(kCacheSlots);
  return cache[(static_cast<uint32_t>(number) * 2654435761u) >> (32 - kCacheSlotBits)];
}

// The cached record, or the record read with read and kept.
template <typename Record, typename Read>
const Record& cachedRead(std::vector<CachedRecord<Record>>& cache, int32_t number, Read read) {
  CachedRecord<Record>& slot = cacheSlot(cache, number);
  if (slot.number != number) {
    slot.number = 0;
    slot.messages.clear();
    messagesOfRead = &slot.messages;
    read(slot.record);
    messagesOfRead = nullptr;
    slot.number = number;
  } else if (!slot.messages.empty()) {
    fputs(slot.messages.c_str(), stderr);
  }
  return slot.record;
}

// Copies text into a fixed field, at most size - 1 bytes, the rest of the
// field zero.
template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
  memset(field, 0, N);
  memcpy(field, text.data(), fittingBytes(text, N - 1));
}

// A part of a name: leading blanks skipped, at most limit bytes, then
// trailing spaces removed (never the first character).
std::string namePart(const std::string& text, size_t limit) {
  size_t start = 0;
  while (start < text.size() && isGedBlank(text[start])) ++start;
  std::string part = text.substr(start, fittingBytes(std::string_view(text).substr(start), limit));
  while (part.size() > 1 && part.back() == ' ') part.pop_back();
  return part;
}

// The record number that the line's cross-reference stands for; 0 (and the
// message with the whole line) when the name is not an indexed record of
// that kind.
int32_t linkOf(const char* line, int32_t (*numberOf)(const std::string&),
               const char* message) {
  int32_t number = numberOf(xrefOf(line));
  if (number == 0) {
    char text[kRecordLineSize + 64];
    snprintf(text, sizeof text, message, line);
    fputs(text, stderr);
    if (messagesOfRead) *messagesOfRead += text;
  }
  return number;
}

// Seeks the GEDCOM file to the record and passes over its head line.  An
// offset the index cannot give, or one the file cannot be positioned at,
// ends the run.
void seekRecord(int found, int32_t offset, const char* message, int32_t number, char* buf) {
  if (!found || !streamSeek(gedcomStream, offset, SEEK_SET)) {
    fprintf(stderr, message, number);
    endRun(255);
  }
  readGedLine(gedcomStream, buf, kRecordLineSize);
}

// Reads the lines of the record at the stream's position up to the next
// line of level 0 or without a level, and hands each level-1 line to take
// (tag code, line).  take returns the event that the line opens, or
// nullptr; an event's DATE and PLAC lines are read by readEvent, and the
// line that ended the event is examined next.
template <typename Take>
void readRecordLines(char* buf, Take take) {
  bool haveLine = readGedLine(gedcomStream, buf, kRecordLineSize);
  while (haveLine) {
    const char* cursor = buf;
    int level = parseLevel(cursor, true);
    if (level == 0 || level == -1) return;
    Event* event = level == 1 ? take(tagCode(cursor), buf) : nullptr;
    if (event) {
      if (!readEvent(*event, 1, buf)) return;
      continue;
    }
    haveLine = readGedLine(gedcomStream, buf, kRecordLineSize);
  }
}

// A "RESN privacy" or "RESN confidential" line (values in any case): the
// person is not to be shown in shared charts.  "RESN locked" is not.
bool restrictsPerson(const char* line) {
  const char* tag = line;
  parseLevel(tag, true);
  if (strncmp(tag, "RESN", 4) != 0 || isGedLetterOrDigit(tag[4])) return false;
  std::string value = gedValue(line);
  value.erase(std::min(value.find(' '), value.size()));
  for (char& c : value) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return value == "privacy" || value == "confidential";
}

void readPersonFromFile(int32_t rin, Person& person) {
  memset(&person, 0, sizeof person);
  person.sex = 'D';
  char buf[kRecordLineSize];
  int32_t offset = 0;
  int found = rinOffset(rin, offset);
  seekRecord(found, offset, "Error searching for rin %d\n", rin, buf);
  person.rin = rin;
  const bool firstNameOnly = extendedSettings.firstName.given;
  bool named = false;
  readRecordLines(buf, [&](int code, const char* line) -> Event* {
    switch (code) {
      case kTagName:
        if (!named || !firstNameOnly) splitName(line, person);
        named = true;
        break;
      case kTagSex: person.sex = *gedValue(line); break;
      case kTagBirt: return &person.birth;
      case kTagChr: return &person.christening;
      case kTagDeat: person.diedOnRecord = true; return &person.death;
      case kTagBuri: person.diedOnRecord = true; return &person.burial;
      case kTagFams: person.spouseFamily = linkOf(line, mrinOf, kNoFamily); break;
      case kTagFamc: person.parentFamily = linkOf(line, mrinOf, kNoFamily); break;
      case -1: if (restrictsPerson(line)) person.restricted = true; break;
    }
    return nullptr;
  });
}

void readFamilyFromFile(int32_t mrin, Family& family) {
  memset(&family, 0, sizeof family);
  char buf[kRecordLineSize];
  int32_t offset = 0;
  family.mrin = mrin;
  int found = mrinOffset(mrin, offset);
  seekRecord(found, offset, "Error searching for mrin %d\n", mrin, buf);
  readRecordLines(buf, [&family](int code, const char* line) -> Event* {
    switch (code) {
      case kTagMarr: return &family.marriage;
      case kTagHusb: family.husband = linkOf(line, rinOf, "Unable to find husband %s\n"); break;
      case kTagWife: family.wife = linkOf(line, rinOf, "Unable to find wife %s\n"); break;
      case kTagChil: family.child = linkOf(line, rinOf, "Unable to find child %s\n"); break;
    }
    return nullptr;
  });
}

}  // namespace

const Person& personRecord(int32_t rin) {
  static const Person kNoPerson{};
  if (rin_max == 0) {
    fputs("\nApplication err.  Must fill in rin_max. Aborting\n", stderr);
    endRun(255);
  }
  if (rin <= 0 || rin > rin_max) return kNoPerson;  // negative numbers count as none
  return cachedRead(personCache, rin, [rin](Person& read) { readPersonFromFile(rin, read); });
}

const Family& familyRecord(int32_t mrin) {
  static const Family kNoFamily{};
  if (max_mrin == 0) {
    fputs("\nApplication err.  Must fill in max_mrin. Aborting\n", stderr);
    endRun(255);
  }
  if (mrin <= 0 || mrin > max_mrin) return kNoFamily;
  return cachedRead(familyCache, mrin, [mrin](Family& read) { readFamilyFromFile(mrin, read); });
}

void readPerson(int32_t rin, Person& person) { person = personRecord(rin); }

void readFamily(int32_t mrin, Family& family) { family = familyRecord(mrin); }

void forgetRecords() {
  messagesOfRead = nullptr;
  personCache.clear();
  personCache.shrink_to_fit();
  familyCache.clear();
  familyCache.shrink_to_fit();
}

bool readEvent(Event& event, int level, char* buf) {
  for (;;) {
    if (!readGedLine(gedcomStream, buf, kRecordLineSize)) return false;
    const char* cursor = buf;
    int lineLevel = parseLevel(cursor, true);
    if (lineLevel == 0 || lineLevel == -1 || lineLevel <= level) return true;
    if (lineLevel != level + 1) continue;
    int code = tagCode(cursor);
    if (code == kTagDate) copyField(event.date, gedValue(buf));
    if (code == kTagPlac) copyField(event.place, gedValue(buf));
  }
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
KnownTag knownTags[kKnownTagSlots];

}  // namespace

int tagCode(const char* position) {
  size_t length = 0;
  while (isGedLetterOrDigit(position[length])) ++length;
  if (length == 0 || length > kMaxTagWordLength) return -1;
  if (length > sizeof(uint64_t)) return tagCodeInList(position, length);
  uint64_t word = 0;
  memcpy(&word, position, length);
  KnownTag& known = knownTags[(word * 0x9E3779B97F4A7C15ull) >> 58];
  if (known.word != word) known = KnownTag{word, tagCodeInList(position, length)};
  return known.code;
}

std::string xrefOf(const char* line) {
  const char* first = strchr(line, '@');
  if (!first) return {};
  const char* second = strchr(first + 1, '@');
  return second ? std::string(first + 1, second) : std::string(first + 1);
}

void splitName(const char* line, Person& person) {
  constexpr size_t kPartLimit = sizeof person.surname - 1;
  std::string value = gedValue(line);
  std::string surname;
  size_t slash = value.find('/');
  if (slash != std::string::npos) {
    size_t start = slash + 1;
    size_t end = value.find('/', start);
    if (end == std::string::npos) {
      end = start;
      while (end < value.size() && isGedLetter(value[end])) ++end;
    }
    surname = namePart(value.substr(start, end - start), kPartLimit);
    value.erase(slash);
  }
  std::string given;
  std::string middle;
  size_t space = value.find(' ');
  if (space != std::string::npos) {
    given = namePart(value.substr(0, space), kPartLimit);
    middle = namePart(value.substr(space + 1), kPartLimit);
  } else {
    given = namePart(value, kPartLimit);
  }
  copyField(person.surname, surname);
  copyField(person.givenName, given);
  copyField(person.middleNames, middle);
}
