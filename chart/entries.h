// The entry of one person in one slot of a chart.
#pragma once

#include <cstdint>

#include "chart/model.h"
#include "chart/walk.h"
#include "gedcom/records.h"

// Enters person (RIN rin) in the slot with index slotIndex (0 to 14) of
// chart, the walk's chart being made.  partner is read only for slot 1
// (number 1's spouse); partnerRin is the RIN of the person the marriage is
// about, 0 for none.  Returns false when the person stands on an earlier
// chart and was entered as a cross-reference to it (a repeat), true when
// entered in full.
bool enterPerson(ChartWalk& walk, const Person& person, const Person& partner, int32_t partnerRin,
                 int slotIndex, int32_t rin, ChartModel& chart);

// The texts enterPerson gives a person entered in full, and nothing else
// of the entry: the names, the birth, the death and, withMarriage, the
// marriage to partnerRin (0: to nobody known).
void assignEntryTexts(RecordIndex& index, const Person& person, bool withMarriage,
                      int32_t partnerRin, ChartPerson& entry);

// The fields of a NameLine, as written (the name cut to 32 characters, the
// texts in the file's character set); a line too short for its RIN and
// chart number gives an entry of chart 0 with what it has.
NameIndexEntry readNameLine(const std::string& line);
