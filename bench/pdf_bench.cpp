// pdf_bench CHARTS OUT.pdf [letter|a4 [WORKERS]]: renders a PDF chart book
// of CHARTS charts of made-up people, as the walk of a complete ancestry
// numbers them (chart 1's slots 8 to 15 continue on charts 2 to 9, chart
// 2's on 10 to 17, ...), with their name index, on WORKERS threads (by
// default as many as a run takes), and prints one line:
//
//   <charts> <index lines> <seconds> <charts per second> <peak resident MB>
//
// The charts' texts are of the lengths real files have: most places of
// three or four pieces, now and then one that must be set smaller or
// wrapped, accented names, repeats and notes on number 1.  4,681 charts
// are what a complete ancestry of 16 generations makes.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chart/model.h"
#include "render/pdfbook.h"

namespace {

const char* const kGiven[] = {"Anne",    "Johann", "Élodie", "William", "Margarethe", "Søren",
                              "Mary",    "Thomas", "Zoë",    "Bartholomew", "Agnès",  "Piotr"};
const char* const kMiddle[] = {"", "Louise", "Friedrich", "", "Catherine Augusta", "", "Lars"};
const char* const kSurname[] = {"Smith",  "Müller",   "Ødegård", "Brown",    "Lefèvre",
                                "Nowak",  "Fitzgerald-Montgomery", "Dvořák", "Ó Briain"};
const char* const kPlace[] = {
    "Boston, Suffolk, Massachusetts, USA",
    "Brookline, Norfolk County, Massachusetts, USA",
    "Sankt Georgen im Schwarzwald, Württemberg, Deutschland",
    "Ålesund, Møre og Romsdal, Norge",
    "Kraków",
    "",
    "Llanfairpwllgwyngyll, Anglesey, Wales, United Kingdom",
    "Québec, Canada",
};
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::string pick(const char* const* list, size_t size, unsigned seed) { return list[seed % size]; }
#define PICK(list, seed) pick(list, sizeof list / sizeof list[0], seed)

std::string date(unsigned seed, int year) {
  if (seed % 11 == 0) return "";
  if (seed % 7 == 0) return "ABT " + std::to_string(year);
  return std::to_string(1 + seed % 28) + " " + kMonths[seed % 12] + " " + std::to_string(year);
}

std::string personName(unsigned seed) {
  std::string name = PICK(kGiven, seed);
  std::string middle = PICK(kMiddle, seed / 3);
  if (!middle.empty()) name += " " + middle;
  return name + " " + PICK(kSurname, seed / 5);
}

ChartPerson madePerson(unsigned seed, int32_t rin, int year) {
  ChartPerson p;
  p.present = true;
  p.rin = rin;
  p.name = personName(seed);
  p.birth = {date(seed * 7 + 1, year), PICK(kPlace, seed * 3)};
  p.marriage = {date(seed * 5 + 2, year + 24), PICK(kPlace, seed * 5 + 1)};
  p.death = {date(seed * 3 + 4, year + 61), PICK(kPlace, seed + 2)};
  return p;
}

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// The Ahnentafel number of chart c's number 1: the number of the slot of
// the chart it continues.
std::string firstNumber(int c) {
  if (c == 1) return "1";
  std::string number = firstNumber((c - 2) / 8 + 1);
  setSlotAhnentafel(number, number, 7 + (c - 2) % 8);
  return number;
}

// Chart c of a book of `charts`: the RINs and continuation numbers follow
// from c alone, so the same chart can be made twice.
ChartModel madeChart(int c, int charts) {
  ChartModel m;
  m.chartNumber = c;
  int depth = 0;  // continuation level: charts 2-9 are 1, 10-73 are 2, ...
  for (int first = 2, count = 8; c >= first; first += count, count *= 8) ++depth;
  m.generation = 1 + (kChartGenerations - 1) * depth;
  m.today = "14 Mar 2024";
  m.gedcomName = "bench.ged";
  m.showLegend = c % 50 == 1;
  if (c > 1) {
    m.firstChart = (c - 2) / 8 + 1;
    m.firstPosition = 8 + (c - 2) % 8;
  }
  if (c == 1) m.spouse = {true, 99999, "Catherine Augusta Ødegård"};
  const int year = 2000 - 25 * (m.generation - 1);
  const std::string first = firstNumber(c);
  for (int i = 0; i < kChartSlots; ++i) {
    const unsigned seed = static_cast<unsigned>(c * 31 + i * 7);
    if (c % 13 == 5 && i == 13) continue;  // one unknown mother now and then
    ChartPerson& p = m.slots[i];
    p = madePerson(seed, 15 * (c - 1) + i + 1, year - 25 * slotGeneration(i));
    setSlotAhnentafel(p.ahnentafel, first, i);
    if (c % 9 == 4 && i == 12) {
      p.isRepeat = true;
      p.repeatChart = 1;
      p.repeatPosition = 6;
      continue;
    }
    if (!slotHasMarriage(i)) p.marriage = {};
    if (slotGeneration(i) == kChartGenerations - 1) {
      p.continued = true;
      p.continuationChart = 8 * c + i - 13;  // slots 8-15 of chart c: 8c-6 to 8c+1
      p.continuationCharted = p.continuationChart <= charts;
    }
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  Paper paper = Paper::Letter;
  if (argc < 3 || argc > 5 || (argc >= 4 && !parsePaper(argv[3], paper))) {
    fprintf(stderr, "usage: %s CHARTS OUT.pdf [letter|a4 [WORKERS]]\n", argv[0]);
    return 2;
  }
  const int charts = atoi(argv[1]);
  const int workers = argc == 5 ? atoi(argv[4]) : -1;
  auto begin = std::chrono::steady_clock::now();

  // The index lines are made again from the charts after them, as the run
  // reads them back from its sorted file: none is held meanwhile.
  PdfBook* book =
      pdfBookOpen(argv[2], paper, "Pedigree charts of bench.ged", "bench.ged", workers);
  for (int c = 1; c <= charts; ++c) pdfBookAddChart(book, madeChart(c, charts));
  size_t indexLines = 0;
  for (int c = 1; c <= charts; ++c) {
    ChartModel m = madeChart(c, charts);
    for (const ChartPerson& p : m.slots) {
      if (!p.present || p.isRepeat || (c > 1 && &p == &m.slots[0])) continue;
      pdfBookAddIndexEntry(book, {p.name, p.rin, c, p.birth.date, p.death.date});
      ++indexLines;
    }
  }
  pdfBookClose(book);

  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  printf("%d %zu %.3f %.1f %.1f\n", charts, indexLines, seconds, charts / seconds,
         peakMegabytes());
  return 0;
}
