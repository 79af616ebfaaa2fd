// The chart page of the book.
//
// A chart page has a head band (title, GEDCOM name, chart number,
// generations, date) above the body, where the 15 boxes stand in four
// columns: the boxes of a generation share the body's height evenly, so
// every person's box is centred between his or her parents' boxes and the
// connectors are plain elbows in the gap between two columns.  Column 1
// has room above box 1 for the note on number 1 and below it for the
// legend.
//
// Texts are never cut.  The boxes of a column set each kind of text (the
// name, the event lines, the Ahnentafel line) at one size: a text wider
// than its box wraps; when a box of the column then needs more height than
// it may grow to, the whole column is set a step smaller, down to a
// legible minimum, and there its texts wrap onto as many lines as they
// need.  Only a box whose text overflows even then is drawn scaled to its
// height.
#include "render/pdfchart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double kColumnGap = 16;  // between two generation columns
// Right of the fourth generation: the tabs that lead on to the
// continuation charts.
constexpr double kTabStrip = 36;
// Shares of the width left for the four columns: the fourth generation has
// the least height per box and gets the most width.
constexpr double kColumnShare[kChartGenerations] = {0.225, 0.235, 0.245, 0.295};
// Heights of the boxes of generations 1 to 3 at most; the fourth
// generation's boxes take their share of the body less kBoxGap.
constexpr double kBoxHeightLimit[kChartGenerations - 1] = {112, 96, 84};
constexpr double kBoxGap = 5;
// Box 1 leaves room above it for the note and below it for the spouse.
constexpr double kFirstBoxTallest = 180;

// The sizes of the texts of a column's boxes: its name, its event lines
// (and the links that stand in their place), its Ahnentafel line.
struct TextSizes {
  double name, event, ahnentafel;
};
// A column's sizes at most, and its boxes' tag numbers and padding.
struct BoxType {
  TextSizes largest;
  double number, padding;
};
constexpr BoxType kBoxType[kChartGenerations] = {
    {{11.0, 8.6, 7.4}, 7.4, 6},
    {{10.4, 8.4, 7.2}, 7.2, 5},
    {{9.8, 8.0, 7.0}, 7.0, 4.5},
    {{8.8, 7.2, 6.4}, 6.4, 3.5},
};
// The legible minimum, in points as printed (the pages are of the paper's
// size, Letter or A4): a column is set smaller kShrinkStep at a time, each
// kind of text never below its minimum.
constexpr TextSizes kSmallest{7.0, 6.5, 6.0};
constexpr double kShrinkStep = 0.5;

TextSizes shrunk(const TextSizes& largest, int steps) {
  const double by = steps * kShrinkStep;
  return {std::max(kSmallest.name, largest.name - by),
          std::max(kSmallest.event, largest.event - by),
          std::max(kSmallest.ahnentafel, largest.ahnentafel - by)};
}

bool atSmallest(const TextSizes& sizes) {
  return sizes.name <= kSmallest.name && sizes.event <= kSmallest.event &&
         sizes.ahnentafel <= kSmallest.ahnentafel;
}

constexpr double kTitleSize = 15;
constexpr double kHeadSize = 8.6;
constexpr double kNoteSize = 8.4;
constexpr double kLegendSize = 7.4;
constexpr double kSpouseLabelSize = 5.8;
constexpr double kSpouseNameSize = 9.2;
constexpr double kTabWordSize = 5.4;
constexpr double kTabNumberSize = 8.4;

struct ChartGeometry {
  PdfRect boxes[kChartSlots];
  // The height a box may grow to, about its middle, when its text needs it.
  double tallest[kChartSlots];
  double columnX[kChartGenerations];
  double columnWidth[kChartGenerations];
  double bodyTop, bodyBottom;
};

ChartGeometry chartGeometry(const BookPages& book) {
  ChartGeometry g{};
  g.bodyTop = kMargin + kHeadHeight;
  g.bodyBottom = book.canvas.height - kMargin;
  const double bodyHeight = g.bodyBottom - g.bodyTop;
  const double columnsWidth =
      book.canvas.width - 2 * kMargin - kTabStrip - (kChartGenerations - 1) * kColumnGap;
  double x = kMargin;
  for (int c = 0; c < kChartGenerations; ++c) {
    g.columnX[c] = x;
    g.columnWidth[c] = columnsWidth * kColumnShare[c];
    x += g.columnWidth[c] + kColumnGap;
  }
  for (int i = 0; i < kChartSlots; ++i) {
    const int generation = slotGeneration(i);
    const int first = (1 << generation) - 1;  // index of the generation's first slot
    const double share = bodyHeight / (1 << generation);
    double h = share - kBoxGap;
    if (generation < kChartGenerations - 1) h = std::min(h, kBoxHeightLimit[generation]);
    const double middle = g.bodyTop + share * (i - first + 0.5);
    g.boxes[i] = PdfRect{g.columnX[generation], middle - h / 2, g.columnWidth[generation], h};
    g.tallest[i] = generation == 0 ? std::min(share / 2, kFirstBoxTallest) : share - kBoxGap;
  }
  return g;
}

// Elbow lines from every box to its parents' boxes.
void drawConnectors(BookPages& book, const ChartGeometry& g) {
  cairo_t* cr = book.canvas.cr;
  for (int i = 0; 2 * i + 2 < kChartSlots; ++i) {
    const PdfRect& child = g.boxes[i];
    const PdfRect& father = g.boxes[2 * i + 1];
    const PdfRect& mother = g.boxes[2 * i + 2];
    const double elbow = child.right() + kColumnGap / 2;
    cairo_move_to(cr, child.right(), child.middle());
    cairo_line_to(cr, elbow, child.middle());
    cairo_move_to(cr, father.x, father.middle());
    cairo_line_to(cr, elbow, father.middle());
    cairo_line_to(cr, elbow, mother.middle());
    cairo_line_to(cr, mother.x, mother.middle());
  }
  strokePath(book.canvas, kRule, 0.9);
}

std::string eventText(const ChartEvent& event) {
  if (event.date.empty()) return event.place;
  if (event.place.empty()) return event.date;
  return event.date + ", " + event.place;
}

// Where a box's continuation goes: a tab right of the box in the fourth
// generation, a line at the foot of the box elsewhere.
bool continuationHasTab(int slotIndex) {
  return slotGeneration(slotIndex) == kChartGenerations - 1;
}

// A continuation is shown only where its chart is made: a number the walk
// gave past the generation limit names no chart of the book.
bool showsContinuation(const ChartPerson& person) {
  return person.continued && person.continuationCharted;
}

// One line of a box below the name: a label and its value, or a link.
struct BoxLine {
  const char* labelText = nullptr;
  const PdfShapedText* label = nullptr;
  const PdfShapedText* value = nullptr;
  std::string dest;     // the value is a link to this destination
  bool muted = false;   // set in the muted colour (a link that leads nowhere)
  bool atFoot = false;  // stands at the foot of the box, right aligned
  double height = 0;
};

// What a box shows, set at its column's sizes.
struct BoxText {
  const PdfShapedText* number = nullptr;
  const PdfShapedText* name = nullptr;
  std::vector<BoxLine> lines;
  double labelWidth = 0;
  double headHeight = 0;  // of the number and the name
  double height = 0;      // of the whole text, padding excluded
};

constexpr double kLineGap = 0.8;

// Sets the text of a present person's box at sizes, every text wrapped to
// the box's inner width.
BoxText setBox(BookPages& book, const ChartModel& chart, int slotIndex, const PdfRect& box,
               const TextSizes& sizes) {
  const ChartPerson& person = chart.slots[slotIndex];
  const BoxType& type = kBoxType[slotGeneration(slotIndex)];
  const double inner = box.width - 2 * type.padding;
  BoxText t;
  t.number = shapeText(book.canvas, std::to_string(slotIndex + 1), kBoldFace, type.number);
  const double numberWidth = t.number->width + 6;
  t.name = shapeText(book.canvas, shownName(person.name, person.rin, chart.showRin), kNameFace,
                     sizes.name, inner - numberWidth - 4);
  t.headHeight = std::max(t.name->height, t.number->height + 2);
  t.height = t.headHeight + 2;

  if (person.isRepeat) {
    BoxLine line;
    char text[64];
    snprintf(text, sizeof text, "see chart %d, no. %d", person.repeatChart, person.repeatPosition);
    if (book.chartsDrawn->count(person.repeatChart)) line.dest = pdfChartDest(person.repeatChart);
    line.muted = line.dest.empty();
    line.value = shapeText(book.canvas, text, kLinkFace, sizes.event, inner, !line.dest.empty());
    line.height = line.value->height;
    t.lines.push_back(line);
  } else {
    struct Field {
      const char* label;
      const ChartEvent* event;
    };
    const Field fields[3] = {
        {"b.", &person.birth}, {"m.", &person.marriage}, {"d.", &person.death}};
    const size_t first = t.lines.size();
    for (const Field& f : fields) {
      if (f.event == &person.marriage && !slotHasMarriage(slotIndex)) continue;
      BoxLine line;
      line.labelText = f.label;
      line.label = shapeText(book.canvas, f.label, kLabelFace, sizes.event);
      t.labelWidth = std::max(t.labelWidth, line.label->width + 3);
      t.lines.push_back(line);
    }
    size_t k = first;
    for (const Field& f : fields) {
      if (f.event == &person.marriage && !slotHasMarriage(slotIndex)) continue;
      BoxLine& line = t.lines[k++];
      line.value = shapeText(book.canvas, eventText(*f.event), kValueFace, sizes.event,
                             inner - t.labelWidth);
      line.height = line.value->height;
    }
  }
  if (!person.ahnentafel.empty()) {
    BoxLine line;
    line.muted = true;
    line.value = shapeText(book.canvas, "Ahnentafel " + person.ahnentafel, kValueFace,
                           sizes.ahnentafel, inner);
    line.height = line.value->height;
    t.lines.push_back(line);
  }
  if (showsContinuation(person) && !continuationHasTab(slotIndex)) {
    BoxLine line;
    line.atFoot = true;
    line.dest = pdfChartDest(person.continuationChart);
    line.value =
        shapeText(book.canvas, "continued on chart " + std::to_string(person.continuationChart),
                  kLinkFace, sizes.event, inner, true);
    line.height = line.value->height;
    t.lines.push_back(line);
  }
  for (const BoxLine& line : t.lines) t.height += line.height + kLineGap;
  return t;
}

// The texts of a chart's boxes, each column's at one set of sizes: the
// largest at which every box of the column holds its text within the
// height it may grow to, or the smallest.  A function of the chart alone,
// whichever thread draws it.
struct ChartTexts {
  TextSizes sizes[kChartGenerations];
  BoxText boxes[kChartSlots];
};

ChartTexts setChartTexts(BookPages& book, const ChartModel& chart, const ChartGeometry& g) {
  ChartTexts texts;
  for (int c = 0; c < kChartGenerations; ++c) {
    const int first = (1 << c) - 1;
    const int end = (2 << c) - 1;
    const BoxType& type = kBoxType[c];
    auto setAndFits = [&](int i, const TextSizes& sizes) {
      texts.boxes[i] = setBox(book, chart, i, g.boxes[i], sizes);
      return texts.boxes[i].height + 2 * type.padding <= g.tallest[i];
    };
    // A size the column does not take is left at its first box that does
    // not fit, and the box that did not fit at the size before is tried
    // first: the sizes taken, and the texts set at them, are the same.
    int failed = -1;
    for (int steps = 0;; ++steps) {
      const TextSizes sizes = shrunk(type.largest, steps);
      const bool smallest = atSmallest(sizes);
      if (failed >= 0 && !smallest && !setAndFits(failed, sizes)) continue;
      bool fits = true;
      for (int i = first; i < end && (fits || smallest); ++i) {
        if (!chart.slots[i].present || (i == failed && !smallest)) continue;
        if (!setAndFits(i, sizes)) {
          fits = false;
          failed = i;
        }
      }
      texts.sizes[c] = sizes;
      if (fits || smallest) break;
    }
  }
  return texts;
}

// Sets the boxes' heights for their texts.  A box grows about its middle;
// one that needs more than its share of the column (its texts at the
// smallest sizes) pushes its neighbours aside, never past the body, and
// the connectors follow.  Box 1 keeps its limit (the note above it, the
// spouse below).  Only a column whose boxes need more than the body's
// height keeps its boxes to their shares, a text too tall drawn scaled.
void placeBoxes(const ChartModel& chart, const ChartTexts& texts, ChartGeometry& g) {
  for (int c = 0; c < kChartGenerations; ++c) {
    const int first = (1 << c) - 1;
    const int end = (2 << c) - 1;
    const ChartGeometry shares = g;
    for (bool withinShares : {false, true}) {
      double needed = 0;
      for (int i = first; i < end; ++i) {
        PdfRect& box = g.boxes[i];
        box = shares.boxes[i];
        if (chart.slots[i].present) {
          double h = texts.boxes[i].height + 2 * kBoxType[c].padding;
          if (withinShares || i == 0) h = std::min(h, g.tallest[i]);
          if (h > box.height) {
            box.y -= (h - box.height) / 2;
            box.height = h;
          }
        }
        needed += box.height + kBoxGap;
      }
      if (!withinShares && needed - kBoxGap > g.bodyBottom - g.bodyTop) continue;
      double below = g.bodyTop - kBoxGap;  // the bottom of the box above
      for (int i = first; i < end; ++i) {
        g.boxes[i].y = std::max(g.boxes[i].y, below + kBoxGap);
        below = g.boxes[i].bottom();
      }
      double above = g.bodyBottom + kBoxGap;  // the top of the box below
      for (int i = end - 1; i >= first; --i) {
        g.boxes[i].y = std::min(g.boxes[i].y, above - kBoxGap - g.boxes[i].height);
        above = g.boxes[i].y;
      }
      break;
    }
  }
}

constexpr double kCorner = 3;

// The frame of a box with a tinted band of height band at its top.  The
// box is white as the page: nothing stands under it.
void drawFrame(BookPages& book, const PdfRect& box, double band, const PdfColour& border,
               double lineWidth) {
  cairo_t* cr = book.canvas.cr;
  if (band > kCorner && band < box.height - kCorner) {
    // The band's top follows the frame's rounded corners.
    const double x = box.x, y = box.y, w = box.width, r = kCorner;
    cairo_move_to(cr, x, y + band);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_line_to(cr, x + w, y + band);
    cairo_close_path(cr);
    fillPath(book.canvas, PdfLayer::Ground, kHeadFill);
  }
  roundedRect(cr, box, kCorner);
  strokePath(book.canvas, border, lineWidth);
}

void drawEmptyBox(BookPages& book, int slotIndex, const PdfRect& box) {
  const BoxType& type = kBoxType[slotGeneration(slotIndex)];
  roundedRect(book.canvas.cr, box, kCorner);
  strokePath(book.canvas, kFaint, 0.7, true);
  const PdfShapedText* number =
      shapeText(book.canvas, std::to_string(slotIndex + 1), kBoldFace, type.number);
  showText(book.canvas, number, box.x + type.padding + 3, box.y + type.padding + 1, kFaint);
}

// Right of a fourth-generation box: "continued / on chart / 17", a link to
// that chart.
void drawContinuationTab(BookPages& book, const ChartPerson& person, const PdfRect& box) {
  cairo_t* cr = book.canvas.cr;
  const double width = kTabStrip - 6;
  const PdfShapedText* words[2] = {shapeText(book.canvas, "continued", kValueFace, kTabWordSize),
                                   shapeText(book.canvas, "on chart", kValueFace, kTabWordSize)};
  const PdfShapedText* number = fitText(book.canvas, std::to_string(person.continuationChart),
                                        kTabFace, kTabNumberSize, 5, width - 2)
                                    .text;
  const double textHeight = words[0]->height + words[1]->height + number->height;
  PdfRect tab{box.right() + 4, box.middle() - textHeight / 2 - 2.5, width, textHeight + 5};

  // A short line from the box, then the tab.
  cairo_move_to(cr, box.right(), box.middle());
  cairo_line_to(cr, tab.x, box.middle());
  strokePath(book.canvas, kRule, 0.9);
  roundedRect(cr, tab, 2.5);
  fillPath(book.canvas, PdfLayer::Ground, kHeadFill, true);
  strokePath(book.canvas, kLink, 0.7);

  linkArea(book.canvas, tab, pdfChartDest(person.continuationChart));
  double y = tab.y + 2.5;
  for (const PdfShapedText* text : {words[0], words[1], number}) {
    showText(book.canvas, text, tab.x + (tab.width - text->width) / 2, y, kLink);
    y += text->height;
  }
}

// Draws the box of a slot with its text t.
void drawBox(BookPages& book, const ChartModel& chart, int slotIndex, const BoxText& t,
             const PdfRect& box) {
  const ChartPerson& person = chart.slots[slotIndex];
  if (!person.present) {
    drawEmptyBox(book, slotIndex, box);
    return;
  }
  cairo_t* cr = book.canvas.cr;
  const BoxType& type = kBoxType[slotGeneration(slotIndex)];
  const double room = box.height - 2 * type.padding;
  // Last resort: the whole text drawn smaller to fit the box's height.
  const double scale = t.height > room ? room / t.height : 1;

  drawFrame(book, box, type.padding + t.headHeight * scale + 1.5, person.isRepeat ? kRule : kMuted,
            slotIndex == 0 ? 1.2 : 0.8);
  cairo_save(cr);
  const double x = box.x + type.padding;
  double y = box.y + type.padding;
  if (scale < 1) {
    // Its frame goes under its text: drawn now too, with what came before.
    drawPageShapes(book.canvas);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -x, -y);
    book.canvas.drawNow = true;
  }
  const double inner = box.width - 2 * type.padding;

  // The number in a tag, the name beside it, their first lines' baselines
  // aligned.
  const double numberWidth = t.number->width + 6;
  const double numberHeight = t.number->height + 2;
  const double nameShift = std::max(0.0, t.number->baseline + 1 - t.name->baseline);
  const double numberShift = std::max(0.0, t.name->baseline - t.number->baseline - 1);
  roundedRect(cr, PdfRect{x, y + numberShift, numberWidth, numberHeight}, 2);
  fillPath(book.canvas, PdfLayer::Mark, person.isRepeat ? kRule : kTag);
  showText(book.canvas, t.number, x + 3, y + numberShift + 1, kBoxFill);
  showText(book.canvas, t.name, x + numberWidth + 4, y + nameShift, kInk);
  y += t.headHeight + 2;

  for (const BoxLine& line : t.lines) {
    double valueX = x + (line.label ? t.labelWidth : 0);
    if (line.atFoot) {
      valueX = x + inner - line.value->width;
      y = std::max(y, box.y + type.padding + std::max(room, t.height) - line.height);
    }
    if (line.label) {
      showText(book.canvas, line.label, x, y + line.value->baseline - line.label->baseline, kMuted);
    }
    if (!line.dest.empty()) {
      showLink(book.canvas, line.value, valueX, y, line.dest);
    } else {
      showText(book.canvas, line.value, valueX, y, line.muted ? kMuted : kInk);
    }
    y += line.height + kLineGap;
  }
  book.canvas.drawNow = false;
  cairo_restore(cr);
  if (showsContinuation(person) && continuationHasTab(slotIndex)) {
    drawContinuationTab(book, person, box);
  }
}

// Below box 1: number 1's spouse, in a box of its own.
void drawSpouse(BookPages& book, const ChartModel& chart, const ChartGeometry& g) {
  const PdfRect& first = g.boxes[0];
  const BoxType& type = kBoxType[0];
  const double inner = first.width - 2 * type.padding;
  const PdfShapedText* label =
      shapeText(book.canvas, "SPOUSE OF NO. 1", kBoldFace, kSpouseLabelSize);
  const PdfShapedText* name =
      shapeText(book.canvas, shownName(chart.spouse.name, chart.spouse.rin, chart.showRin),
                kNameFace, kSpouseNameSize, inner);
  const double nameHeight = name->height;
  const double labelHeight = label->height;
  PdfRect box{first.x, first.bottom() + 10, first.width,
              2 * type.padding + labelHeight + 1 + nameHeight};
  // Joined to box 1 by a double line, the mark of a marriage.
  cairo_t* cr = book.canvas.cr;
  for (double dx : {-1.5, 1.5}) {
    cairo_move_to(cr, first.x + first.width / 2 + dx, first.bottom());
    cairo_line_to(cr, first.x + first.width / 2 + dx, box.y);
  }
  strokePath(book.canvas, kRule, 0.8);
  drawFrame(book, box, 0, kMuted, 0.8);
  showText(book.canvas, label, box.x + type.padding, box.y + type.padding, kMuted);
  showText(book.canvas, name, box.x + type.padding, box.y + type.padding + labelHeight + 1, kInk);
}

// Above box 1: where number 1 stood before, a link back to that chart.
void drawNumberOneNote(BookPages& book, const ChartModel& chart, const ChartGeometry& g) {
  char text[128];
  snprintf(text, sizeof text, "Number 1 on this chart is the same as no. %d on chart no. %d",
           chart.firstPosition, chart.firstChart);
  const bool linked = book.chartsDrawn->count(chart.firstChart) != 0;
  const PdfShapedText* note =
      shapeText(book.canvas, text, kLinkFace, kNoteSize, g.columnWidth[0], linked);
  const double y = g.boxes[0].y - 8 - note->height;
  if (linked) {
    showLink(book.canvas, note, g.columnX[0], y, pdfChartDest(chart.firstChart));
  } else {
    showText(book.canvas, note, g.columnX[0], y, kMuted);
  }
}

// At the foot of column 1: the ordinance codes.
void drawLegend(BookPages& book, const ChartGeometry& g) {
  std::vector<const PdfShapedText*> lines;
  double height = 0;
  for (int k = 0; k < kLegendLines; ++k) {
    const PdfShapedText* line =
        shapeText(book.canvas, kLegendText[k], k == 0 ? kBoldFace : kPlainFace, kLegendSize,
                  g.columnWidth[0] - 12);
    height += line->height;
    lines.push_back(line);
  }
  PdfRect frame{g.columnX[0], g.bodyBottom - height - 12, g.columnWidth[0], height + 12};
  roundedRect(book.canvas.cr, frame, 3);
  fillPath(book.canvas, PdfLayer::Ground, kHeadFill);
  double y = frame.y + 6;
  for (const PdfShapedText* line : lines) {
    showText(book.canvas, line, frame.x + 6, y, kInk);
    y += line->height;
  }
}

std::string generationsText(int generation) {
  return "Generations " + std::to_string(generation) + "\u2013" +
         std::to_string(generation + kChartGenerations - 1);
}

}  // namespace

std::string pdfChartDest(int chart) { return "chart" + std::to_string(chart); }

void drawPageHead(BookPages& book, const std::string& title, const std::string& leftLine,
                  const std::string& rightTitle, const std::string& rightLine) {
  const double half = (book.canvas.width - 2 * kMargin) / 2 - 10;
  const double top = kMargin - 6;
  const PdfShapedText* t = shapeText(book.canvas, title, kTitleFace, kTitleSize);
  showText(book.canvas, t, kMargin, top, kInk);
  const PdfShapedText* l = fitText(book.canvas, leftLine, kPlainFace, kHeadSize, 6.5, half).text;
  showText(book.canvas, l, kMargin, top + t->height + 1, kMuted);

  const double right = book.canvas.width - kMargin;
  const PdfShapedText* rt = fitText(book.canvas, rightTitle, kTitleFace, kTitleSize, 10, half).text;
  showText(book.canvas, rt, right - rt->width, top, kInk);
  const PdfShapedText* rl = fitText(book.canvas, rightLine, kPlainFace, kHeadSize, 6.5, half).text;
  showText(book.canvas, rl, right - rl->width, top + rt->height + 1, kMuted);

  horizontalRule(book.canvas, kMargin, right, kMargin + kHeadHeight - 12, 0.8, kRule);
}

void drawChartPage(BookPages& r, const ChartModel& chart, bool firstPage,
                   const std::unordered_set<int>& chartsDrawn) {
  r.chartsDrawn = &chartsDrawn;
  if (firstPage) markDestination(r.canvas, pdfChartDest(chart.chartNumber));
  drawPageHead(r, "Pedigree Chart", chart.gedcomName, "Chart " + std::to_string(chart.chartNumber),
               generationsText(chart.generation) + "  \u00b7  " + chart.today);
  ChartGeometry g = chartGeometry(r);
  const ChartTexts texts = setChartTexts(r, chart, g);
  placeBoxes(chart, texts, g);
  drawConnectors(r, g);
  for (int i = 0; i < kChartSlots; ++i) drawBox(r, chart, i, texts.boxes[i], g.boxes[i]);
  if (chart.spouse.present) drawSpouse(r, chart, g);
  if (chart.firstPosition != 0) drawNumberOneNote(r, chart, g);
  if (chart.showLegend) drawLegend(r, g);
  pdfEndPage(r.canvas);
}
