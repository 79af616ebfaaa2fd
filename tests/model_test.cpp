// The chart model kept from chart to chart: a reset leaves nothing of the
// chart before, and keeps the texts' storage; the Ahnentafel numbers of a
// chart's slots, whole at any size.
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
    person.ahnentafel = kLong;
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

TEST(ChartModel, SlotAhnentafelNumbersGoOnFromNumberOne) {
  struct Case {
    const char* first;
    int slotIndex;
    const char* number;
  };
  const Case cases[] = {
      {"1", 0, "1"},   {"1", 1, "2"},    {"1", 2, "3"},    {"1", 6, "7"},
      {"1", 7, "8"},   {"1", 14, "15"},  {"8", 0, "8"},    {"8", 7, "64"},
      {"8", 14, "71"}, {"15", 14, "127"},
      // carries through every digit, and a digit more in front
      {"5", 1, "10"},  {"99", 2, "199"}, {"9999", 14, "79999"},
      // past 64 bits: 2^96 doubled three times is 2^99, 2^64 - 1 then 2^67 - 1
      {"79228162514264337593543950336", 7, "633825300114114700748351602688"},
      {"18446744073709551615", 14, "147573952589676412927"},
  };
  for (const Case& c : cases) {
    std::string number = "stale text";
    setSlotAhnentafel(number, c.first, c.slotIndex);
    EXPECT_EQ(number, c.number) << c.first << " slot index " << c.slotIndex;
    std::string inPlace = c.first;
    setSlotAhnentafel(inPlace, inPlace, c.slotIndex);
    EXPECT_EQ(inPlace, c.number) << c.first << " slot index " << c.slotIndex << ", in place";
  }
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
