// The web chart book (--html): one HTML page that holds the same charts
// and name index as the PDF book, with its style sheet, its script and its
// data inside, and asks for nothing from anywhere else.  doc/html-book.md
// describes what the page holds.
//
// The page is written as it goes: the head with the style sheet, then the
// book's data (one JSON text in a <script type="application/json">
// element) chart by chart and entry by entry, then the script that draws
// the chart on screen from it.  The texts of the charts and the index
// stand once in a table of strings at the end of the data, referred to by
// their place in it.  Every text from the GEDCOM file is in the JSON only,
// escaped so that nothing in it can end the element it stands in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chart/model.h"
#include "platform/stream.h"

struct HtmlBook {
  Stream* out = nullptr;  // the caller's; the book writes, never closes it
  std::string pending;    // written to out a chart or a batch of entries at a time
  // The table of strings: each text's place, and the texts in that order
  // (the map's own keys, which stay where they are).
  std::unordered_map<std::string, uint32_t> stringIds;
  std::vector<const std::string*> strings;  // the empty text first
  bool anyChart = false;
  bool anyEntry = false;
  // From the charts, the same on every chart of a run.
  std::string today;
  bool showRin = true;
  bool showLegend = false;
};

// Begins the page on out: title is the page's title ("Pedigree charts of
// NAME.ged"), gedcomName the GEDCOM file's name as given.
void beginHtmlBook(HtmlBook& book, Stream* out, const std::string& title,
                   const std::string& gedcomName);
// Adds a chart, its texts in UTF-8 as the PDF book gets them.
void addHtmlChart(HtmlBook& book, const ChartModel& chart);
// Adds the next line of the name index (texts in UTF-8) with the person's
// cross-reference.  Every chart comes before the first entry.
void addHtmlIndexEntry(HtmlBook& book, const NameIndexEntry& entry, const std::string& xref);
// Ends the data and the page.
void finishHtmlBook(HtmlBook& book);

// Text as a JSON string, quotes included, that may stand inside a <script>
// element: besides what JSON escapes, "<", ">" and "&" are written as
// \u escapes, and so are U+2028 and U+2029.
void appendJsonString(std::string& out, std::string_view text);
// Text as the content of an HTML element or a quoted attribute value.
void appendHtmlText(std::string& out, std::string_view text);
