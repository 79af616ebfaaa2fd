#include "chart/model.h"

#include <cassert>
#include <charconv>
#include <utility>

#include "text/utf8.h"

const char* const kLegendText[kLegendLines] = {
    "Ordinance Codes:",   "B=Baptized",         "E=Endowed", "P=Sealed to parents",
    "S=Sealed to spouse", "C=Children's ordinances",
};

namespace {

// A text for a page: UTF-8, control characters shown as U+FFFD (a form
// feed or an escape is no part of a name to draw).
void decode(std::string& text, Charset charset) {
  std::string utf8;
  appendUtf8(charset, text, utf8);
  text = hasControlBytes(utf8) ? withControlsShown(utf8) : std::move(utf8);
}

void decode(ChartEvent& event, Charset charset) {
  decode(event.date, charset);
  decode(event.place, charset);
  decode(event.wholeDate, charset);
  decode(event.wholePlace, charset);
}

void clear(ChartEvent& event) {
  event.date.clear();
  event.place.clear();
  event.wholeDate.clear();
  event.wholePlace.clear();
}

}  // namespace

// Field by field, in the order of the model's declarations: a fresh model
// built and moved in costs more than the chart's walk itself.  A slot
// nobody was entered in still holds a fresh slot's fields.
void resetChartModel(ChartModel& chart) {
  chart.chartNumber = 0;
  chart.generation = 1;
  chart.today.clear();
  chart.gedcomName.clear();
  for (ChartPerson& person : chart.slots) {
    if (!person.present) continue;
    person.present = false;
    person.rin = 0;
    person.name.clear();
    person.chartName.clear();
    person.isRepeat = false;
    person.repeatChart = 0;
    person.repeatPosition = 0;
    clear(person.birth);
    clear(person.marriage);
    clear(person.death);
    person.continued = false;
    person.continuationChart = 0;
    person.continuationCharted = false;
    person.ahnentafel.clear();
  }
  chart.spouse.present = false;
  chart.spouse.rin = 0;
  chart.spouse.name.clear();
  chart.spouse.chartName.clear();
  chart.firstChart = 0;
  chart.firstPosition = 0;
  chart.showLegend = false;
  chart.showRin = true;
}

ChartModel decodeChartModel(const ChartModel& chart, Charset charset) {
  ChartModel decoded = chart;
  for (ChartPerson& person : decoded.slots) {
    if (!person.present) continue;
    decode(person.name, charset);
    decode(person.chartName, charset);
    decode(person.birth, charset);
    decode(person.marriage, charset);
    decode(person.death, charset);
  }
  decode(decoded.spouse.name, charset);
  decode(decoded.spouse.chartName, charset);
  // gedcomName is a path of the command line, not text of the file.
  return decoded;
}

namespace {

// number = 2 * number + bit, in place: one pass from the last digit.
void doubleAndAdd(std::string& number, int bit) {
  int carry = bit;
  for (size_t k = number.size(); k-- > 0;) {
    const int digit = 2 * (number[k] - '0') + carry;
    number[k] = static_cast<char>('0' + digit % 10);
    carry = digit / 10;
  }
  if (carry != 0) number.insert(number.begin(), static_cast<char>('0' + carry));
}

}  // namespace

void setSlotAhnentafel(std::string& number, const std::string& first, int slotIndex) {
  assert(slotIndex >= 0 && slotIndex < kChartSlots);
  assert(!first.empty() && first[0] > '0' &&
         first.find_first_not_of("0123456789") == std::string::npos);
  if (&number != &first) number.assign(first);
  // The slot number's binary digits below its leading 1, from the highest:
  // 0 the father, 1 the mother.
  const int slot = slotIndex + 1;
  for (int bit = slotGeneration(slotIndex) - 1; bit >= 0; --bit) {
    doubleAndAdd(number, (slot >> bit) & 1);
  }
}

void setParentAhnentafel(std::string& number, const std::string& child, bool mother) {
  assert(!child.empty() && child[0] > '0');
  number.assign(child);
  doubleAndAdd(number, mother ? 1 : 0);
}

std::string shownName(const std::string& name, int32_t rin, bool showRin) {
  std::string shown = name;
  appendRinMark(shown, rin, showRin);
  return shown;
}

void appendRinMark(std::string& name, int32_t rin, bool showRin) {
  if (!showRin) return;
  char digits[16];
  digits[0] = '-';
  char* end = std::to_chars(digits + 1, digits + sizeof digits, rin).ptr;
  name.append(digits, end);
}
