// gen_royal COPIES OUT: writes COPIES copies of one made-up royal house, a
// family tree of exactly 3,010 individuals, as one GEDCOM file; the copies
// differ only in their cross-reference numbers, so they are unlinked trees
// side by side.
//
// What the file is for: it is large in records and small in charts.  The
// charts from RIN 1 stay within the first copy (a few thousand lookups),
// while the index holds every record of every copy, so a run over it is
// mostly the index's work.  The records are lean, as in the royal-house
// files passed around among genealogists: a name, sometimes a title, the
// sex, birth and death with their dates and some places, the family links;
// no notes, sources or change stamps.
//
// The house.  A few founding couples; every generation their children
// marry one another (the first other-sex child of another family further
// along the generation), marry in from outside, or stay single, and have
// children in turn, until the house has 3,010 people.  The last generation
// born does not marry.  File order is youngest first, so RIN 1 is the
// youngest of the house and has its deepest ancestry.  The k-th INDI of
// copy c is "@I<c * 3010 + k>@", the k-th FAM likewise "@F<c * families + k>@".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gedcom_out.h"

namespace {

constexpr int32_t kPeople = 3010;
constexpr int kFounderCouples = 24;
constexpr uint32_t kMarryPercent = 85;
constexpr uint32_t kInsidePercent = 50;  // of those marrying: within the house
constexpr uint64_t kSeed = 0x726F79616Cull;
constexpr int32_t kNone = -1;

// A man's title, then a woman's.
const char* const kTitles[] = {"King",  "Queen",    "Prince", "Princess", "Duke",
                               "Duchess", "Count", "Countess", "Margrave", "Margravine"};

struct House {
  std::vector<bool> male;
  std::vector<int16_t> birthYear;
  std::vector<uint32_t> surnameId;  // a father's, handed down
  std::vector<int32_t> parentFamily;
  std::vector<std::vector<int32_t>> spouseFamilies;
  std::vector<int32_t> husband, wife;
  std::vector<std::vector<int32_t>> children;
};

int32_t peopleOf(const House& h) { return static_cast<int32_t>(h.male.size()); }

int32_t addPerson(House& h, bool male, int year, uint32_t surnameId, int32_t parentFamily) {
  h.male.push_back(male);
  h.birthYear.push_back(static_cast<int16_t>(year));
  h.surnameId.push_back(surnameId);
  h.parentFamily.push_back(parentFamily);
  h.spouseFamilies.emplace_back();
  return peopleOf(h) - 1;
}

int32_t addFamily(House& h, int32_t man, int32_t woman) {
  int32_t f = static_cast<int32_t>(h.husband.size());
  h.husband.push_back(man);
  h.wife.push_back(woman);
  h.children.emplace_back();
  h.spouseFamilies[man].push_back(f);
  h.spouseFamilies[woman].push_back(f);
  return f;
}

House buildHouse() {
  House h;
  Sequence s{kSeed};
  std::vector<int32_t> families;  // of the generation before
  for (int i = 0; i < kFounderCouples; ++i) {
    int year = 1000 + static_cast<int>(below(next(s), 20));
    families.push_back(addFamily(h, addPerson(h, true, year, below(next(s), kSurnameCount), kNone),
                                 addPerson(h, false, year + 2, below(next(s), kSurnameCount), kNone)));
  }
  while (peopleOf(h) < kPeople) {
    std::vector<int32_t> born;
    for (int32_t f : families) {
      int year = h.birthYear[h.wife[f]] + 20;
      for (uint32_t n = below(next(s), 5); n > 0 && peopleOf(h) < kPeople; --n, year += 2) {
        int32_t child = addPerson(h, chance(next(s), 50), year, h.surnameId[h.husband[f]], f);
        h.children[f].push_back(child);
        born.push_back(child);
      }
    }
    if (born.empty()) break;
    families.clear();
    std::vector<bool> married(h.male.size(), false);
    for (size_t i = 0; i < born.size(); ++i) {
      int32_t p = born[i];
      uint64_t r = next(s);
      if (married[p] || !chance(r, kMarryPercent) || peopleOf(h) >= kPeople) continue;
      int32_t partner = kNone;
      if (chance(mix64(r), kInsidePercent)) {
        for (size_t j = i + 1; j < born.size(); ++j) {
          int32_t q = born[j];
          if (!married[q] && h.male[q] != h.male[p] && h.parentFamily[q] != h.parentFamily[p]) {
            partner = q;
            break;
          }
        }
      }
      if (partner == kNone) {
        partner = addPerson(h, !h.male[p], h.birthYear[p] + static_cast<int>(below(r, 7)) - 3,
                            below(mix64(r + 1), kSurnameCount), kNone);
        married.push_back(false);
      }
      married[p] = married[partner] = true;
      families.push_back(h.male[p] ? addFamily(h, p, partner) : addFamily(h, partner, p));
    }
  }
  return h;
}

// Positions are creation order; the file is written youngest first.
int64_t personXref(const House& h, int copy, int32_t p) {
  int64_t count = peopleOf(h);
  return int64_t{copy} * count + (count - p);
}
int64_t familyXref(const House& h, int copy, int32_t f) {
  int64_t count = static_cast<int64_t>(h.husband.size());
  return int64_t{copy} * count + (count - f);
}

void writeEvent(GedcomFile& out, const char* tag, uint64_t v, int year, uint32_t placePercent) {
  line(out, tag);
  line(out, "2 DATE ", dateText(v, year));
  if (chance(mix64(v), placePercent)) line(out, "2 PLAC ", placeName(kSeed, below(v, 64), v));
}

void writePerson(GedcomFile& out, const House& h, int copy, int32_t p) {
  uint64_t v = draw(kSeed, static_cast<uint64_t>(p), 1);
  put(out, "0 @I");
  put(out, personXref(h, copy, p));
  line(out, "@ INDI");
  line(out, "1 NAME ", givenName(v, h.male[p]) + " /" + surname(h.surnameId[p]) + "/");
  if (chance(mix64(v + 1), 12)) {
    std::string title = kTitles[2 * below(mix64(v + 2), countOf(kTitles) / 2) + (h.male[p] ? 0 : 1)];
    std::string place = placeName(kSeed, below(v, 64), v);
    line(out, "1 TITL ", title + " of " + place.substr(0, place.find(',')));
  }
  line(out, h.male[p] ? "1 SEX M" : "1 SEX F");
  writeEvent(out, "1 BIRT", mix64(v + 3), h.birthYear[p], 12);
  if (chance(mix64(v + 5), 60))
    writeEvent(out, "1 DEAT", mix64(v + 4), h.birthYear[p] + 20 + static_cast<int>(below(v, 60)),
               8);
  for (int32_t f : h.spouseFamilies[p]) xrefLine(out, "1 FAMS @F", familyXref(h, copy, f));
  if (h.parentFamily[p] != kNone)
    xrefLine(out, "1 FAMC @F", familyXref(h, copy, h.parentFamily[p]));
}

void writeFamily(GedcomFile& out, const House& h, int copy, int32_t f) {
  uint64_t v = draw(kSeed, static_cast<uint64_t>(f), 2);
  put(out, "0 @F");
  put(out, familyXref(h, copy, f));
  line(out, "@ FAM");
  xrefLine(out, "1 HUSB @I", personXref(h, copy, h.husband[f]));
  xrefLine(out, "1 WIFE @I", personXref(h, copy, h.wife[f]));
  for (int32_t c : h.children[f]) xrefLine(out, "1 CHIL @I", personXref(h, copy, c));
  if (chance(v, 80))
    writeEvent(out, "1 MARR", mix64(v + 1),
               std::max(h.birthYear[h.husband[f]], h.birthYear[h.wife[f]]) + 18, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s COPIES OUT.ged\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  long copies = strtol(argv[1], &end, 10);
  if (*end || copies < 1 || copies > 10000) {
    fprintf(stderr, "%s: COPIES must be 1 to 10000\n", argv[0]);
    return 2;
  }
  const House h = buildHouse();
  const int32_t people = peopleOf(h);
  const int32_t families = static_cast<int32_t>(h.husband.size());

  GedcomFile out;
  if (!openGedcom(out, argv[2], kSeed)) return 1;
  writeHeader(out, argv[2]);
  for (int copy = 0; copy < copies; ++copy) {
    for (int32_t p = people - 1; p >= 0; --p) writePerson(out, h, copy, p);
    for (int32_t f = families - 1; f >= 0; --f) writeFamily(out, h, copy, f);
  }
  line(out, "0 TRLR");
  if (!closeGedcom(out)) return 1;
  fprintf(stderr, "%s: %ld individuals, %ld families\n", argv[2], copies * people,
          copies * static_cast<long>(families));
  return 0;
}
