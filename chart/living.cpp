#include "chart/living.h"

#include <cctype>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kMonthWords[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// 1 to 12 for a word that begins with a month's three letters, in any case.
int monthOf(const std::string& word) {
  if (word.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    if (strncasecmp(word.c_str(), kMonthWords[m], 3) == 0) return m + 1;
  }
  return 0;
}

bool isBefore(const CalendarDate& a, const CalendarDate& b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}

}  // namespace

bool latestDayOf(const char* date, CalendarDate& day) {
  bool found = false;
  int pendingDay = 0;
  int pendingMonth = 0;
  for (const char* p = date; *p;) {
    if (!isalnum(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    std::string word;
    while (isalnum(static_cast<unsigned char>(*p))) word += *p++;
    if (strcasecmp(word.c_str(), "AFT") == 0) {
      day = kNoLatestDay;
      return true;
    }
    bool digits = word.find_first_not_of("0123456789") == std::string::npos;
    if (digits && (word.size() == 3 || word.size() == 4)) {
      // A day counts only with a month: "3 1850" gives 31 December 1850. "FEB 1850" gives 31
      // February, which still orders correctly because isBefore compares field by field.
      day = CalendarDate{pendingDay != 0 && pendingMonth != 0 ? pendingDay : 31,
                         pendingMonth != 0 ? pendingMonth : 12, std::stoi(word)};
      found = true;
      // Cleared so that "BET 3 MAR 1840 AND 1850" ends as 31 December 1850, not 3 March 1850.
      pendingDay = pendingMonth = 0;
    } else if (digits && word.size() <= 2) {
      pendingDay = std::stoi(word);
    } else if (int month = monthOf(word)) {
      pendingMonth = month;
    }
  }
  return found;
}

Living livingByRecord(const Person& person, const char* marriageDate, const CalendarDate& today) {
  if (person.diedOnRecord) return Living::dead;
  const CalendarDate cutoff{today.day, today.month, today.year - kLivingYears};
  bool dated = false;
  for (const char* date : {person.birth.date, person.christening.date, marriageDate}) {
    CalendarDate latest;
    if (!latestDayOf(date, latest)) continue;
    if (isBefore(latest, cutoff)) return Living::dead;
    // No return yet: a later date in the list may still fall before the cutoff and say dead.
    dated = true;
  }
  return dated ? Living::living : Living::unknown;
}

bool takenAsLiving(const Person& person, bool childLiving, const CalendarDate& today) {
  const char* marriage = "";
  if (person.spouseFamily != 0) marriage = familyRecord(person.spouseFamily).marriage.date;
  switch (livingByRecord(person, marriage, today)) {
    case Living::living: return true;
    case Living::dead: return false;
    case Living::unknown: break;
  }
  return childLiving;
}

Person hiddenPerson(const Person& person) {
  // Zeroed first, so whatever is not copied below stays empty.
  Person shown{};
  memcpy(shown.surname, person.surname, sizeof shown.surname);
  strcpy(shown.givenName, "Living");
  shown.sex = person.sex;
  shown.rin = person.rin;
  return shown;
}

void keepQueuedLiving(QueuedLiving& queued, int32_t index, bool living) {
  if (index < 0) return;
  std::vector<bool>& status = queued.status;
  if (status.size() <= static_cast<size_t>(index)) status.resize(index + 1);
  status[index] = living;
}

bool queuedLiving(const QueuedLiving& queued, int32_t index) {
  const std::vector<bool>& status = queued.status;
  return index >= 0 && static_cast<size_t>(index) < status.size() && status[index];
}
