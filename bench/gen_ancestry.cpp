// gen_ancestry G OUT: writes the complete binary ancestry of G generations
// of one person as a GEDCOM file: 2^G - 1 individuals, every one of them
// distinct (so there is no pedigree collapse and no cousin marriage here),
// and 2^(G-1) - 1 families.
//
// Person k is numbered by the Ahnentafel rule: the root is 1, the father
// of k is 2k and the mother 2k + 1; k is the k-th individual of the file,
// so its RIN is k.  Family k is the family of k's parents (HUSB 2k, WIFE
// 2k + 1, CHIL k) and is the k-th family of the file.  Everything is a
// function of k, so the file is written in one pass with no memory to
// speak of.
//
// Charts.  A chart shows four generations; every last-column person with a
// parent becomes number 1 of a further chart, three generations further
// back.  So charts begin at generations 1, 4, 7, ..., 1 + 3j, and the
// chart at generation 1 + 3j exists when the persons of that generation
// have parents, that is when 3j + 2 <= G (the first chart always exists).
// Generation 1 + 3j holds 2^(3j) = 8^j persons, each number 1 of one chart,
// so the file gives sum over j = 0 .. floor((G - 2) / 3) of 8^j charts.
// For G = 16 that is 1 + 8 + 64 + 512 + 4,096 = 4,681 charts: the charts
// that start at generation 13 end at generation 16, whose persons have no
// parents, so they queue no more.  For G = 10 it is 1 + 8 + 64 = 73.
//
// A few mothers have no SEX line.  A person without one stops the walk only
// when it is number 1 of a chart, so they are kept out of the generations
// 1 + 3j; the chart count above holds as stated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/gedcom_out.h"

namespace {

constexpr int kMaxGenerations = 24;
constexpr uint64_t kSeed = 0x616E63657374ull;  // one tree per G: no seed argument

int generationOf(uint64_t k) {
  int g = 0;
  while (k) {
    ++g;
    k >>= 1;
  }
  return g;
}

// A paternal line shares its surname: k, 2k, 4k, ... are father after
// father, so the surname belongs to the odd number at the line's start.
uint64_t lineStart(uint64_t k) {
  while (k > 1 && k % 2 == 0) k /= 2;
  return k;
}

int birthYear(uint64_t k) {
  return 2000 - 28 * (generationOf(k) - 1) + static_cast<int>(below(draw(kSeed, k, 1), 9)) - 4;
}

uint64_t expectedCharts(int generations) {
  uint64_t charts = 1;
  for (uint64_t j = 1, level = 8; 3 * j + 2 <= static_cast<uint64_t>(generations); ++j, level *= 8)
    charts += level;
  return charts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s GENERATIONS OUT.ged\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  long generations = strtol(argv[1], &end, 10);
  if (*end || generations < 1 || generations > kMaxGenerations) {
    fprintf(stderr, "%s: GENERATIONS must be 1 to %d\n", argv[0], kMaxGenerations);
    return 2;
  }
  const uint64_t people = (uint64_t{1} << generations) - 1;
  const uint64_t withParents = (uint64_t{1} << (generations - 1)) - 1;

  GedcomFile out;
  if (!openGedcom(out, argv[2], kSeed)) return 1;
  out.sourceCount = static_cast<uint32_t>(1 + people / 200);
  out.noteCount = static_cast<uint32_t>(1 + people / 1000);
  writeHeader(out, argv[2]);

  Individual p;
  for (uint64_t k = 1; k <= people; ++k) {
    uint64_t v = draw(kSeed, k, 2);
    int g = generationOf(k);
    p.key = k;
    p.xref = static_cast<int64_t>(k);
    p.male = k == 1 ? chance(v, 50) : k % 2 == 0;
    p.hasSexLine = !(k > 1 && k % 2 == 1 && (g - 1) % 3 != 0 && chance(mix64(v), 1));
    p.given = givenName(mix64(v + 1), p.male);
    p.middle = chance(mix64(v + 2), 55) ? givenName(mix64(v + 3), p.male) : "";
    p.surname = surname(static_cast<uint32_t>(draw(kSeed, lineStart(k), 3)));
    p.birthYear = birthYear(k);
    p.deathYear = p.birthYear + (chance(mix64(v + 4), 8) ? static_cast<int>(below(v, 10))
                                                         : 35 + static_cast<int>(below(v, 60)));
    p.died = p.deathYear <= 2023;
    p.region = draw(kSeed, lineStart(k), 4) % 4096;
    p.parentFamily = k <= withParents ? static_cast<int64_t>(k) : 0;
    p.spouseFamilies[0] = k > 1 ? static_cast<int64_t>(k / 2) : 0;
    writeIndividual(out, p);
  }

  FamilyRecord fam;
  for (uint64_t k = 1; k <= withParents; ++k) {
    fam.key = k + (uint64_t{1} << 40);
    fam.xref = static_cast<int64_t>(k);
    fam.husband = static_cast<int64_t>(2 * k);
    fam.wife = static_cast<int64_t>(2 * k + 1);
    fam.children.assign(1, static_cast<int64_t>(k));
    fam.marriageYear = birthYear(k) - 1 - static_cast<int>(below(draw(kSeed, k, 5), 5));
    fam.region = draw(kSeed, lineStart(2 * k), 4) % 4096;
    writeFamily(out, fam);
  }
  writeSourcesNotesAndTrailer(out);
  if (!closeGedcom(out)) return 1;

  fprintf(stderr, "%s: %llu individuals, %llu families, %llu charts by the chart rules\n", argv[2],
          static_cast<unsigned long long>(people), static_cast<unsigned long long>(withParents),
          static_cast<unsigned long long>(expectedCharts(generations)));
  return 0;
}
