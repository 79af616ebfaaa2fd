// Chart generation.  For every slot the walk starts again at number 1 and
// reads every person, family and chart position on the way: nothing of the
// tree is kept between walks.  Nobody is marked as placed until the walk of
// the whole chart is done, so a person who stands twice on one chart is
// entered in full at both places; from the next chart on, everybody on this
// chart is a repeat and the walks stop behind them.
#include "chart/chart.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "chart/entries.h"
#include "chart/living.h"
#include "chart/notes.h"
#include "chart/workfiles.h"
#include "platform/endrun.h"
#include "run/settings.h"

namespace {

// A person found for the chart and the slot index where he or she stands.
struct PlacedEntry {
  int32_t rin;
  uint8_t slotIndex;
};

const Person noPerson{};

// A continuation chart's generation is its parent chart's plus this.
constexpr int kGenerationsPerChart = 4;

// The number of the next continuation chart; the run stops rather than
// give a number past kMaxChartNumber.
int16_t giveChartNumber(ChartNumbering& numbering) {
  if (numbering.usedUp) {
    fprintf(stderr, "Too many charts: chart number would pass %d. Aborting\n", kMaxChartNumber);
    endRun(255);
  }
  int16_t number = numbering.next;
  if (number == kMaxChartNumber) {
    numbering.usedUp = true;
  } else {
    ++numbering.next;
  }
  return number;
}

bool isPlaced(const WorkFiles& files, int32_t rin) {
  ChartPositionRecord rec{0, 0, 0};
  readPosition(files, rec, rin);
  return rec.placed == 1;
}

// The walks of one chart, by Ahnentafel number above number 1 (1 to 31):
// the walk to n reads number 1's record, then for every digit of n below
// its leading 1, from the highest, the parents' family and the father (0)
// or the mother (1).  It stops (not found) where a link is missing and
// behind anybody placed on an earlier chart (number 1 aside).  last is the
// last record read, also when the walk stops before n; rin that of the
// person at n when found.
//
// The walk to n is the walk to n / 2 and one step more.  A walk made once
// whose requests printed nothing (quiet) is not made again: the same
// requests would print nothing, and the records it read stay valid through
// the chart (holdRecords).  Any other walk makes its requests again, so
// that the messages of a record show at every walk through it.
struct KnownWalk {
  bool known = false;
  bool found = false;
  bool quiet = false;
  int32_t rin = 0;
  const Person* last = nullptr;
};
constexpr int kWalkNumbers = 2 * kChartSlots + 2;  // up to the parents of slot 15
struct ChartWalks {
  RecordIndex& index;
  const WorkFiles& files;
  int32_t root;
  std::array<KnownWalk, kWalkNumbers> at = {};
};

const KnownWalk& walkTo(ChartWalks& walks, int32_t n) {
  assert(n >= 1 && n < kWalkNumbers);
  KnownWalk& walk = walks.at[n];
  if (walk.known && walk.quiet) return walk;
  const KnownWalk before = n > 1 ? walkTo(walks, n / 2) : KnownWalk{true, true, true, 0, nullptr};
  const int64_t printed = recordRequestsPrinted(walks.index);
  walk.found = false;
  if (n == 1) {
    walk.last = &personRecord(walks.index, walks.root);
    walk.rin = walks.root;
    walk.found = true;
  } else if (before.found) {
    walk.last = before.last;
    if ((n / 2 == 1 || !isPlaced(walks.files, before.rin)) && before.last->parentFamily != 0) {
      const Family& family = familyRecord(walks.index, before.last->parentFamily);
      const int32_t next = (n & 1) ? family.wife : family.husband;
      if (next != 0) {
        walk.last = &personRecord(walks.index, next);
        walk.rin = next;
        walk.found = true;
      }
    }
  } else {
    walk.last = before.last;
  }
  walk.quiet = before.quiet && recordRequestsPrinted(walks.index) == printed;
  walk.known = true;
  return walk;
}

// walkTo, as the caller takes it: rin and last set as the walk leaves them.
bool walkToAncestor(ChartWalks& walks, int32_t n, int32_t& rin, const Person*& last) {
  const KnownWalk& walk = walkTo(walks, n);
  last = walk.last;
  if (walk.found) rin = walk.rin;
  return walk.found;
}

bool hasParentOnRecord(ChartWalks& walks, int32_t n) {
  return walkTo(walks, 2 * n).found || walkTo(walks, 2 * n + 1).found;
}

}  // namespace

void makeChart(ChartWalk& walk, ChartModel& chart, int generations, int32_t root, int32_t spouse,
               bool rootLiving) {
  const RunContext& run = walk.run;
  int32_t lim = 1;
  for (int g = 0; g < generations; ++g) lim = 2 * lim + 1;
  const int32_t lastSlot = std::min<int32_t>(lim / 2, kChartSlots);
  const int32_t lastGenerationAfter = lim / 4;

  resetChartModel(chart);
  chart.chartNumber = walk.currentChart;
  // The file's first chart starts the Ahnentafel numbers at 1; every other
  // is the continuation the queue gives next, queue index chartsMade - 1.
  // The queue's copy is given up: its chart is made once.
  std::string firstNumber = "1";
  if (walk.chartsMade > 0) {
    const size_t queueIndex = static_cast<size_t>(walk.chartsMade - 1);
    assert(queueIndex < walk.queuedFirst.size());
    QueuedFirst& queued = walk.queuedFirst[queueIndex];
    assert(queued.chart == walk.currentChart);
    firstNumber = std::move(queued.ahnentafel);
    chart.generation = queued.generation;
  }
  chart.today = run.today;
  chart.showLegend = run.settings.showLegend != 0;
  chart.showRin = run.settings.showRin != 0;
  if (walk.currentChart != 1) {
    ChartPositionRecord first{0, 0, 0};
    readPosition(walk.files, first, root);
    if (first.placed == 1) {
      chart.firstChart = first.chart;
      chart.firstPosition = first.position + 1;
    }
  }

  std::vector<PlacedEntry> placedList;
  Stream* notes = beginChartNotes(walk.notes);
  const bool hiding = run.hideLiving();
  bool livingAt[kChartSlots + 1] = {};  // by slot number, with --living=hide

  // The records the walks hand out stay valid through the chart: no copies.
  holdRecords(walk.index);
  ChartWalks walks{walk.index, walk.files, root};
  Person hiddenSelf;
  Person hiddenPartner;
  for (int32_t n = 1; n <= lastSlot; ++n) {
    const int i = n - 1;
    int32_t rin = 0;
    const Person* person = nullptr;
    if (root > walk.index.rin_max || !walkToAncestor(walks, n, rin, person)) continue;

    const Person* partner = &noPerson;
    int32_t partnerRin = 0;
    if (n == 1) {
      partner = &personRecord(walk.index, spouse);
      partnerRin = partner->rin;
    } else {
      int32_t partnerSlot = person->sex == 'M' ? n + 1 : n - 1;
      walkToAncestor(walks, partnerSlot, partnerRin, partner);
    }

    if (hiding) {
      // The partners of slot n stand over the same child, slot n / 2; the
      // spouse of number 1 shares number 1's generation.
      bool childLiving = n == 1 ? rootLiving : livingAt[n / 2];
      livingAt[n] = takenAsLiving(walk.index, *person, childLiving, run.date);
      bool partnerHidden =
          partnerRin != 0 &&
          (partner->restricted ||
           takenAsLiving(walk.index, *partner, n == 1 ? livingAt[1] : childLiving, run.date));
      if (livingAt[n] || person->restricted || partnerHidden) {
        hiddenSelf = livingAt[n] || person->restricted ? hiddenPerson(*person) : *person;
        person = &hiddenSelf;
      }
      if (partnerHidden) {
        hiddenPartner = hiddenPerson(*partner);
        partner = &hiddenPartner;
        hiddenSelf.spouseFamily = 0;  // their marriage is not shown
      }
    }

    const bool entered = enterPerson(walk, *person, *partner, partnerRin, i, rin, chart);
    // Every slot past number 1 is found through its child, entered before.
    if (n == 1) {
      setSlotAhnentafel(chart.slots[0].ahnentafel, firstNumber, 0);
    } else {
      const ChartPerson& child = chart.slots[n / 2 - 1];
      assert(child.present);
      setParentAhnentafel(chart.slots[i].ahnentafel, child.ahnentafel, (n & 1) != 0);
    }
    if (entered) {
      if (run.settings.showNotes != 0) addPersonNotes(i, rin, notes);
      if (n > lastGenerationAfter && hasParentOnRecord(walks, n)) {
        ChartPerson& entry = chart.slots[i];
        int16_t number = giveChartNumber(walk.numbering);
        entry.continued = true;
        entry.continuationChart = number;
        int nextGeneration = walk.currentGeneration + kGenerationsPerChart;
        if (nextGeneration < run.settings.maxGenerations) {
          entry.continuationCharted = true;
          appendContinuation(
              walk.files,
              ContinuationRecord{rin, partnerRin, number, static_cast<int16_t>(n),
                                 walk.currentChart, static_cast<int16_t>(nextGeneration)});
          if (hiding) keepQueuedLiving(walk.queuedLiving, walk.files.queuedCount - 1, livingAt[n]);
          assert(walk.queuedFirst.size() == static_cast<size_t>(walk.files.queuedCount - 1));
          walk.queuedFirst.push_back(
              QueuedFirst{entry.ahnentafel, chart.generation + slotGeneration(i), number});
        }
      }
    }
    placedList.push_back(PlacedEntry{rin, static_cast<uint8_t>(i)});
  }
  releaseRecords(walk.index);
  endChartNotes(notes);

  for (const PlacedEntry& entry : placedList) {
    writePosition(walk.files, ChartPositionRecord{walk.currentChart, entry.slotIndex, 1},
                  entry.rin);
  }
  ++walk.chartsMade;
}
