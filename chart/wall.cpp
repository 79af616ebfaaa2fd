// The wall chart's places are gathered breadth first: a place's parents
// are read when its turn comes, generation by generation, each generation
// in the order of its Ahnentafel numbers, so the first place a person takes
// is the first in that order and every later one is a repeat.
#include "chart/wall.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <utility>

#include "chart/entries.h"
#include "chart/living.h"
#include "gedcom/records.h"
#include "text/utf8.h"

namespace {

// What the walk keeps of a place besides the tree: its number, and whether
// it is taken as living (--living=hide), which its parents inherit when
// their records do not say.
struct PlaceState {
  uint64_t number;
  bool living;
  int32_t parentFamily;  // of the record as read, before any hiding
};

// The places' common part; the texts are set by enter.
WallPerson placeAt(int32_t rin, uint64_t number, int generation, int child) {
  WallPerson place;
  place.rin = rin;
  place.ahnentafel = std::to_string(number);
  place.generation = generation;
  place.child = child;
  return place;
}

struct Gathering {
  RecordIndex& index;
  const RunContext& run;
  WallTree tree;
  std::vector<PlaceState> states;            // by place
  std::unordered_map<int32_t, int> firstPlace;  // by RIN
  ChartPerson entry;                          // scratch, its storage reused

  // Places person (as read) at number, taken as living or not; a father
  // shows withMarriage his marriage to partnerRin, the mother beside him.
  int enter(const Person& read, uint64_t number, int generation, int child, bool living,
            bool withMarriage, int32_t partnerRin) {
    const int at = static_cast<int>(tree.persons.size());
    tree.persons.push_back(placeAt(read.rin, number, generation, child));
    WallPerson& place = tree.persons.back();
    states.push_back(PlaceState{number, living, read.parentFamily});
    const bool hidden = run.hideLiving() && (living || read.restricted);
    const Person shown = hidden ? hiddenPerson(read) : read;

    auto [first, isNew] = firstPlace.try_emplace(read.rin, at);
    if (!isNew) {
      place.repeat = true;
      place.firstPlace = first->second;
      assignEntryTexts(index, shown, false, 0, entry);
      place.name = shownName(entry.name, read.rin, run.settings.showRin != 0);
      return at;
    }
    assignEntryTexts(index, shown, withMarriage && !hidden, partnerRin, entry);
    place.name = shownName(entry.name, read.rin, run.settings.showRin != 0);
    place.birth = entry.birth;
    place.death = entry.death;
    if (withMarriage && !hidden) place.marriage = entry.marriage;
    return at;
  }
};

}  // namespace

WallTree gatherWall(RecordIndex& index, const RunContext& run, int32_t rin, int generations) {
  assert(generations >= kWallMinGenerations && generations <= kWallMaxGenerations);
  assert(rin >= 1 && rin <= index.rin_max);
  Gathering g{index, run, {}, {}, {}, {}};
  g.tree.generations = generations;
  const bool hiding = run.hideLiving();
  {
    const Person root = personRecord(index, rin);
    g.enter(root, 1, 0, -1, hiding && takenAsLiving(index, root, true, run.date), false, 0);
  }
  // The places grow behind the one whose parents are read (enter appends).
  for (size_t at = 0; at < g.tree.persons.size(); ++at) {
    const PlaceState state = g.states[at];
    const int generation = g.tree.persons[at].generation + 1;
    if (g.tree.persons[at].repeat || generation >= generations || state.parentFamily == 0) continue;
    const Family& family = familyRecord(index, state.parentFamily);
    const int32_t fatherRin = family.husband, motherRin = family.wife;
    Person father{}, mother{};
    if (fatherRin != 0) father = personRecord(index, fatherRin);
    if (motherRin != 0) mother = personRecord(index, motherRin);
    // The book's rule for the partners over one child: each by his or her
    // own record or the child's status; a hidden partner hides the
    // marriage.
    bool fatherLiving = false, motherLiving = false;
    if (hiding) {
      if (fatherRin != 0) fatherLiving = takenAsLiving(index, father, state.living, run.date);
      if (motherRin != 0) motherLiving = takenAsLiving(index, mother, state.living, run.date);
    }
    const bool motherHidden = hiding && motherRin != 0 && (motherLiving || mother.restricted);
    const int childIndex = static_cast<int>(at);
    if (fatherRin != 0) {
      const int placed = g.enter(father, 2 * state.number, generation, childIndex, fatherLiving,
                                 !motherHidden, motherRin);
      g.tree.persons[at].father = placed;
    }
    if (motherRin != 0) {
      const int placed =
          g.enter(mother, 2 * state.number + 1, generation, childIndex, motherLiving, false, 0);
      g.tree.persons[at].mother = placed;
    }
  }
  return std::move(g.tree);
}

namespace {

// Printable ASCII is the same in every character set: most texts are.
void decode(std::string& text, Charset charset) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return;
  std::string utf8;
  appendUtf8(charset, text, utf8);
  text = hasControlBytes(utf8) ? withControlsShown(utf8) : std::move(utf8);
}

void decode(ChartEvent& event, Charset charset) {
  for (std::string* text : {&event.date, &event.place, &event.wholeDate, &event.wholePlace}) {
    decode(*text, charset);
  }
}

}  // namespace

WallTree decodeWallTree(const WallTree& tree, Charset charset) {
  WallTree decoded = tree;
  for (WallPerson& place : decoded.persons) {
    decode(place.name, charset);
    decode(place.birth, charset);
    decode(place.death, charset);
    decode(place.marriage, charset);
  }
  return decoded;
}
