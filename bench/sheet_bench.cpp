// sheet_bench CHARTS [REPORT] [utf8]: lays and prints CHARTS chart sheets
// of made-up people into REPORT (a text report, /dev/null when not given),
// as the walk prints them after each chart, and prints one line:
//
//   <charts> <seconds> <microseconds per sheet>
//
// Every sheet has all 15 slots, with the names, dates and places of the
// lengths the benchmark ancestries have (most places of three pieces, half
// of them cut to fit), continuations on the last generation and the note of
// where number 1 stood before.  With utf8 the texts are taken as UTF-8 and
// have accented letters, so that widths are counted in characters.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chart/model.h"
#include "platform/stream.h"
#include "render/textsheet.h"
#include "run/settings.h"

namespace {

const char* const kGiven[] = {"Fenora", "Corbert", "Aldwin", "Maribel", "Thaddeus", "Wynn"};
const char* const kMiddle[] = {"", "Elspeth", "", "Bartholomew", ""};
const char* const kSurname[] = {"Northridge", "Ashcombe", "Penhallow", "Wetherby-Stone"};
const char* const kPlace[] = {
    "Chellcote, Orm County, Brenmoor", "Tallhope, Orm County, Brenmoor",
    "Harrowmouth, Kirkdale, Aldland",  "Westmark",
    "Amberstow, Eastvale, Aldland",    "",
};
const char* const kGivenUtf8[] = {"Élodie", "Søren", "Zoë", "Agnès"};
const char* const kPlaceUtf8[] = {"Ålesund, Møre og Romsdal, Norge", "Québec, Canada",
                                  "Sankt Georgen, Württemberg, Deutschland"};

template <size_t N>
const char* pick(const char* const (&list)[N], unsigned seed) {
  return list[seed % N];
}

ChartModel madeChart(int number, bool utf8) {
  ChartModel chart;
  chart.chartNumber = number;
  chart.today = "23 Dec 2026";
  chart.firstChart = number / 8;
  chart.firstPosition = 8 + number % 8;
  for (int i = 0; i < kChartSlots; ++i) {
    unsigned seed = static_cast<unsigned>(number * kChartSlots + i);
    ChartPerson& p = chart.slots[i];
    p.present = true;
    p.rin = static_cast<int32_t>(seed + 1);
    p.chartName = std::string(utf8 ? pick(kGivenUtf8, seed) : pick(kGiven, seed)) + " " +
                  pick(kMiddle, seed / 3) + " " + pick(kSurname, seed / 7);
    p.name = p.chartName;
    const char* place = utf8 ? pick(kPlaceUtf8, seed) : pick(kPlace, seed);
    p.birth = {"24 AUG 1902", place};
    if (slotHasMarriage(i)) p.marriage = {"3 MAR 1925", pick(kPlace, seed / 2)};
    p.death = {seed % 5 == 0 ? "" : "ABT 1970", pick(kPlace, seed / 3)};
    if (i >= 7) {
      p.continued = true;
      p.continuationChart = number * 8 + i;
    }
  }
  chart.spouse = {true, 99999, "Maribel Wetherby", "Maribel Wetherby"};
  return chart;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: sheet_bench CHARTS [REPORT] [utf8]\n", stderr);
    return 2;
  }
  const int charts = atoi(argv[1]);
  const char* path = argc > 2 ? argv[2] : "/dev/null";
  const bool utf8 = argc > 3 && strcmp(argv[3], "utf8") == 0;
  textIsUtf8 = utf8;
  Stream* report = streamOpenReport(path);
  if (!report) {
    perror(path);
    return 1;
  }
  // A few different charts, made before the clock starts.
  ChartModel models[8];
  for (int k = 0; k < 8; ++k) models[k] = madeChart(k + 2, utf8);
  const RunContext run{};
  ChartSheet sheet;
  auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < charts; ++c) printChartSheet(sheet, report, run, models[c % 8]);
  if (streamClose(report) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%d %.3f %.2f\n", charts, seconds, charts > 0 ? seconds * 1e6 / charts : 0.0);
  return 0;
}
