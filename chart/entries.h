// The entry of one person in one slot of the chart sheet.
#pragma once

#include <cstdint>

#include "gedcom/records.h"

// Widths of the sheet's fields: a name or value is put with at most
// kFieldLimit characters; names and places are made to fit kNameLimit - 1.
constexpr int kFieldLimit = 36;
constexpr int kNameLimit = 31;

// Enters person (RIN rin) in the slot with index slotIndex (0 to 14).
// partner is read only for slot 1 (number 1's spouse); partnerRin is the
// RIN of the person the marriage lines are about, 0 for none.  Returns
// false when the person stands on an earlier chart and was entered as a
// cross-reference to it (a repeat), true when entered in full.
bool placePerson(const Person& person, const Person& partner, int32_t partnerRin,
                 int slotIndex, int32_t rin);
