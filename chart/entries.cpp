// A person's entry in a slot: the name line, the birth, marriage and death
// lines, the spouse line of number 1, or the two lines of a repeat.  Every
// person entered in full also gets one NameLine in "index.$$$":
//
//   "%-32.32s"  indexName, cut or filled to 32 characters
//   " %8ld"     RIN            (ends in column 40)
//   " %4d"      chart number   (ends in column 45)
//   " %14s"     birth date     (ends in column 60 unless longer)
//   " %14s"     death date     (ends in column 75 unless longer)
#include "chart/entries.h"

#include <cstdio>
#include <string>

#include "chart/format.h"
#include "chart/sheet.h"
#include "chart/workfiles.h"
#include "run/namelines.h"
#include "run/settings.h"

namespace {

// Slot 1 and the fathers' places (slot index odd) have marriage lines; the
// death lines stand two rows lower there.
bool hasMarriageBox(int slotIndex) { return slotIndex == 0 || slotIndex % 2 == 1; }

std::string nameWithRin(const Person& person, int32_t rin) {
  std::string name = chartName(person, kNameLimit);
  if (runSettings.showRin != 0) {
    name += '-';
    name += std::to_string(rin);
  }
  return name;
}

// The fields of the name line and the progress line are formatted by hand
// (a person is entered many thousand times a run), exactly as printf
// formats them, but with widths and cuts in characters (chart/format.h).

// "%.*s": text up to its zero byte, at most precision characters.
std::string cut(const std::string& text, size_t precision) {
  return textCut(text.c_str(), precision);
}

// "%*ld" and "%.*d".
std::string number(long n, size_t width) { return textPadLeft(std::to_string(n), width); }
std::string digits(long n, size_t precision) {
  std::string text = n < 0 ? "-" : "";
  text += textPadLeft(std::to_string(n < 0 ? -n : n), precision, '0');
  return text;
}

// " %14s": dates are at most 19 characters and are never cut.
std::string dateField(const std::string& date) {
  std::string field = " ";
  field += textPadLeft(date, 14);
  return field;
}

// The marriage of person to partnerRin, when the person's spouse family is
// theirs.  The family's links to further families are followed as well,
// though the record reader leaves them 0.
void putMarriage(const Person& person, int32_t partnerRin, int row, int column) {
  bool isMan = person.sex == 'M';
  int32_t f = person.spouseFamily;
  while (f != 0) {
    Family family;
    readFamily(f, family);
    int32_t otherSpouse = isMan ? family.wife : family.husband;
    if (otherSpouse == partnerRin) {
      putText(row + 3, column + 10, eventDate(family.marriage), kFieldLimit);
      putText(row + 4, column + 10, placeText(family.marriage.place, kNameLimit), kFieldLimit);
      return;
    }
    f = isMan ? family.husbandNextFamily : family.wifeNextFamily;
  }
}

}  // namespace

bool placePerson(const Person& person, const Person& partner, int32_t partnerRin,
                 int slotIndex, int32_t rin) {
  const ChartSlot& slot = slotTable[slotIndex];
  const int r = slot.row;
  const int c = slot.column;

  std::string name = nameWithRin(person, rin);
  std::string nameLine = textPadRight(cut(indexName(person), 32), 32);  // "%-32.32s %8ld %4d"
  nameLine += ' ';
  nameLine += number(rin, 8);
  nameLine += ' ';
  nameLine += number(currentChart, 4);

  // "Chart %3.3d Position %2.2d %32.32s\r", in a line kept from person to
  // person.
  static std::string progress;
  progress.assign("Chart ");
  progress += digits(currentChart, 3);
  progress += " Position ";
  progress += digits(slotIndex + 1, 2);
  progress += ' ';
  progress += textPadLeft(cut(name, 32), 32);
  progress += '\r';
  fputs(progress.c_str(), stdout);
  putText(r, c + 3, name, kFieldLimit);
  if (slotIndex == 0 && partnerRin != 0) {
    putText(r + 8, c + 10, nameWithRin(partner, partnerRin), kFieldLimit);
  }

  ChartPositionRecord placed{0, 0, 0};
  readPosition(placed, rin);
  if (placed.placed != 0 && slotIndex != 0) {
    putText(r + 2, c + 10, "This person is the same person", kFieldLimit);
    char second[64];
    snprintf(second, sizeof second, "as no. %d on chart no. %d", placed.position + 1,
             placed.chart);
    putText(r + 3, c + 10, second);
    return false;
  }

  std::string born = eventDate(person.birth);
  putText(r + 1, c + 10, born, kFieldLimit);
  nameLine += dateField(born);
  putText(r + 2, c + 10, placeText(person.birth.place, kNameLimit), kFieldLimit);

  int deathShift = 0;
  if (hasMarriageBox(slotIndex)) {
    putMarriage(person, partnerRin, r, c);
    deathShift = 2;
  }

  std::string died = eventDate(person.death);
  putText(r + 3 + deathShift, c + 10, died, kFieldLimit);
  nameLine += dateField(died);
  writeNameLine(nameLine);
  putText(r + 4 + deathShift, c + 10, placeText(person.death.place, kNameLimit), kFieldLimit);
  return true;
}
