// gen_population N SEED OUT: writes a GEDCOM file of exactly N individuals
// living in many interlinked families over many generations, the same file
// for the same N and SEED.
//
// The model.  People of one generation live along a ring (a position in
// 0 .. 2^32 - 1, wrapping).  Most marry a neighbour of the other sex who is
// not a sibling, so cousins marry now and then and lines of ancestors meet
// again a few generations back (pedigree collapse), as in any real
// village; the others marry someone from outside, who has no parents in
// the file, or stay single.  Children are born near their parents.  The
// oldest generation has no parents; the youngest has no spouses.  A few
// men marry twice, so their records have two FAMS lines.  Generations grow
// towards the present, as exports of living families do.
//
// Start person.  The first INDI of the file, RIN 1, is the one of the
// youngest generation whose ancestry is complete for the most generations
// back (ties: the longest line of ancestors), so the charts from it go as
// deep and as wide as the file allows.
//
// File order.  Individuals youngest generation first (the start person at
// the very front), then the families youngest couples first, then the
// sources and notes they cite: the k-th INDI is "@I<k>@" and has RIN k, the
// k-th FAM is "@F<k>@" and has MRIN k.
//
// Memory.  The structure is kept in arrays of about 20 bytes per person and
// 20 per family (about 30 MB for a million people); every other detail of
// a record (names, dates, places, notes) is drawn from the seed when the
// record is written.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gedcom_out.h"

namespace {

// Tunings of the model (percent unless said otherwise).
constexpr uint32_t kMarryPercent = 80;      // of the people born in the file
constexpr uint32_t kInsidePercent = 70;     // of those: look for a neighbour first
constexpr int kNeighbours = 12;             // how far along the ring they look
constexpr uint32_t kSecondWifePercent = 4;  // married men who marry again
constexpr uint32_t kNoSexLinePerMille = 2;  // records without a SEX line
constexpr double kGrowth = 1.05;            // generation size, oldest to youngest
constexpr double kBornShare = 0.78;         // people of a generation born in the file
constexpr double kSpread = 0.4;             // see build()
constexpr int kLatestYear = 2023;
constexpr int kGenerationYears = 27;  // a first guess, see build()
constexpr int kYoungestYear = 2004;

constexpr long long kMinPeople = 100;
constexpr long long kMaxPeople = 20000000;  // about 600 MB of structure

enum : uint8_t { kMale = 1, kNoSexLine = 2, kSecondFamily = 4 };
constexpr int32_t kNone = -1;

// People and families in the order they are made: generation blocks from
// the oldest to the youngest.  A generation's block holds its children
// first, then the spouses from outside; a family's children are
// consecutive.
struct Population {
  int generations = 0;
  std::vector<int32_t> blockStart;  // per generation g (0 = youngest): first person
  std::vector<int32_t> blockEnd;
  std::vector<int32_t> familyStart;  // per generation g >= 1: first family of its couples
  std::vector<int32_t> familyEnd;

  std::vector<uint8_t> generation, flags, completeDepth, lineDepth;
  std::vector<uint16_t> surnameId;
  std::vector<int16_t> birthYear;
  std::vector<uint32_t> position;
  std::vector<int32_t> parentFamily, spouseFamily;  // spouseFamily: the first one

  std::vector<int32_t> husband, wife, firstChild;
  std::vector<uint16_t> childCount;
  std::vector<int16_t> marriageYear;

  int32_t start = 0;  // the start person
  int64_t cousinMarriages = 0;
};

Sequence structure;  // draws of the structure, in the order things are made

int generationsFor(int64_t n) {
  int g = static_cast<int>(std::lround(8 * std::log10(static_cast<double>(n)) - 12));
  return std::clamp(g, 3, 60);
}

bool isMale(const Population& pop, int32_t p) { return pop.flags[p] & kMale; }

int32_t addPerson(Population& pop, int g, bool male, uint16_t surnameId, int year, uint32_t pos,
                  int32_t parentFamily) {
  int32_t p = static_cast<int32_t>(pop.generation.size());
  pop.generation.push_back(static_cast<uint8_t>(g));
  pop.flags.push_back(male ? kMale : 0);
  pop.surnameId.push_back(surnameId);
  pop.birthYear.push_back(static_cast<int16_t>(year));
  pop.position.push_back(pos);
  pop.parentFamily.push_back(parentFamily);
  pop.spouseFamily.push_back(kNone);
  uint8_t complete = 1, line = 1;
  if (parentFamily != kNone) {
    int32_t f = pop.husband[parentFamily], m = pop.wife[parentFamily];
    complete = static_cast<uint8_t>(1 + std::min(pop.completeDepth[f], pop.completeDepth[m]));
    line = static_cast<uint8_t>(1 + std::max(pop.lineDepth[f], pop.lineDepth[m]));
  }
  pop.completeDepth.push_back(complete);
  pop.lineDepth.push_back(line);
  return p;
}

// Someone from outside the file's families, near p on the ring.
int32_t addOutsider(Population& pop, int32_t p, bool male) {
  uint64_t r = next(structure);
  uint32_t pos = pop.position[p] + static_cast<uint32_t>(below(r, 1 << 20)) - (1 << 19);
  int year = pop.birthYear[p] + static_cast<int>(below(mix64(r), 11)) - 5;
  return addPerson(pop, pop.generation[p], male, static_cast<uint16_t>(below(r, kSurnameCount)),
                   year, pos, kNone);
}

int32_t addFamily(Population& pop, int32_t man, int32_t woman) {
  int32_t f = static_cast<int32_t>(pop.husband.size());
  pop.husband.push_back(man);
  pop.wife.push_back(woman);
  pop.firstChild.push_back(0);
  pop.childCount.push_back(0);
  int year = std::max(pop.birthYear[man], pop.birthYear[woman]) + 18 +
             static_cast<int>(below(next(structure), 8));
  pop.marriageYear.push_back(static_cast<int16_t>(year));
  if (pop.spouseFamily[man] == kNone)
    pop.spouseFamily[man] = f;
  else
    pop.flags[man] |= kSecondFamily;  // always the family made right after the first
  pop.spouseFamily[woman] = f;
  return f;
}

bool siblings(const Population& pop, int32_t a, int32_t b) {
  int32_t fa = pop.parentFamily[a], fb = pop.parentFamily[b];
  if (fa == kNone || fb == kNone) return false;
  return fa == fb || pop.husband[fa] == pop.husband[fb];  // half-siblings too
}

// First cousins: a parent of one and a parent of the other are siblings.
bool cousins(const Population& pop, int32_t a, int32_t b) {
  int32_t fa = pop.parentFamily[a], fb = pop.parentFamily[b];
  if (fa == kNone || fb == kNone) return false;
  for (int32_t x : {pop.husband[fa], pop.wife[fa]})
    for (int32_t y : {pop.husband[fb], pop.wife[fb]})
      if (siblings(pop, x, y)) return true;
  return false;
}

// Marries the people of generation g: neighbours along the ring where one
// is found, someone from outside otherwise.
void marryGeneration(Population& pop, int g) {
  std::vector<int32_t> order;
  for (int32_t p = pop.blockStart[g]; p < pop.blockEnd[g]; ++p) order.push_back(p);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return pop.position[a] != pop.position[b] ? pop.position[a] < pop.position[b] : a < b;
  });
  pop.familyStart[g] = static_cast<int32_t>(pop.husband.size());
  const size_t n = order.size();
  for (size_t i = 0; i < n; ++i) {
    int32_t p = order[i];
    if (pop.spouseFamily[p] != kNone) continue;
    uint64_t r = next(structure);
    if (!chance(r, kMarryPercent)) continue;
    int32_t partner = kNone;
    if (chance(mix64(r), kInsidePercent)) {
      for (int k = 1; k <= kNeighbours && static_cast<size_t>(k) < n; ++k) {
        int32_t q = order[(i + k) % n];
        if (pop.spouseFamily[q] == kNone && isMale(pop, q) != isMale(pop, p) &&
            !siblings(pop, p, q)) {
          partner = q;
          break;
        }
      }
    }
    if (partner == kNone) partner = addOutsider(pop, p, !isMale(pop, p));
    int32_t man = isMale(pop, p) ? p : partner;
    int32_t woman = isMale(pop, p) ? partner : p;
    if (cousins(pop, man, woman)) ++pop.cousinMarriages;
    addFamily(pop, man, woman);
    if (chance(mix64(r + 1), kSecondWifePercent)) addFamily(pop, man, addOutsider(pop, man, false));
  }
  pop.blockEnd[g] = static_cast<int32_t>(pop.generation.size());  // with the outsiders
  pop.familyEnd[g] = static_cast<int32_t>(pop.husband.size());
}

// Gives the families of generation g their children, count in all: each
// family's share follows a drawn weight (some have none), and the shares
// add up to count exactly.
void bearChildren(Population& pop, int g, int64_t count, uint32_t spread) {
  std::vector<uint32_t> weight;
  uint64_t total = 0;
  for (int32_t f = pop.familyStart[g]; f < pop.familyEnd[g]; ++f) {
    uint64_t r = next(structure);
    weight.push_back(chance(r, 12) ? 0 : 1 + below(mix64(r), 7));
    total += weight.back();
  }
  if (total == 0) {  // every family childless: share the children out evenly
    weight.assign(weight.size(), 1);
    total = weight.size();
  }
  pop.blockStart[g - 1] = static_cast<int32_t>(pop.generation.size());
  uint64_t before = 0;
  for (int32_t f = pop.familyStart[g]; f < pop.familyEnd[g]; ++f) {
    uint64_t after = before + weight[f - pop.familyStart[g]];
    int64_t children = static_cast<int64_t>(after * count / total - before * count / total);
    before = after;
    pop.firstChild[f] = static_cast<int32_t>(pop.generation.size());
    pop.childCount[f] = static_cast<uint16_t>(children);
    int32_t man = pop.husband[f];
    for (int64_t c = 0; c < children; ++c) {
      uint64_t r = next(structure);
      uint32_t pos = pop.position[man] + static_cast<uint32_t>(below(r, 2 * spread)) - spread;
      int year = pop.marriageYear[f] + 1 + static_cast<int>(2 * c + below(mix64(r), 3));
      int32_t child =
          addPerson(pop, g - 1, chance(mix64(r + 1), 50), pop.surnameId[man], year, pos, f);
      if (below(mix64(r + 2), 1000) < kNoSexLinePerMille) pop.flags[child] |= kNoSexLine;
    }
  }
  pop.blockEnd[g - 1] = static_cast<int32_t>(pop.generation.size());
}

bool build(Population& pop, int64_t n) {
  const int G = generationsFor(n);
  pop.generations = G;
  pop.blockStart.assign(G, 0);
  pop.blockEnd.assign(G, 0);
  pop.familyStart.assign(G, 0);
  pop.familyEnd.assign(G, 0);
  for (auto* v : {&pop.generation, &pop.flags, &pop.completeDepth, &pop.lineDepth}) v->reserve(n);
  pop.surnameId.reserve(n);
  pop.birthYear.reserve(n);
  pop.position.reserve(n);
  pop.parentFamily.reserve(n);
  pop.spouseFamily.reserve(n);

  std::vector<double> target(G);
  double sum = 0;
  for (int g = 0; g < G; ++g) sum += target[g] = std::pow(kGrowth, G - 1 - g);
  for (double& t : target) t *= static_cast<double>(n) / sum;

  // How far from their parents children live: the ring divided by the
  // square root of a generation's size, so that the start person's
  // ancestry, and with it the number of charts, grows with the file (about
  // as the square root of the people per generation, times the generations).
  const double perGeneration = static_cast<double>(n) / G;
  const uint32_t spread =
      static_cast<uint32_t>(std::min(kSpread * 4294967296.0 / std::sqrt(perGeneration), 1.0e9));

  for (int64_t i = 0, oldest = std::max<int64_t>(2, std::lround(target[G - 1])); i < oldest; ++i) {
    uint64_t r = next(structure);
    addPerson(
        pop, G - 1, chance(r, 50), static_cast<uint16_t>(below(mix64(r), kSurnameCount)),
        kLatestYear - 12 - kGenerationYears * (G - 1) + static_cast<int>(below(mix64(r + 1), 9)),
        static_cast<uint32_t>(mix64(r + 2)), kNone);
  }
  pop.blockStart[G - 1] = 0;
  pop.blockEnd[G - 1] = static_cast<int32_t>(pop.generation.size());

  for (int g = G - 1; g >= 1; --g) {
    marryGeneration(pop, g);
    int64_t made = static_cast<int64_t>(pop.generation.size());
    int64_t children = g == 1 ? n - made : std::lround(target[g - 1] * kBornShare);
    if (children < 1 || made + children > n) return false;
    bearChildren(pop, g, children, spread);
  }

  // Generation lengths drift from the guess the oldest years were made
  // with; move every date so that the youngest generation is born about
  // kYoungestYear.
  int64_t yearSum = 0;
  for (int32_t p = pop.blockStart[0]; p < pop.blockEnd[0]; ++p) yearSum += pop.birthYear[p];
  const int shift =
      kYoungestYear - static_cast<int>(yearSum / (pop.blockEnd[0] - pop.blockStart[0]));
  for (int16_t& year : pop.birthYear)
    year = static_cast<int16_t>(std::min(year + shift, kLatestYear));
  for (int16_t& year : pop.marriageYear)
    year = static_cast<int16_t>(std::min(year + shift, kLatestYear));

  pop.start = pop.blockStart[0];
  for (int32_t p = pop.blockStart[0]; p < pop.blockEnd[0]; ++p)
    if (pop.completeDepth[p] > pop.completeDepth[pop.start] ||
        (pop.completeDepth[p] == pop.completeDepth[pop.start] &&
         pop.lineDepth[p] > pop.lineDepth[pop.start]))
      pop.start = p;
  pop.flags[pop.start] &= static_cast<uint8_t>(~kNoSexLine);
  return true;
}

// --- writing ---

// RIN and MRIN from the order of writing: generation blocks youngest first;
// within the youngest block the start person and the block's first person
// change places.
struct FileOrder {
  std::vector<int64_t> personBase, familyBase;  // per generation: numbers before it
};

FileOrder fileOrder(const Population& pop) {
  FileOrder order;
  int64_t people = 0, families = 0;
  for (int g = 0; g < pop.generations; ++g) {
    order.personBase.push_back(people);
    people += pop.blockEnd[g] - pop.blockStart[g];
    order.familyBase.push_back(families);
    if (g >= 1) families += pop.familyEnd[g] - pop.familyStart[g];
  }
  return order;
}

int64_t rinOf(const Population& pop, const FileOrder& order, int32_t p) {
  int32_t first = pop.blockStart[0];
  if (p == pop.start)
    p = first;
  else if (p == first)
    p = pop.start;
  int g = pop.generation[p];
  return order.personBase[g] + (p - pop.blockStart[g]) + 1;
}

int64_t mrinOf(const Population& pop, const FileOrder& order, int32_t f) {
  int g = pop.generation[pop.husband[f]];
  return order.familyBase[g] + (f - pop.familyStart[g]) + 1;
}

uint64_t regionOf(uint32_t position) { return position >> 20; }

void writePerson(GedcomFile& out, const Population& pop, const FileOrder& order, int32_t p) {
  Individual ind;
  uint64_t v = draw(out.seed, static_cast<uint64_t>(p), 0x70657273);
  ind.key = static_cast<uint64_t>(p);
  ind.xref = rinOf(pop, order, p);
  ind.male = isMale(pop, p);
  ind.hasSexLine = !(pop.flags[p] & kNoSexLine);
  ind.given = givenName(v, ind.male);
  ind.middle = chance(mix64(v), 55) ? givenName(mix64(v + 1), ind.male) : "";
  ind.surname = surname(pop.surnameId[p]);
  ind.birthYear = pop.birthYear[p];
  ind.deathYear = ind.birthYear + (chance(mix64(v + 2), 8) ? static_cast<int>(below(v, 10))
                                                           : 40 + static_cast<int>(below(v, 56)));
  ind.died = ind.deathYear <= kLatestYear && !chance(mix64(v + 3), 15);  // 15%: death not known
  ind.region = regionOf(pop.position[p]);
  ind.parentFamily = pop.parentFamily[p] == kNone ? 0 : mrinOf(pop, order, pop.parentFamily[p]);
  ind.spouseFamilies[0] =
      pop.spouseFamily[p] == kNone ? 0 : mrinOf(pop, order, pop.spouseFamily[p]);
  ind.spouseFamilies[1] =
      (pop.flags[p] & kSecondFamily) ? mrinOf(pop, order, pop.spouseFamily[p] + 1) : 0;
  writeIndividual(out, ind);
}

bool writeFile(const Population& pop, const char* path, uint64_t seed) {
  GedcomFile out;
  if (!openGedcom(out, path, seed)) return false;
  const int64_t people = static_cast<int64_t>(pop.generation.size());
  out.sourceCount = static_cast<uint32_t>(1 + people / 200);
  out.noteCount = static_cast<uint32_t>(1 + people / 1000);
  writeHeader(out, path);
  FileOrder order = fileOrder(pop);

  for (int g = 0; g < pop.generations; ++g) {
    for (int32_t p = pop.blockStart[g]; p < pop.blockEnd[g]; ++p) {
      int32_t who = p;  // the start person goes first
      if (g == 0 && p == pop.blockStart[0])
        who = pop.start;
      else if (g == 0 && p == pop.start)
        who = pop.blockStart[0];
      writePerson(out, pop, order, who);
    }
  }
  FamilyRecord fam;
  for (int g = 1; g < pop.generations; ++g) {
    for (int32_t f = pop.familyStart[g]; f < pop.familyEnd[g]; ++f) {
      fam.key = static_cast<uint64_t>(f) + (uint64_t{1} << 40);
      fam.xref = mrinOf(pop, order, f);
      fam.husband = rinOf(pop, order, pop.husband[f]);
      fam.wife = rinOf(pop, order, pop.wife[f]);
      fam.children.clear();
      for (int32_t c = 0; c < pop.childCount[f]; ++c)
        fam.children.push_back(rinOf(pop, order, pop.firstChild[f] + c));
      fam.marriageYear = pop.marriageYear[f];
      fam.region = regionOf(pop.position[pop.husband[f]]);
      writeFamily(out, fam);
    }
  }
  writeSourcesNotesAndTrailer(out);
  return closeGedcom(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s INDIVIDUALS SEED OUT.ged\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  long long n = strtoll(argv[1], &end, 10);
  if (*end || n < kMinPeople || n > kMaxPeople) {
    fprintf(stderr, "%s: INDIVIDUALS must be %lld to %lld\n", argv[0], kMinPeople, kMaxPeople);
    return 2;
  }
  uint64_t seed = strtoull(argv[2], &end, 10);
  if (*end) {
    fprintf(stderr, "%s: SEED must be a number\n", argv[0]);
    return 2;
  }
  structure.state = mix64(seed);

  Population pop;
  if (!build(pop, n)) {
    fprintf(stderr, "%s: %lld individuals are too few for %d generations\n", argv[0], n,
            generationsFor(n));
    return 2;
  }
  if (!writeFile(pop, argv[3], seed)) return 1;
  fprintf(stderr,
          "%s: %lld individuals, %zu families, %d generations, %lld cousin marriages; "
          "RIN 1 has a complete ancestry of %d generations and a line of %d\n",
          argv[3], n, pop.husband.size(), pop.generations,
          static_cast<long long>(pop.cousinMarriages), pop.completeDepth[pop.start],
          pop.lineDepth[pop.start]);
  return 0;
}
