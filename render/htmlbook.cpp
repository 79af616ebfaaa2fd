#include "render/htmlbook.h"

#include <cassert>
#include <charconv>

#include "render/htmlbookassets.h"  // made by the build from htmlbook.css and htmlbook.js

namespace {

const std::string kNoText;  // the table's first text

// Pending text goes to the stream once it has grown to this.
constexpr size_t kFlushAt = 1 << 16;

void flushPending(HtmlBook& book, bool always) {
  if (book.pending.empty() || (!always && book.pending.size() < kFlushAt)) return;
  streamWrite(book.out, book.pending.data(), book.pending.size());
  book.pending.clear();
}

void appendNumber(std::string& out, long long number) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// A text's place in the table of strings; the empty text is always 0.
uint32_t stringId(HtmlBook& book, const std::string& text) {
  if (text.empty()) return 0;
  auto found = book.stringIds.find(text);
  if (found != book.stringIds.end()) return found->second;
  found = book.stringIds.emplace(text, static_cast<uint32_t>(book.strings.size())).first;
  book.strings.push_back(&found->first);
  return found->second;
}

void appendStringId(HtmlBook& book, const std::string& text) {
  appendNumber(book.pending, stringId(book, text));
}

// A person's slot: [kind, name, rin, "ahnentafel", continuation, ...],
// kind 0 with the events' dates and places behind (the empty ones at the
// end left out), kind 1 (a repeat) with the chart and the number where the
// person stands in full.  The continuation is the chart number, or null
// where the person's line does not go on in a chart of the book.
void appendPerson(HtmlBook& book, const ChartPerson& person) {
  std::string& out = book.pending;
  out += person.isRepeat ? "[1," : "[0,";
  appendStringId(book, person.name);
  out += ',';
  appendNumber(out, person.rin);
  out += ',';
  appendJsonString(out, person.ahnentafel);
  out += ',';
  if (person.continued && person.continuationCharted) {
    appendNumber(out, person.continuationChart);
  } else {
    out += "null";
  }
  if (person.isRepeat) {
    out += ',';
    appendNumber(out, person.repeatChart);
    out += ',';
    appendNumber(out, person.repeatPosition);
  } else {
    const std::string* texts[6] = {&person.birth.date,    &person.birth.place,
                                   &person.marriage.date, &person.marriage.place,
                                   &person.death.date,    &person.death.place};
    int used = 6;
    while (used > 0 && texts[used - 1]->empty()) --used;
    for (int k = 0; k < used; ++k) {
      out += ',';
      appendStringId(book, *texts[k]);
    }
  }
  out += ']';
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void appendHtmlText(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

void beginHtmlBook(HtmlBook& book, Stream* out, const std::string& title,
                   const std::string& gedcomName) {
  book.out = out;
  book.strings.push_back(&kNoText);
  std::string& page = book.pending;
  // Nothing the page holds may ask for anything outside it: the policy
  // refuses every request, the icon included, and lets the page's own
  // style sheet and script run.
  page +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<link rel=\"icon\" href=\"data:,\">\n<title>";
  appendHtmlText(page, title);
  page += "</title>\n<style>\n";
  page += kHtmlBookStyle;
  page +=
      "</style>\n</head>\n<body>\n"
      "<a class=\"skip\" href=\"#view\">Skip to the chart</a>\n"
      "<header id=\"bar\">\n<h1 id=\"book-title\">";
  appendHtmlText(page, title);
  page +=
      "</h1>\n<nav id=\"book-nav\" aria-label=\"Book\">"
      "<a id=\"prev-chart\">Previous chart</a> <a id=\"next-chart\">Next chart</a> "
      "<a id=\"index-link\" href=\"#index\">Index of names</a></nav>\n"
      "<div id=\"search-box\" role=\"search\">"
      "<label for=\"search\">Search names <kbd>/</kbd></label> "
      "<input id=\"search\" type=\"search\" autocomplete=\"off\" spellcheck=\"false\" "
      "aria-controls=\"search-results\" aria-describedby=\"search-status\">"
      "<p id=\"search-status\" class=\"status\" aria-live=\"polite\"></p>"
      "<ul id=\"search-results\"></ul></div>\n"
      "</header>\n"
      "<main id=\"view\" tabindex=\"-1\"><noscript><p>The charts of this page are drawn by its "
      "script: allow scripts for this file to see them.</p></noscript></main>\n"
      "<script type=\"application/json\" id=\"book-data\">{\"gedcom\":";
  appendJsonString(page, gedcomName);
  page += ",\"charts\":[\n";
  flushPending(book, false);
}

// A chart: [number, generation, first chart, first position, spouse, slots],
// the spouse 0 or [name, rin], each of the 15 slots 0 (nobody) or a person.
void addHtmlChart(HtmlBook& book, const ChartModel& chart) {
  assert(!book.anyEntry);
  std::string& out = book.pending;
  if (book.anyChart) out += ",\n";
  book.anyChart = true;
  book.today = chart.today;
  book.showRin = chart.showRin;
  book.showLegend = chart.showLegend;
  out += '[';
  appendNumber(out, chart.chartNumber);
  out += ',';
  appendNumber(out, chart.generation);
  out += ',';
  appendNumber(out, chart.firstChart);
  out += ',';
  appendNumber(out, chart.firstPosition);
  out += ',';
  if (chart.spouse.present) {
    out += '[';
    appendStringId(book, chart.spouse.name);
    out += ',';
    appendNumber(out, chart.spouse.rin);
    out += ']';
  } else {
    out += '0';
  }
  out += ",[";
  for (int i = 0; i < kChartSlots; ++i) {
    if (i) out += ',';
    if (chart.slots[i].present) {
      appendPerson(book, chart.slots[i]);
    } else {
      out += '0';
    }
  }
  out += "]]";
  flushPending(book, false);
}

// An entry: [name, rin, chart, born, died, "cross-reference"].
void addHtmlIndexEntry(HtmlBook& book, const NameIndexEntry& entry, const std::string& xref) {
  std::string& out = book.pending;
  out += book.anyEntry ? ",\n[" : "],\n\"index\":[\n[";
  book.anyEntry = true;
  appendStringId(book, entry.name);
  out += ',';
  appendNumber(out, entry.rin);
  out += ',';
  appendNumber(out, entry.chart);
  out += ',';
  appendStringId(book, entry.born);
  out += ',';
  appendStringId(book, entry.died);
  out += ',';
  appendJsonString(out, xref);
  out += ']';
  flushPending(book, false);
}

void finishHtmlBook(HtmlBook& book) {
  std::string& out = book.pending;
  out += book.anyEntry ? "]" : "],\n\"index\":[]";
  out += ",\n\"today\":";
  appendJsonString(out, book.today);
  out += book.showRin ? ",\"showRin\":true" : ",\"showRin\":false";
  out += ",\"legend\":[";
  for (int k = 0; book.showLegend && k < kLegendLines; ++k) {
    if (k) out += ',';
    appendJsonString(out, kLegendText[k]);
  }
  out += "],\n\"strings\":[";
  for (size_t k = 0; k < book.strings.size(); ++k) {
    if (k) out += k % 64 ? "," : ",\n";
    appendJsonString(out, *book.strings[k]);
    flushPending(book, false);
  }
  out += "]}</script>\n<script>\n";
  out += kHtmlBookScript;
  out += "</script>\n</body>\n</html>\n";
  flushPending(book, true);
}
