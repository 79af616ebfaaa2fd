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
