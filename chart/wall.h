// The persons of a wall chart: number 1 and his or her ancestors up to a
// number of generations, gathered from the record index as the chart walk
// reads parents (birth parents first, @VOID@ links saying nothing), with
// the texts the chart book shows.
//
// Pedigree collapse: a person met again (a cousin marriage, royal files)
// stands in full at the first place, in breadth-first Ahnentafel order
// (generation by generation, each from its lowest number); every later
// place is a repeat pointing at the first and its branch is not followed,
// so the tree stays finite whatever loops the file holds.  Only persons who
// exist take places: thirty generations of a small ancestry are as many
// places as it has persons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart/model.h"
#include "gedcom/recordindex.h"
#include "run/settings.h"
#include "text/charset.h"

// The generations a wall chart may have (--wall-generations).
constexpr int kWallMinGenerations = 2;
constexpr int kWallMaxGenerations = 30;

// One place on the wall chart.
struct WallPerson {
  int32_t rin = 0;
  std::string ahnentafel;  // decimal digits, 1 = the chart's number 1
  int generation = 0;      // 0 for number 1
  int child = -1;          // index of the place this one is a parent of (-1 for number 1)
  int father = -1;         // indexes of the parents' places, -1 when unknown or not drawn
  int mother = -1;
  // Pedigree collapse: the person stands in full at persons[firstPlace];
  // a repeat shows the name alone and has no parents drawn.
  bool repeat = false;
  int firstPlace = -1;
  // Whole, given names first, with "-RIN" behind it when the run shows
  // RINs (shownName), "Living" for the given names of a person hidden by
  // --living=hide.
  std::string name;
  // As the chart walk gives them (ChartEvent: the cut fields and, when the
  // records keep them, the whole texts); empty for a repeat and for a
  // hidden person.  The marriage is on a father's place: his marriage to
  // the mother beside him, when his record's family is theirs (as the
  // book shows it); number 1's marriage is not shown.
  ChartEvent birth, death, marriage;
};

// persons[0] is number 1; a parent's index is greater than its child's.
struct WallTree {
  std::vector<WallPerson> persons;
  int generations = 0;     // asked for: the deepest place is at most generations - 1
  std::string gedcomName;  // left empty by gatherWall, for the caller to set
};

// Number 1 (RIN rin, which must exist in the open index) and the
// ancestors up to `generations` (kWallMinGenerations to
// kWallMaxGenerations).  --first-name applies through the records read;
// --living=hide as the book applies it: number 1 is taken as living when
// the record does not say, every parent by its own record or, when that
// does not say, its child's status; a hidden father shows no marriage, nor
// one whose wife is hidden.  Texts are in the file's character set.
WallTree gatherWall(RecordIndex& index, const RunContext& run, int32_t rin, int generations);

// The tree with every text decoded from charset to UTF-8, control
// characters shown as U+FFFD (as decodeChartModel).  The drawing side
// then shows the events as the book does (readable date, place) before it
// lays the chart out: the layout measures the texts it is given.
WallTree decodeWallTree(const WallTree& tree, Charset charset);
