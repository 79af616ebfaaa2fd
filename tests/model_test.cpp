// The chart model kept from chart to chart: a reset leaves nothing of the
// chart before, and keeps the texts' storage.
#include "chart/model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kLong(80, 'x');  // past any short-string storage

void fill(ChartEvent& event) { event = {"1 JAN 1900", kLong}; }

TEST(ChartModel, ResetGivesAFreshModelAndKeepsTheTextsStorage) {
  ChartModel chart;
  chart.chartNumber = 7;
  chart.generation = 9;
  chart.today = kLong;
  chart.gedcomName = kLong;
  for (ChartPerson& person : chart.slots) {
    person.present = true;
    person.rin = 3;
    person.name = kLong;
    person.chartName = kLong;
    person.isRepeat = true;
    person.repeatChart = 2;
    person.repeatPosition = 4;
    fill(person.birth);
    fill(person.marriage);
    fill(person.death);
    person.continued = true;
    person.continuationChart = 5;
    person.continuationCharted = true;
  }
  chart.spouse.present = true;
  chart.spouse.rin = 8;
  chart.spouse.name = kLong;
  chart.spouse.chartName = kLong;
  chart.firstChart = 6;
  chart.firstPosition = 3;
  chart.showLegend = true;
  chart.showRin = false;
  const size_t capacity = chart.slots[14].death.place.capacity();

  resetChartModel(chart);
  EXPECT_TRUE(chart == ChartModel{});
  EXPECT_EQ(chart.slots[14].death.place.capacity(), capacity);
  EXPECT_EQ(chart.spouse.chartName.capacity(), capacity);
}

}  // namespace

namespace {

// The book's copy of a model: UTF-8 from the file's set, control
// characters shown as U+FFFD; the walk's model keeps the bytes as read.
TEST(ChartModel, DecodedCopyShowsControlCharacters) {
  ChartModel chart;
  resetChartModel(chart);
  chart.slots[0].present = true;
  chart.slots[0].name = "Ren\xE9\x0C" "e\x1B[2J";
  chart.slots[0].birth.place = "Tab\there\x7F";
  chart.spouse.name = "Ann\a";
  ChartModel decoded = decodeChartModel(chart, Charset::Windows1252);
  EXPECT_EQ(decoded.slots[0].name, "Ren\xC3\xA9\uFFFD" "e\uFFFD[2J");
  EXPECT_EQ(decoded.slots[0].birth.place, "Tab\uFFFDhere\uFFFD");
  EXPECT_EQ(decoded.spouse.name, "Ann\uFFFD");
  EXPECT_EQ(chart.slots[0].name, "Ren\xE9\x0C" "e\x1B[2J");
}

}  // namespace
