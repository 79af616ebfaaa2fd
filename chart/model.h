// What one chart shows, apart from how it is drawn.  The chart walk fills a
// ChartModel for every chart; the renderers (the printed sheet, the PDF
// page) only read it.  Names are whole: a renderer that has to fit a field
// decides itself how.  The walk gives the texts in the GEDCOM file's
// character set, as read (the printed sheet shows those bytes); a renderer
// that needs UTF-8 gets a copy through decodeChartModel.  Cut for the
// printed sheet are its name (chartName), which the walk's progress line
// shows as well, and the events' date and place (the record's fields);
// the book's whole events are beside them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "text/charset.h"

// Slots by index 0 to 14: index i is no. i + 1; its father is index
// 2i + 1 and its mother 2i + 2.  Index 0 is the first generation, 1 and 2
// the second, 3 to 6 the third, 7 to 14 the fourth.
constexpr int kChartSlots = 15;
constexpr int kChartGenerations = 4;

// Slot 1 and the fathers' places (odd indexes) show a marriage: number 1's
// with the spouse, a father's with the mother beside him.
constexpr bool slotHasMarriage(int slotIndex) { return slotIndex == 0 || slotIndex % 2 == 1; }
// Generation of a slot on its chart, 0 to 3.
constexpr int slotGeneration(int slotIndex) {
  return slotIndex < 1 ? 0 : slotIndex < 3 ? 1 : slotIndex < 7 ? 2 : 3;
}

// A date with its place (either may be empty): as the record's fields cut
// them (19 and 49 bytes), which the printed sheet shows, and as the record
// holds them, however long, which the book shows.  The whole texts are set
// only when the records keep them (IndexOptions::wholeTexts); left empty,
// the cut ones are whole.
struct ChartEvent {
  std::string date;
  std::string place;
  std::string wholeDate = {};
  std::string wholePlace = {};

  bool operator==(const ChartEvent&) const = default;
};

struct ChartPerson {
  bool present = false;  // false: nobody known for this slot
  int32_t rin = 0;
  // The whole name, given names first, without the RIN: the record's name
  // whole where the records keep the texts whole, else its cut parts.
  std::string name;
  // The name as the printed sheet and the progress line show it, without
  // the RIN: shortened part by part to the sheet's field (chartName).  The
  // walk cuts it once for both.
  std::string chartName = {};
  // A repeat stands in full on an earlier chart: the slot shows the name and
  // where the person stands (repeatChart, no. repeatPosition there) and
  // none of the events.
  bool isRepeat = false;
  int repeatChart = 0;
  int repeatPosition = 0;  // 1 to 15
  ChartEvent birth;
  ChartEvent marriage;  // only where slotHasMarriage
  ChartEvent death;
  // The chart this person's ancestry goes on in, when continued.  Chart
  // numbers are whatever the command line starts them at, 0 and negative
  // numbers included: continued, not the number, says whether there is
  // one.  A number can be given that the run then does not chart (the
  // generation limit): continuationCharted tells whether that chart is made.
  bool continued = false;
  int continuationChart = 0;
  bool continuationCharted = false;
  // The Ahnentafel number of the slot, in decimal digits: counted from
  // number 1 of the file's first chart (1), a father 2n and a mother
  // 2n + 1, across continuation charts; whole at any size.
  std::string ahnentafel = {};

  bool operator==(const ChartPerson&) const = default;
};

struct ChartSpouse {
  bool present = false;
  int32_t rin = 0;
  std::string name;
  std::string chartName = {};  // as ChartPerson's

  bool operator==(const ChartSpouse&) const = default;
};

// resetChartModel (chart/model.cpp) names every field of the model: a field
// added here is added there.
struct ChartModel {
  int chartNumber = 0;
  // Generation of number 1, counted from number 1 of the file's first
  // chart (generation 1): the binary digits of number 1's Ahnentafel
  // number.  The chart's last column is generation + 3.
  int generation = 1;
  std::string today;      // as the sheet shows it, "14 Mar 2024"
  std::string gedcomName;  // the GEDCOM file's name as given on the command line
  std::array<ChartPerson, kChartSlots> slots;
  ChartSpouse spouse;  // number 1's spouse, when one was given
  // Number 1 stood before as no. firstPosition on chart firstChart
  // (firstPosition 0: this is number 1's first chart).
  int firstChart = 0;
  int firstPosition = 0;
  bool showLegend = false;
  bool showRin = true;  // "-RIN" behind every name

  bool operator==(const ChartModel&) const = default;
};

// The ordinance-code legend, its heading first.
constexpr int kLegendLines = 6;
extern const char* const kLegendText[kLegendLines];

// Empties chart for the walk to fill again: every field as a new model has
// it, the texts emptied but keeping their storage, so that a model kept
// from chart to chart costs no allocation once its texts have grown.
void resetChartModel(ChartModel& chart);

// The model with every text decoded from charset to UTF-8, control
// characters (C0 and DEL) shown as U+FFFD.
ChartModel decodeChartModel(const ChartModel& chart, Charset charset);

// The Ahnentafel number of slot slotIndex on a chart whose number 1 has
// the number first (decimal digits, no leading zero): first's digits
// doubled once a generation, plus the slot's place in its generation.
// number may be first.
void setSlotAhnentafel(std::string& number, const std::string& first, int slotIndex);
// The number of a parent of the person numbered child: 2 * child, plus 1
// for the mother.
void setParentAhnentafel(std::string& number, const std::string& child, bool mother);

// A name as a renderer shows it: "-RIN" behind it when wanted.
std::string shownName(const std::string& name, int32_t rin, bool showRin);
// Appends what shownName puts behind a name to a name being built.
void appendRinMark(std::string& name, int32_t rin, bool showRin);

// One line of the name index, in the index's order: the name surname
// first, the RIN, the chart the person stands on, and the dates of birth
// and death.
struct NameIndexEntry {
  std::string name;
  int32_t rin = 0;
  int chart = 0;
  std::string born;
  std::string died;
};

// The book's name index, gathered by the walk beside the name lines when
// the records keep their texts whole: every entry (its texts whole, in the
// file's character set) by its name line as written, so that the sorted
// name lines give the entries in the report's order.
struct BookIndexEntries {
  std::unordered_map<std::string, NameIndexEntry> byLine;
};
