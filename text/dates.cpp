#include "text/dates.h"

#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace {

enum class Calendar { kGregorian, kJulian, kFrench, kHebrew };

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The text with its runs of blanks closed up and none at either end.
std::string closedUp(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (isBlank(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// A calendar escape (5.5.1) or calendar word (7); false for anything else.
bool calendarOf(const std::string& token, Calendar& calendar) {
  static const struct {
    const char* name;
    Calendar calendar;
  } kCalendars[] = {
      {"@#DGREGORIAN@", Calendar::kGregorian}, {"GREGORIAN", Calendar::kGregorian},
      {"@#DJULIAN@", Calendar::kJulian},       {"JULIAN", Calendar::kJulian},
      {"@#DFRENCH R@", Calendar::kFrench},     {"FRENCH_R", Calendar::kFrench},
      {"@#DHEBREW@", Calendar::kHebrew},       {"HEBREW", Calendar::kHebrew},
  };
  for (const auto& known : kCalendars) {
    if (token == known.name) {
      calendar = known.calendar;
      return true;
    }
  }
  return false;
}

// The month as shown, empty when token is not a month of the calendar.
std::string monthOf(const std::string& token, Calendar calendar) {
  static constexpr std::array<const char*, 12> kMonths = {
      "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  static constexpr std::array<const char*, 12> kShown = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::array<const char*, 13> kFrench = {
      "VEND", "BRUM", "FRIM", "NIVO", "PLUV", "VENT", "GERM",
      "FLOR", "PRAI", "MESS", "THER", "FRUC", "COMP"};
  static constexpr std::array<const char*, 13> kHebrew = {
      "TSH", "CSH", "KSL", "TVT", "SHV", "ADR", "ADS", "NSN", "IYR", "SVN", "TMZ", "AAV", "ELL"};
  switch (calendar) {
    case Calendar::kGregorian:
    case Calendar::kJulian:
      for (size_t k = 0; k < kMonths.size(); ++k) {
        if (token == kMonths[k]) return kShown[k];
      }
      return "";
    case Calendar::kFrench:
      for (const char* month : kFrench) {
        if (token == month) return month;
      }
      return "";
    case Calendar::kHebrew:
      for (const char* month : kHebrew) {
        if (token == month) return month;
      }
      return "";
  }
  return "";
}

// Reads one date from tokens[at] on: [calendar] [[day] month] year [epoch].
// The date as shown and at past it, or nothing.
std::optional<std::string> readDate(const std::vector<std::string>& tokens, size_t& at) {
  size_t k = at;
  Calendar calendar = Calendar::kGregorian;
  auto token = [&tokens](size_t i) { return i < tokens.size() ? upper(tokens[i]) : std::string(); };
  if (calendarOf(token(k), calendar)) ++k;

  std::string shown;
  std::string month = monthOf(token(k + 1), calendar);
  if (allDigits(token(k)) && !month.empty()) {
    const size_t first = tokens[k].find_first_not_of('0');
    if (first == std::string::npos || tokens[k].size() - first > 2) return std::nullopt;
    const int day = std::stoi(tokens[k].substr(first));
    const int lastDay = calendar == Calendar::kFrench || calendar == Calendar::kHebrew ? 30 : 31;
    if (day < 1 || day > lastDay) return std::nullopt;
    shown = tokens[k].substr(first) + " ";
    ++k;
  }
  month = monthOf(token(k), calendar);
  if (!month.empty()) {
    shown += month + " ";
    ++k;
  }
  // The year: digits, in the Gregorian calendar also a dual year "1699/00".
  const std::string year = token(k);
  const size_t slash = year.find('/');
  if (slash == std::string::npos ? !allDigits(year)
                                 : calendar != Calendar::kGregorian ||
                                       !allDigits(year.substr(0, slash)) ||
                                       year.size() - slash != 3 ||
                                       !allDigits(year.substr(slash + 1))) {
    return std::nullopt;
  }
  shown += year;
  ++k;
  const std::string epoch = token(k);
  if (epoch == "B.C." || epoch == "BC" || epoch == "BCE") {
    shown += " BC";
    ++k;
  }
  static constexpr std::array<const char*, 4> kCalendarWords = {"", " (Julian)",
                                                                " (French Republican)",
                                                                " (Hebrew)"};
  shown += kCalendarWords[static_cast<size_t>(calendar)];
  at = k;
  return shown;
}

// Splits the closed-up text into words, a calendar escape ("@#DFRENCH R@")
// one word although it holds a blank.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (text.compare(at, 2, "@#") == 0) {
      const size_t close = text.find('@', at + 2);
      if (close != std::string::npos) end = close + 1;
    }
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  return words;
}

std::optional<std::string> readable(const std::string& text) {
  const std::vector<std::string> words = wordsOf(text);
  if (words.empty()) return std::nullopt;
  const std::string first = upper(words[0]);
  size_t at = 0;
  auto date = [&]() { return readDate(words, at); };
  auto done = [&](std::optional<std::string> shown) {
    return shown && at == words.size() ? shown : std::nullopt;
  };

  static const struct {
    const char* keyword;
    const char* shown;
  } kSingle[] = {{"ABT", "about "},      {"CAL", "calculated "}, {"EST", "estimated "},
                 {"BEF", "before "},     {"AFT", "after "},      {"TO", "to "}};
  for (const auto& single : kSingle) {
    if (first != single.keyword) continue;
    at = 1;
    std::optional<std::string> shown = date();
    return done(shown ? std::optional<std::string>(single.shown + *shown) : std::nullopt);
  }
  if (first == "BET" || first == "FROM") {
    const bool between = first == "BET";
    at = 1;
    std::optional<std::string> from = date();
    if (!from) return std::nullopt;
    std::string shown = (between ? "between " : "from ") + *from;
    if (at == words.size()) return between ? std::nullopt : std::optional<std::string>(shown);
    if (upper(words[at]) != (between ? "AND" : "TO")) return std::nullopt;
    ++at;
    std::optional<std::string> to = date();
    return done(to ? std::optional<std::string>(shown + (between ? " and " : " to ") + *to)
                   : std::nullopt);
  }
  if (first == "INT") {
    at = 1;
    std::optional<std::string> shown = date();
    if (!shown) return std::nullopt;
    std::string out = "interpreted " + *shown;
    if (at == words.size()) return out;
    // The phrase: the rest, in its parentheses.
    std::string phrase;
    for (size_t k = at; k < words.size(); ++k) phrase += (k > at ? " " : "") + words[k];
    if (phrase.size() < 2 || phrase.front() != '(' || phrase.back() != ')') return std::nullopt;
    return out + " " + phrase;
  }
  return done(date());
}

}  // namespace

std::string readableDate(std::string_view gedcomDate) {
  const std::string text = closedUp(gedcomDate);
  std::optional<std::string> shown = readable(text);
  return shown ? *shown : text;
}
