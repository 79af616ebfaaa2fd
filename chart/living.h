// Who is taken as living, for charts that are to be shared (--living=hide).
//
// A person's own record decides when it can: a DEAT or BURI line, or a
// birth, christening or marriage date earlier than 110 years before today,
// says dead; such a date with none of them that early says living.  A
// record with neither takes the status of the person charted as the
// child: number 1 of a file's first chart is then living, and number 1 of
// a continuation chart has the status he or she had on the chart it
// continues (kept in memory with the queued continuation, by queue index).
// A RESN privacy or confidential line hides a person whatever the status.
#pragma once

#include <cstdint>
#include <vector>

#include "gedcom/records.h"
#include "platform/files.h"

enum class Living : uint8_t { unknown, living, dead };

// The years behind today within which a date leaves a person living.
constexpr int kLivingYears = 110;

// The latest day a GEDCOM date text can stand for, by its last year:
// "3 MAR 1850" that day, "MAR 1850" the 31st of March, "ABT 1850" or
// "BET 1840 AND 1850" the 31st of December 1850; a date "AFT" has no
// latest day and gives kNoLatestDay.  False when the text has no year of
// three or four digits.
constexpr CalendarDate kNoLatestDay{31, 12, 9999};
bool latestDayOf(const char* date, CalendarDate& day);

// What the record alone says, with marriageDate the date of the person's
// marriage and today the day of the run.
Living livingByRecord(const Person& person, const char* marriageDate, const CalendarDate& today);

// The status of person on the chart, charted as the parent of a person of
// status childLiving (or as the spouse of number 1, of number 1's status),
// on a chart made on day today.
bool takenAsLiving(const Person& person, bool childLiving, const CalendarDate& today);

// The person as the charts show a hidden person: the surname, "Living" for
// the given names, and no dates, places or marriage.
Person hiddenPerson(const Person& person);

// The status of number 1 of every continuation chart queued, by queue
// index.
struct QueuedLiving {
  std::vector<bool> status;
};
void keepQueuedLiving(QueuedLiving& queued, int32_t index, bool living);
bool queuedLiving(const QueuedLiving& queued, int32_t index);
