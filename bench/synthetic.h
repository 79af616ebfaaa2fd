// Made-up people for the benchmark files: names, places, dates and the
// random numbers they are drawn from.
//
// Every detail of a record is a pure function of (seed, record key, salt),
// so a generator can write any record at any time without keeping the
// details in memory, and the same seed always gives the same bytes.  All
// names and places are built from syllables below; none is taken from any
// real family.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// --- random numbers ---

// The splitmix64 finaliser: a good 64-bit mix, cheap enough for every field.
inline uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A value drawn for one field (salt) of one record (key).
inline uint64_t draw(uint64_t seed, uint64_t key, uint64_t salt) {
  return mix64(mix64(seed ^ (key * 0xD1B54A32D192ED03ull)) + salt);
}

// 0..n-1 from a drawn value (n > 0).
inline uint32_t below(uint64_t value, uint32_t n) {
  return static_cast<uint32_t>(((value >> 32) * n) >> 32);
}

// True with probability percent/100.
inline bool chance(uint64_t value, uint32_t percent) { return below(value, 100) < percent; }

// A sequential generator for the structure of a file (who marries whom):
// one state, advanced on every call.
struct Sequence {
  uint64_t state;
};
inline uint64_t next(Sequence& s) { return mix64(s.state += 0x9E3779B97F4A7C15ull); }

// --- names ---

template <size_t N>
constexpr uint32_t countOf(const char* const (&)[N]) {
  return N;
}

// Given names are an onset and an ending; a man's and a woman's endings
// differ, so the sex can be told from the name as in real files.
inline const char* const kGivenOnsets[] = {"Al",  "Bar",  "Cor", "Dun", "Ed",  "Fen", "Gar", "Hal",
                                           "Iv",  "Jor",  "Ken", "Lor", "Mar", "Nor", "Os",  "Per",
                                           "Ral", "Sten", "Tor", "Wil", "Ber", "Cal", "Del", "Eg",
                                           "Hew", "Lin",  "Mer", "Ros", "Sel", "Tam", "Ul",  "Ver"};
inline const char* const kMaleEndings[] = {"ric", "mund", "an",  "win", "ald", "bert",
                                           "den", "ton",  "ard", "ek",  "ias", "wald"};
inline const char* const kFemaleEndings[] = {"a",  "ine",  "ella", "wen",  "ith",   "ora",
                                             "ys", "elle", "ia",   "etta", "aline", "wyn"};

inline std::string givenName(uint64_t value, bool male) {
  std::string name = kGivenOnsets[below(value, countOf(kGivenOnsets))];
  uint64_t rest = mix64(value);
  name += male ? kMaleEndings[below(rest, countOf(kMaleEndings))]
               : kFemaleEndings[below(rest, countOf(kFemaleEndings))];
  return name;
}

inline const char* const kSurnameStarts[] = {
    "Ash",  "Birch",  "Cold",  "Dun",   "Elm",   "Fair", "Gren",    "Hollow",
    "Ivy",  "Kettle", "Long",  "Marsh", "North", "Oak",  "Pell",    "Quarry",
    "Rook", "Stone",  "Thorn", "Under", "West",  "Wyn",  "Bramble", "Crane",
    "Fern", "Hazel",  "Mill",  "Reed",  "Swan",  "Tarn", "Vale",    "Yarrow"};
inline const char* const kSurnameEnds[] = {"wick", "ford", "by",     "dale", "more",  "ham",
                                           "ley",  "ton",  "wood",   "well", "stead", "croft",
                                           "holm", "gate", "wright", "ridge"};
constexpr uint32_t kSurnameEndCount = countOf(kSurnameEnds);
constexpr uint32_t kSurnameCount = countOf(kSurnameStarts) * kSurnameEndCount;

inline std::string surname(uint32_t id) {
  id %= kSurnameCount;
  return std::string(kSurnameStarts[id / kSurnameEndCount]) + kSurnameEnds[id % kSurnameEndCount];
}

// --- places ---

inline const char* const kTownStarts[] = {
    "Amber", "Brack", "Chell",  "Dorn", "Eskel", "Fox",  "Glen", "Harrow", "Inch",  "Kirk",
    "Lark",  "Moss",  "Nether", "Orm",  "Pike",  "Rush", "Sand", "Tall",   "Upper", "Wex"};
inline const char* const kTownEnds[] = {"bury", "stow", "mouth", "field", "cote",   "ing",
                                        "hope", "wick", "ton",   "mere",  "thorpe", "leigh"};
inline const char* const kCounties[] = {"Eastvale", "Harrowshire", "Mossland",      "Wexmoor",
                                        "Kirkdale", "Orm County",  "Lower Fenwold", "Tallmarch"};
inline const char* const kCountries[] = {"Westmark", "Norvania", "Aldland", "Brenmoor"};

// A place as exports write it: town, sometimes a parish, county, country.
// region keeps neighbours in the same towns; variant picks one of them.
inline std::string placeName(uint64_t seed, uint64_t region, uint64_t variant) {
  uint64_t r = draw(seed, region, 0x706C6163);  // one set of towns per region
  uint64_t v = draw(seed, region * 31 + variant % 6, 0x746F776E);
  std::string place = kTownStarts[below(v, countOf(kTownStarts))];
  place += kTownEnds[below(mix64(v), countOf(kTownEnds))];
  if (chance(mix64(v + 1), 15)) {
    place += ", Saint ";
    place += givenName(mix64(v + 2), chance(v, 50));
    place += " Parish";
  }
  place += ", ";
  place += kCounties[below(r, countOf(kCounties))];
  place += ", ";
  place += kCountries[below(mix64(r), countOf(kCountries))];
  return place;
}

// --- dates ---

inline const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// "12 MAR 1834".
inline std::string exactDate(uint64_t value, int year) {
  char text[32];
  snprintf(text, sizeof text, "%u %s %d", 1 + below(mix64(value + 1), 28),
           kMonths[below(mix64(value), 12)], year);
  return text;
}

// A date in one of the shapes exports use: "12 MAR 1834" most often, then
// "MAR 1834", "1834", and the qualified "ABT", "BEF" and "AFT" years.
inline std::string dateText(uint64_t value, int year) {
  char text[32];
  uint32_t shape = below(value, 100);
  if (shape < 62) return exactDate(value, year);
  if (shape < 72)
    snprintf(text, sizeof text, "%s %d", kMonths[below(mix64(value), 12)], year);
  else if (shape < 86)
    snprintf(text, sizeof text, "%d", year);
  else if (shape < 95)
    snprintf(text, sizeof text, "ABT %d", year);
  else if (shape < 98)
    snprintf(text, sizeof text, "BEF %d", year);
  else
    snprintf(text, sizeof text, "AFT %d", year);
  return text;
}

// --- free text for notes and sources ---

inline const char* const kNoteWords[] = {
    "farmed", "the",   "upper",   "field", "until",  "the",     "flood", "of",
    "that",   "year",  "and",     "moved", "with",   "his",     "her",   "kin",
    "to",     "the",   "mill",    "by",    "river",  "records", "say",   "was",
    "known",  "as",    "a",       "fine",  "weaver", "letters", "kept",  "in",
    "parish", "chest", "mention", "a",     "second", "house",   "near",  "market"};
inline const char* const kOccupations[] = {"Farmer",  "Weaver",   "Miller", "Smith",
                                           "Carter",  "Cooper",   "Mason",  "Schoolteacher",
                                           "Boatman", "Shepherd", "Glover", "Clerk"};

// Words of a note, about length characters of them.
inline std::string noteText(uint64_t value, size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    value = mix64(value);
    text += kNoteWords[below(value, countOf(kNoteWords))];
  }
  return text;
}
