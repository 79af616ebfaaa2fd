// The PDF chart book, drawn with cairo, its text set with Pango.
//
// All measures are PDF points (1/72 inch) from the top left of a landscape
// page.  A chart page has a head band (title, GEDCOM name, chart number,
// generations, date) above the body, where the 15 boxes stand in four
// columns: the boxes of a generation share the body's height evenly, so
// every person's box is centred between his or her parents' boxes and the
// connectors are plain elbows in the gap between two columns.  Column 1
// has room above box 1 for the note on number 1 and below it for the
// legend.
//
// Texts are never cut.  A text is set at its box's size; one that does not
// fit its width is set smaller, down to a legible minimum, and past that
// wrapped.  A box whose lines then need more height than it has is set
// again a step smaller, and as a last resort drawn scaled to its height.
#include "render/pdfbook.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/checkedwrite.h"
#include "platform/endrun.h"
#include "platform/stream.h"
#include "render/pdfxref.h"

namespace {

// --- Page geometry -------------------------------------------------------

constexpr double kMargin = 24;
constexpr double kHeadHeight = 44;  // from the top margin to the body
constexpr double kColumnGap = 16;   // between two generation columns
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

struct Rect {
  double x, y, width, height;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  double middle() const { return y + height / 2; }
};

// --- Type ----------------------------------------------------------------

struct Face {
  const char* family;
  PangoWeight weight;
  PangoStyle style;
  PangoStretch stretch;
};
const Face kTitleFace{"DejaVu Serif", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL};
const Face kPlainFace{"DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL};
const Face kBoldFace{"DejaVu Sans", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL, PANGO_STRETCH_NORMAL};
const Face kNameFace{"DejaVu Sans", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL,
                     PANGO_STRETCH_CONDENSED};
const Face kValueFace{"DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL,
                      PANGO_STRETCH_CONDENSED};
const Face kLabelFace{"DejaVu Serif", PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC,
                      PANGO_STRETCH_CONDENSED};
const Face kLinkFace{"DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_OBLIQUE,
                     PANGO_STRETCH_CONDENSED};
const Face kTabFace{"DejaVu Sans", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL,
                    PANGO_STRETCH_CONDENSED};

// Sizes of a box's texts by generation.  A text that does not fit is set
// smaller, down to its size less kFitRange; a box set again smaller goes
// down kShrinkStep at a time, never below the floors.
struct BoxType {
  double name, value, number, padding;
};
constexpr BoxType kBoxType[kChartGenerations] = {
    {11.0, 8.6, 7.4, 6},
    {10.4, 8.4, 7.2, 5},
    {9.8, 8.0, 7.0, 4.5},
    {8.8, 7.2, 6.4, 3.5},
};
constexpr double kFitRange = 1.4;
constexpr double kNameFloor = 6.8;
constexpr double kValueFloor = 6.0;
constexpr double kShrinkStep = 0.5;
constexpr int kShrinkSteps = 3;

constexpr double kTitleSize = 15;
constexpr double kHeadSize = 8.6;
constexpr double kNoteSize = 8.4;
constexpr double kLegendSize = 7.4;
constexpr double kSpouseLabelSize = 5.8;
constexpr double kTabWordSize = 5.4;
constexpr double kTabNumberSize = 8.4;

constexpr double kIndexSize = 8.5;
constexpr double kMinIndexSize = 6.5;
constexpr double kIndexHeadingSize = 7;
constexpr double kIndexRowPadding = 3.2;

// --- Colours -------------------------------------------------------------

struct Colour {
  double r, g, b;
};
constexpr Colour kInk{0.10, 0.10, 0.12};
constexpr Colour kMuted{0.40, 0.40, 0.44};
constexpr Colour kRule{0.62, 0.62, 0.66};
constexpr Colour kFaint{0.78, 0.78, 0.80};
constexpr Colour kBoxFill{1, 1, 1};
constexpr Colour kHeadFill{0.96, 0.95, 0.92};
constexpr Colour kTag{0.24, 0.32, 0.42};
constexpr Colour kLink{0.06, 0.30, 0.62};
constexpr Colour kShade{0.95, 0.95, 0.96};

// Layouts are kept and reused: making one per text costs more than
// setting its text again.
constexpr size_t kLayoutPool = 24;

}  // namespace

struct PdfBook {
  std::string path;
  Stream* out = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // A font map of the book's own, so that closing the book frees its
  // fonts and their fontconfig patterns.
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  PangoFontDescription* font = nullptr;
  PangoAttrList* underline = nullptr;
  std::vector<PangoLayout*> layouts;
  size_t layoutsUsed = 0;
  // Layouts of the texts every page repeats (slot numbers, labels, the
  // legend), set once by text, face, size and width.
  std::unordered_map<std::string, PangoLayout*> fixedLayouts;
  double width = 0;
  double height = 0;
  std::string gedcomName;
  std::unordered_set<int> chartsDrawn;
  // The name index: its page count and where its next line goes (0: no
  // index page begun yet, or the page is full).
  int indexPages = 0;
  double indexY = 0;
  int indexRows = 0;
};

namespace {

// --- Drawing helpers -----------------------------------------------------

void setColour(cairo_t* cr, const Colour& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Text for Pango and cairo: invalid UTF-8 becomes U+FFFD rather than an
// error of the whole document.
std::string validUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

PangoLayout* nextLayout(PdfBook& book) {
  if (book.layoutsUsed == book.layouts.size()) {
    book.layouts.push_back(pango_layout_new(book.context));
  }
  return book.layouts[book.layoutsUsed++];
}

// Sets text in layout at size: on one line when wrapWidth < 0, else
// wrapped to wrapWidth.
void setText(PdfBook& book, PangoLayout* layout, const std::string& text, const Face& face,
             double size, double wrapWidth, bool underline = false) {
  pango_font_description_set_family_static(book.font, face.family);
  pango_font_description_set_weight(book.font, face.weight);
  pango_font_description_set_style(book.font, face.style);
  pango_font_description_set_stretch(book.font, face.stretch);
  pango_font_description_set_absolute_size(book.font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, book.font);
  pango_layout_set_attributes(layout, underline ? book.underline : nullptr);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout, wrapWidth < 0 ? -1 : static_cast<int>(wrapWidth * PANGO_SCALE));
  std::string valid = validUtf8(text);
  pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
}

double layoutWidth(PangoLayout* layout) {
  int w, h;
  pango_layout_get_size(layout, &w, &h);
  return static_cast<double>(w) / PANGO_SCALE;
}
double layoutHeight(PangoLayout* layout) {
  int w, h;
  pango_layout_get_size(layout, &w, &h);
  return static_cast<double>(h) / PANGO_SCALE;
}
double layoutBaseline(PangoLayout* layout) {
  return static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
}

// Sets text at the largest size from size down to minSize at which it
// stands on one line of width; a text still too wide at minSize is
// wrapped to width there.  Returns the size set.
double fitText(PdfBook& book, PangoLayout* layout, const std::string& text, const Face& face,
               double size, double minSize, double width, bool underline = false) {
  setText(book, layout, text, face, size, -1, underline);
  double w = layoutWidth(layout);
  if (w <= width) return size;
  // Width grows with the size (metrics are unhinted): one guess, then
  // small steps for what rounding leaves.
  double s = std::max(minSize, std::floor(size * width / w * 10) / 10);
  for (;;) {
    setText(book, layout, text, face, s, -1, underline);
    if (layoutWidth(layout) <= width) return s;
    if (s <= minSize) break;
    s = std::max(minSize, s - 0.2);
  }
  setText(book, layout, text, face, minSize, width, underline);
  return minSize;
}

// The layout of a text that pages repeat, set once.
PangoLayout* fixedText(PdfBook& book, const std::string& text, const Face& face, double size,
                       double wrapWidth = -1) {
  char key[160];
  snprintf(key, sizeof key, "%s|%d|%d|%d|%.2f|%.2f|", face.family, face.weight, face.style,
           face.stretch, size, wrapWidth);
  PangoLayout*& layout = book.fixedLayouts[key + text];
  if (!layout) {
    layout = pango_layout_new(book.context);
    setText(book, layout, text, face, size, wrapWidth);
  }
  return layout;
}

void showLayout(PdfBook& book, PangoLayout* layout, double x, double y, const Colour& colour) {
  setColour(book.cr, colour);
  cairo_move_to(book.cr, x, y);
  pango_cairo_show_layout(book.cr, layout);
}

std::string chartDest(int chart) { return "chart" + std::to_string(chart); }

// Draws layout at x, y as a link to the named destination.  The link's
// area is given in the page's own coordinates, whatever the current
// transformation.
void showLink(PdfBook& book, PangoLayout* layout, double x, double y, const std::string& dest) {
  double x0 = x, y0 = y;
  double x1 = x + layoutWidth(layout), y1 = y + layoutHeight(layout);
  cairo_user_to_device(book.cr, &x0, &y0);
  cairo_user_to_device(book.cr, &x1, &y1);
  char attributes[160];
  snprintf(attributes, sizeof attributes, "dest='%s' rect=[%.2f %.2f %.2f %.2f]", dest.c_str(),
           x0, y0, x1 - x0, y1 - y0);
  cairo_tag_begin(book.cr, CAIRO_TAG_LINK, attributes);
  showLayout(book, layout, x, y, kLink);
  cairo_tag_end(book.cr, CAIRO_TAG_LINK);
}

void markDestination(PdfBook& book, const std::string& name) {
  std::string attributes = "name='" + name + "' x=0 y=0";
  cairo_tag_begin(book.cr, CAIRO_TAG_DEST, attributes.c_str());
  cairo_tag_end(book.cr, CAIRO_TAG_DEST);
}

void addOutline(PdfBook& book, const std::string& text, const std::string& dest) {
  std::string attributes = "dest='" + dest + "'";
  cairo_pdf_surface_add_outline(book.surface, CAIRO_PDF_OUTLINE_ROOT, validUtf8(text).c_str(),
                                attributes.c_str(), static_cast<cairo_pdf_outline_flags_t>(0));
}

void roundedRect(cairo_t* cr, const Rect& r, double radius) {
  double x = r.x, y = r.y, w = r.width, h = r.height;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void horizontalRule(cairo_t* cr, double x0, double x1, double y, double lineWidth,
                    const Colour& colour) {
  setColour(cr, colour);
  cairo_set_line_width(cr, lineWidth);
  cairo_move_to(cr, x0, y);
  cairo_line_to(cr, x1, y);
  cairo_stroke(cr);
}

// The head band of every page: a title at the left, a second title at the
// right, a line of smaller text under each, and a rule; the body starts
// kHeadHeight below the top margin.
void drawHead(PdfBook& book, const std::string& title, const std::string& leftLine,
              const std::string& rightTitle, const std::string& rightLine) {
  book.layoutsUsed = 0;
  const double half = (book.width - 2 * kMargin) / 2 - 10;
  const double top = kMargin - 6;
  PangoLayout* t = fixedText(book, title, kTitleFace, kTitleSize);
  showLayout(book, t, kMargin, top, kInk);
  PangoLayout* l = nextLayout(book);
  fitText(book, l, leftLine, kPlainFace, kHeadSize, 6.5, half);
  showLayout(book, l, kMargin, top + layoutHeight(t) + 1, kMuted);

  const double right = book.width - kMargin;
  PangoLayout* rt = nextLayout(book);
  fitText(book, rt, rightTitle, kTitleFace, kTitleSize, 10, half);
  showLayout(book, rt, right - layoutWidth(rt), top, kInk);
  PangoLayout* rl = nextLayout(book);
  fitText(book, rl, rightLine, kPlainFace, kHeadSize, 6.5, half);
  showLayout(book, rl, right - layoutWidth(rl), top + layoutHeight(rt) + 1, kMuted);

  horizontalRule(book.cr, kMargin, right, kMargin + kHeadHeight - 12, 0.8, kRule);
}

// --- The chart page ------------------------------------------------------

struct ChartGeometry {
  Rect boxes[kChartSlots];
  // The height a box may grow to, about its middle, when its text needs it.
  double tallest[kChartSlots];
  double columnX[kChartGenerations];
  double columnWidth[kChartGenerations];
  double bodyTop, bodyBottom;
};

ChartGeometry chartGeometry(const PdfBook& book) {
  ChartGeometry g{};
  g.bodyTop = kMargin + kHeadHeight;
  g.bodyBottom = book.height - kMargin;
  const double bodyHeight = g.bodyBottom - g.bodyTop;
  const double columnsWidth =
      book.width - 2 * kMargin - kTabStrip - (kChartGenerations - 1) * kColumnGap;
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
    g.boxes[i] = Rect{g.columnX[generation], middle - h / 2, g.columnWidth[generation], h};
    g.tallest[i] = generation == 0 ? std::min(share / 2, kFirstBoxTallest) : share - kBoxGap;
  }
  return g;
}

// Elbow lines from every box to its parents' boxes.
void drawConnectors(PdfBook& book, const ChartGeometry& g) {
  cairo_t* cr = book.cr;
  setColour(cr, kRule);
  cairo_set_line_width(cr, 0.9);
  for (int i = 0; 2 * i + 2 < kChartSlots; ++i) {
    const Rect& child = g.boxes[i];
    const Rect& father = g.boxes[2 * i + 1];
    const Rect& mother = g.boxes[2 * i + 2];
    const double elbow = child.right() + kColumnGap / 2;
    cairo_move_to(cr, child.right(), child.middle());
    cairo_line_to(cr, elbow, child.middle());
    cairo_move_to(cr, father.x, father.middle());
    cairo_line_to(cr, elbow, father.middle());
    cairo_line_to(cr, elbow, mother.middle());
    cairo_line_to(cr, mother.x, mother.middle());
  }
  cairo_stroke(cr);
}

std::string eventText(const ChartEvent& event) {
  if (event.date.empty()) return event.place;
  if (event.place.empty()) return event.date;
  return event.date + ", " + event.place;
}

// Where a box's continuation goes: a tab right of the box in the fourth
// generation, a line at the foot of the box elsewhere.
bool continuationHasTab(int slotIndex) { return slotGeneration(slotIndex) == kChartGenerations - 1; }

// One line of a box below the name: a label and its value, or a link.
struct BoxLine {
  const char* labelText = nullptr;
  PangoLayout* label = nullptr;
  PangoLayout* value = nullptr;
  std::string dest;     // the value is a link to this destination
  bool muted = false;   // set in the muted colour (a link that leads nowhere)
  bool atFoot = false;  // stands at the foot of the box, right aligned
  double height = 0;
};

// What a box shows, set at the sizes of its generation less shrink.
struct BoxText {
  PangoLayout* number = nullptr;
  PangoLayout* name = nullptr;
  std::vector<BoxLine> lines;
  double labelWidth = 0;
  double headHeight = 0;  // of the number and the name
  double height = 0;      // of the whole text, padding excluded
};

constexpr double kLineGap = 0.8;

BoxText setBox(PdfBook& book, const ChartModel& chart, int slotIndex, const Rect& box,
               double shrink) {
  const ChartPerson& person = chart.slots[slotIndex];
  const BoxType& type = kBoxType[slotGeneration(slotIndex)];
  const double inner = box.width - 2 * type.padding;
  const double nameSize = std::max(kNameFloor, type.name - shrink);
  const double valueSize = std::max(kValueFloor, type.value - shrink);
  const double nameMin = std::max(kNameFloor, nameSize - kFitRange);
  const double valueMin = std::max(kValueFloor, valueSize - kFitRange);
  BoxText t;
  book.layoutsUsed = 0;
  t.number = fixedText(book, std::to_string(slotIndex + 1), kBoldFace, type.number);
  const double numberWidth = layoutWidth(t.number) + 6;
  t.name = nextLayout(book);
  fitText(book, t.name, shownName(person.name, person.rin, chart.showRin), kNameFace, nameSize,
          nameMin, inner - numberWidth - 4);
  t.headHeight = std::max(layoutHeight(t.name), layoutHeight(t.number) + 2);
  t.height = t.headHeight + 2;

  if (person.isRepeat) {
    BoxLine line;
    line.value = nextLayout(book);
    char text[64];
    snprintf(text, sizeof text, "see chart %d, no. %d", person.repeatChart,
             person.repeatPosition);
    if (book.chartsDrawn.count(person.repeatChart)) line.dest = chartDest(person.repeatChart);
    line.muted = line.dest.empty();
    fitText(book, line.value, text, kLinkFace, valueSize, valueMin, inner, !line.dest.empty());
    line.height = layoutHeight(line.value);
    t.lines.push_back(line);
  } else {
    struct Field {
      const char* label;
      const ChartEvent* event;
    };
    Field fields[3] = {{"b.", &person.birth}, {"m.", &person.marriage}, {"d.", &person.death}};
    for (const Field& f : fields) {
      if (f.event == &person.marriage && !slotHasMarriage(slotIndex)) continue;
      BoxLine line;
      line.labelText = f.label;
      line.label = fixedText(book, f.label, kLabelFace, valueSize);
      t.labelWidth = std::max(t.labelWidth, layoutWidth(line.label) + 3);
      t.lines.push_back(line);
    }
    // The events of a box share one size, the smallest any of them needs.
    std::vector<std::string> texts;
    std::vector<double> sizes;
    double shared = valueSize;
    for (const Field& f : fields) {
      if (f.event == &person.marriage && !slotHasMarriage(slotIndex)) continue;
      texts.push_back(eventText(*f.event));
      BoxLine& line = t.lines[texts.size() - 1];
      line.value = nextLayout(book);
      sizes.push_back(fitText(book, line.value, texts.back(), kValueFace, valueSize, valueMin,
                              inner - t.labelWidth));
      shared = std::min(shared, sizes.back());
    }
    for (size_t k = 0; k < texts.size(); ++k) {
      BoxLine& line = t.lines[k];
      if (sizes[k] != shared) setText(book, line.value, texts[k], kValueFace, shared, -1);
      if (shared != valueSize) line.label = fixedText(book, line.labelText, kLabelFace, shared);
      line.height = layoutHeight(line.value);
    }
  }
  if (person.continued && !continuationHasTab(slotIndex)) {
    BoxLine line;
    line.value = nextLayout(book);
    line.atFoot = true;
    if (person.continuationCharted) line.dest = chartDest(person.continuationChart);
    line.muted = line.dest.empty();
    fitText(book, line.value, "continued on chart " + std::to_string(person.continuationChart),
            kLinkFace, valueSize, valueMin, inner, !line.dest.empty());
    line.height = layoutHeight(line.value);
    t.lines.push_back(line);
  }
  for (const BoxLine& line : t.lines) t.height += line.height + kLineGap;
  return t;
}

void strokeFrame(cairo_t* cr, const Rect& box, const Colour& colour, double lineWidth) {
  roundedRect(cr, box, 3);
  setColour(cr, colour);
  cairo_set_line_width(cr, lineWidth);
  cairo_stroke(cr);
}

constexpr double kCorner = 3;

// The frame of a box with a tinted band of height band at its top.
void drawFrame(cairo_t* cr, const Rect& box, double band, const Colour& border,
               double lineWidth) {
  roundedRect(cr, box, kCorner);
  setColour(cr, kBoxFill);
  cairo_fill(cr);
  if (band > kCorner && band < box.height - kCorner) {
    // The band's top follows the frame's rounded corners.
    const double x = box.x, y = box.y, w = box.width, r = kCorner;
    cairo_move_to(cr, x, y + band);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_line_to(cr, x + w, y + band);
    cairo_close_path(cr);
    setColour(cr, kHeadFill);
    cairo_fill(cr);
  }
  strokeFrame(cr, box, border, lineWidth);
}

void drawEmptyBox(PdfBook& book, int slotIndex, const Rect& box) {
  cairo_t* cr = book.cr;
  const BoxType& type = kBoxType[slotGeneration(slotIndex)];
  const double dash[] = {2.5, 2};
  cairo_set_dash(cr, dash, 2, 0);
  strokeFrame(cr, box, kFaint, 0.7);
  cairo_set_dash(cr, nullptr, 0, 0);
  PangoLayout* number = fixedText(book, std::to_string(slotIndex + 1), kBoldFace, type.number);
  showLayout(book, number, box.x + type.padding + 3, box.y + type.padding + 1, kFaint);
}

// Right of a fourth-generation box: "continued / on chart / 17", a link to
// that chart.
void drawContinuationTab(PdfBook& book, const ChartPerson& person, const Rect& box) {
  cairo_t* cr = book.cr;
  book.layoutsUsed = 0;
  const double width = kTabStrip - 6;
  PangoLayout* words[2] = {fixedText(book, "continued", kValueFace, kTabWordSize),
                           fixedText(book, "on chart", kValueFace, kTabWordSize)};
  PangoLayout* number = nextLayout(book);
  fitText(book, number, std::to_string(person.continuationChart), kTabFace, kTabNumberSize, 5,
          width - 2);
  const double textHeight = layoutHeight(words[0]) + layoutHeight(words[1]) + layoutHeight(number);
  Rect tab{box.right() + 4, box.middle() - textHeight / 2 - 2.5, width, textHeight + 5};
  const bool linked = person.continuationCharted;
  const Colour& colour = linked ? kLink : kMuted;

  // A short line from the box, then the tab.
  setColour(cr, kRule);
  cairo_set_line_width(cr, 0.9);
  cairo_move_to(cr, box.right(), box.middle());
  cairo_line_to(cr, tab.x, box.middle());
  cairo_stroke(cr);
  roundedRect(cr, tab, 2.5);
  setColour(cr, kHeadFill);
  cairo_fill_preserve(cr);
  setColour(cr, linked ? kLink : kRule);
  cairo_set_line_width(cr, 0.7);
  cairo_stroke(cr);

  std::string attributes;
  if (linked) {
    double x0 = tab.x, y0 = tab.y, x1 = tab.right(), y1 = tab.bottom();
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    char rect[160];
    snprintf(rect, sizeof rect, "dest='%s' rect=[%.2f %.2f %.2f %.2f]",
             chartDest(person.continuationChart).c_str(), x0, y0, x1 - x0, y1 - y0);
    attributes = rect;
    cairo_tag_begin(cr, CAIRO_TAG_LINK, attributes.c_str());
  }
  double y = tab.y + 2.5;
  for (PangoLayout* layout : {words[0], words[1], number}) {
    showLayout(book, layout, tab.x + (tab.width - layoutWidth(layout)) / 2, y, colour);
    y += layoutHeight(layout);
  }
  if (linked) cairo_tag_end(cr, CAIRO_TAG_LINK);
}

// Draws the box of a slot; a box whose text needs more height grows
// about its middle as far as tallest allows, then its text is set smaller.
void drawBox(PdfBook& book, const ChartModel& chart, int slotIndex, Rect& box, double tallest) {
  const ChartPerson& person = chart.slots[slotIndex];
  if (!person.present) {
    drawEmptyBox(book, slotIndex, box);
    return;
  }
  cairo_t* cr = book.cr;
  const BoxType& type = kBoxType[slotGeneration(slotIndex)];
  BoxText t = setBox(book, chart, slotIndex, box, 0);
  const double grown = std::min(tallest, t.height + 2 * type.padding);
  if (grown > box.height) {
    box.y -= (grown - box.height) / 2;
    box.height = grown;
  }
  const double room = box.height - 2 * type.padding;
  for (int step = 1; t.height > room && step <= kShrinkSteps; ++step) {
    t = setBox(book, chart, slotIndex, box, step * kShrinkStep);
  }
  // Last resort: the whole text drawn smaller to fit the box's height.
  const double scale = t.height > room ? room / t.height : 1;

  drawFrame(cr, box, type.padding + t.headHeight * scale + 1.5, person.isRepeat ? kRule : kMuted,
            slotIndex == 0 ? 1.2 : 0.8);
  cairo_save(cr);
  const double x = box.x + type.padding;
  double y = box.y + type.padding;
  if (scale < 1) {
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -x, -y);
  }
  const double inner = box.width - 2 * type.padding;

  // The number in a tag, the name beside it, their first lines' baselines
  // aligned.
  const double numberWidth = layoutWidth(t.number) + 6;
  const double numberHeight = layoutHeight(t.number) + 2;
  const double nameShift = std::max(0.0, layoutBaseline(t.number) + 1 - layoutBaseline(t.name));
  const double numberShift = std::max(0.0, layoutBaseline(t.name) - layoutBaseline(t.number) - 1);
  roundedRect(cr, Rect{x, y + numberShift, numberWidth, numberHeight}, 2);
  setColour(cr, person.isRepeat ? kRule : kTag);
  cairo_fill(cr);
  showLayout(book, t.number, x + 3, y + numberShift + 1, kBoxFill);
  showLayout(book, t.name, x + numberWidth + 4, y + nameShift, kInk);
  y += t.headHeight + 2;

  for (const BoxLine& line : t.lines) {
    double valueX = x + (line.label ? t.labelWidth : 0);
    if (line.atFoot) {
      valueX = x + inner - layoutWidth(line.value);
      y = std::max(y, box.y + type.padding + std::max(room, t.height) - line.height);
    }
    if (line.label) {
      showLayout(book, line.label, x, y + layoutBaseline(line.value) - layoutBaseline(line.label),
                 kMuted);
    }
    if (!line.dest.empty()) {
      showLink(book, line.value, valueX, y, line.dest);
    } else {
      showLayout(book, line.value, valueX, y, line.muted ? kMuted : kInk);
    }
    y += line.height + kLineGap;
  }
  cairo_restore(cr);
  if (person.continued && continuationHasTab(slotIndex)) {
    drawContinuationTab(book, person, box);
  }
}

// Below box 1: number 1's spouse, in a box of its own.
void drawSpouse(PdfBook& book, const ChartModel& chart, const ChartGeometry& g) {
  const Rect& first = g.boxes[0];
  const BoxType& type = kBoxType[0];
  const double inner = first.width - 2 * type.padding;
  book.layoutsUsed = 0;
  PangoLayout* label = fixedText(book, "SPOUSE OF NO. 1", kBoldFace, kSpouseLabelSize);
  PangoLayout* name = nextLayout(book);
  fitText(book, name, shownName(chart.spouse.name, chart.spouse.rin, chart.showRin), kNameFace,
          type.value + 0.6, kNameFloor, inner);
  const double nameHeight = layoutHeight(name);
  const double labelHeight = layoutHeight(label);
  Rect box{first.x, first.bottom() + 10, first.width,
           2 * type.padding + labelHeight + 1 + nameHeight};
  // Joined to box 1 by a double line, the mark of a marriage.
  cairo_t* cr = book.cr;
  setColour(cr, kRule);
  cairo_set_line_width(cr, 0.8);
  for (double dx : {-1.5, 1.5}) {
    cairo_move_to(cr, first.x + first.width / 2 + dx, first.bottom());
    cairo_line_to(cr, first.x + first.width / 2 + dx, box.y);
  }
  cairo_stroke(cr);
  drawFrame(cr, box, 0, kMuted, 0.8);
  showLayout(book, label, box.x + type.padding, box.y + type.padding, kMuted);
  showLayout(book, name, box.x + type.padding, box.y + type.padding + labelHeight + 1, kInk);
}

// Above box 1: where number 1 stood before, a link back to that chart.
void drawNumberOneNote(PdfBook& book, const ChartModel& chart, const ChartGeometry& g) {
  char text[128];
  snprintf(text, sizeof text, "Number 1 on this chart is the same as no. %d on chart no. %d",
           chart.firstPosition, chart.firstChart);
  book.layoutsUsed = 0;
  PangoLayout* note = nextLayout(book);
  const bool linked = book.chartsDrawn.count(chart.firstChart) != 0;
  setText(book, note, text, kLinkFace, kNoteSize, g.columnWidth[0], linked);
  const double y = g.boxes[0].y - 8 - layoutHeight(note);
  if (linked) {
    showLink(book, note, g.columnX[0], y, chartDest(chart.firstChart));
  } else {
    showLayout(book, note, g.columnX[0], y, kMuted);
  }
}

// At the foot of column 1: the ordinance codes.
void drawLegend(PdfBook& book, const ChartGeometry& g) {
  book.layoutsUsed = 0;
  std::vector<PangoLayout*> lines;
  double height = 0;
  for (int k = 0; k < kLegendLines; ++k) {
    PangoLayout* line = fixedText(book, kLegendText[k], k == 0 ? kBoldFace : kPlainFace,
                                  kLegendSize, g.columnWidth[0] - 12);
    height += layoutHeight(line);
    lines.push_back(line);
  }
  Rect frame{g.columnX[0], g.bodyBottom - height - 12, g.columnWidth[0], height + 12};
  roundedRect(book.cr, frame, 3);
  setColour(book.cr, kHeadFill);
  cairo_fill(book.cr);
  double y = frame.y + 6;
  for (PangoLayout* line : lines) {
    showLayout(book, line, frame.x + 6, y, kInk);
    y += layoutHeight(line);
  }
}

std::string generationsText(int generation) {
  return "Generations " + std::to_string(generation) + "\u2013" +
         std::to_string(generation + kChartGenerations - 1);
}

// --- The name index ------------------------------------------------------

// Columns of the index: left edge and width; the numbers stand right
// aligned in theirs.
struct IndexColumns {
  double name, nameWidth, rin, rinWidth, chart, chartWidth, born, died, dateWidth;
};

IndexColumns indexColumns(const PdfBook& book) {
  constexpr double kGap = 14, kRinWidth = 52, kChartWidth = 40, kDateWidth = 118;
  IndexColumns c{};
  c.name = kMargin + 4;
  c.rinWidth = kRinWidth;
  c.chartWidth = kChartWidth;
  c.dateWidth = kDateWidth;
  c.died = book.width - kMargin - 4 - kDateWidth;
  c.born = c.died - kGap - kDateWidth;
  c.chart = c.born - kGap - kChartWidth;
  c.rin = c.chart - kGap - kRinWidth;
  c.nameWidth = c.rin - kGap - c.name;
  return c;
}

void beginIndexPage(PdfBook& book) {
  ++book.indexPages;
  if (book.indexPages == 1) {
    markDestination(book, "index");
    addOutline(book, "Index of names", "index");
  }
  drawHead(book, "Index of Names", book.gedcomName, "",
           "page " + std::to_string(book.indexPages));
  const IndexColumns c = indexColumns(book);
  double y = kMargin + kHeadHeight - 4;
  book.layoutsUsed = 0;
  struct Heading {
    const char* text;
    double x, width;
    bool right;
  };
  const Heading headings[] = {{"NAME", c.name, c.nameWidth, false},
                              {"RIN", c.rin, c.rinWidth, true},
                              {"CHART", c.chart, c.chartWidth, true},
                              {"BORN", c.born, c.dateWidth, false},
                              {"DIED", c.died, c.dateWidth, false}};
  double height = 0;
  for (const Heading& h : headings) {
    PangoLayout* layout = fixedText(book, h.text, kBoldFace, kIndexHeadingSize);
    showLayout(book, layout, h.right ? h.x + h.width - layoutWidth(layout) : h.x, y, kMuted);
    height = std::max(height, layoutHeight(layout));
  }
  y += height + 2;
  horizontalRule(book.cr, kMargin, book.width - kMargin, y, 0.5, kRule);
  book.indexY = y + 1;
  book.indexRows = 0;
}

void endPage(PdfBook& book) { cairo_show_page(book.cr); }

}  // namespace

bool parsePaper(const std::string& text, Paper& paper) {
  if (text == "letter") {
    paper = Paper::Letter;
  } else if (text == "a4") {
    paper = Paper::A4;
  } else {
    return false;
  }
  return true;
}

namespace {

cairo_status_t writeToStream(void* closure, const unsigned char* data, unsigned int length) {
  return streamWrite(static_cast<Stream*>(closure), data, length) ? CAIRO_STATUS_SUCCESS
                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

PdfBook* pdfBookOpen(const std::string& path, Paper paper, const std::string& title,
                     const std::string& gedcomName) {
  Stream* out = streamOpen(path, "w+b");  // read back by the repair of its table
  if (!out) {
    fprintf(stderr, "Unable to open %s\n", path.c_str());
    endRun(255);
  }
  return pdfBookOpenOn(out, path, paper, title, gedcomName);
}

PdfBook* pdfBookOpenOn(Stream* out, const std::string& path, Paper paper,
                       const std::string& title, const std::string& gedcomName) {
  PdfBook* book = new PdfBook;
  book->path = path;
  book->out = out;
  book->gedcomName = gedcomName;
  // Landscape: the long side across.
  book->width = paper == Paper::A4 ? 841.89 : 792;
  book->height = paper == Paper::A4 ? 595.28 : 612;
  book->surface = cairo_pdf_surface_create_for_stream(writeToStream, out, book->width,
                                                      book->height);
  cairo_pdf_surface_set_metadata(book->surface, CAIRO_PDF_METADATA_TITLE,
                                 validUtf8(title).c_str());
  cairo_pdf_surface_set_metadata(book->surface, CAIRO_PDF_METADATA_CREATOR, "pedigree");
  book->cr = cairo_create(book->surface);
  cairo_set_line_join(book->cr, CAIRO_LINE_JOIN_ROUND);

  // Unhinted metrics: text measures the same at every size, and as drawn.
  book->fontMap = pango_cairo_font_map_new();
  book->context = pango_font_map_create_context(book->fontMap);
  pango_cairo_update_context(book->cr, book->context);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(book->context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(book->context, FALSE);
  book->font = pango_font_description_new();
  book->underline = pango_attr_list_new();
  pango_attr_list_insert(book->underline, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  for (size_t k = 0; k < kLayoutPool; ++k) book->layouts.push_back(pango_layout_new(book->context));
  return book;
}

void pdfBookAddChart(PdfBook* book, const ChartModel& chart) {
  // A chart number seen twice keeps its first page as the destination.
  const bool first = book->chartsDrawn.insert(chart.chartNumber).second;
  if (first) {
    markDestination(*book, chartDest(chart.chartNumber));
    std::string bookmark = "Chart " + std::to_string(chart.chartNumber);
    if (chart.slots[0].present) bookmark += ": " + chart.slots[0].name;
    addOutline(*book, bookmark, chartDest(chart.chartNumber));
  }
  drawHead(*book, "Pedigree Chart", chart.gedcomName, "Chart " + std::to_string(chart.chartNumber),
           generationsText(chart.generation) + "  \u00b7  " + chart.today);
  ChartGeometry g = chartGeometry(*book);
  drawConnectors(*book, g);
  for (int i = 0; i < kChartSlots; ++i) drawBox(*book, chart, i, g.boxes[i], g.tallest[i]);
  if (chart.spouse.present) drawSpouse(*book, chart, g);
  if (chart.firstPosition != 0) drawNumberOneNote(*book, chart, g);
  if (chart.showLegend) drawLegend(*book, g);
  endPage(*book);
}

void pdfBookAddIndexEntry(PdfBook* book, const NameIndexEntry& entry) {
  PdfBook& b = *book;
  const IndexColumns c = indexColumns(b);
  if (b.indexPages == 0) beginIndexPage(b);
  for (;;) {
    b.layoutsUsed = 0;
    PangoLayout* name = nextLayout(b);
    PangoLayout* rin = nextLayout(b);
    PangoLayout* chart = nextLayout(b);
    PangoLayout* born = nextLayout(b);
    PangoLayout* died = nextLayout(b);
    const bool linked = b.chartsDrawn.count(entry.chart) != 0;
    fitText(b, name, entry.name, kPlainFace, kIndexSize, kMinIndexSize, c.nameWidth);
    fitText(b, rin, std::to_string(entry.rin), kPlainFace, kIndexSize, kMinIndexSize, c.rinWidth);
    fitText(b, chart, std::to_string(entry.chart), kPlainFace, kIndexSize, kMinIndexSize,
            c.chartWidth, linked);
    fitText(b, born, entry.born, kPlainFace, kIndexSize, kMinIndexSize, c.dateWidth);
    fitText(b, died, entry.died, kPlainFace, kIndexSize, kMinIndexSize, c.dateWidth);
    double h = 0;
    for (PangoLayout* cell : {name, rin, chart, born, died}) h = std::max(h, layoutHeight(cell));
    const double rowHeight = h + kIndexRowPadding;
    const double bottom = b.height - kMargin;
    // A row taller than a whole page (it cannot be) would still go on the
    // page that begins with it.
    if (b.indexY + rowHeight > bottom && b.indexRows > 0) {
      endPage(b);
      beginIndexPage(b);
      continue;  // the head took the layouts: set the row again
    }
    const double y = b.indexY;
    if (b.indexRows % 2 == 1) {
      cairo_rectangle(b.cr, kMargin, y, b.width - 2 * kMargin, rowHeight);
      setColour(b.cr, kShade);
      cairo_fill(b.cr);
    }
    const double textY = y + kIndexRowPadding / 2;
    showLayout(b, name, c.name, textY, kInk);
    showLayout(b, rin, c.rin + c.rinWidth - layoutWidth(rin), textY, kMuted);
    const double chartX = c.chart + c.chartWidth - layoutWidth(chart);
    if (linked) {
      showLink(b, chart, chartX, textY, chartDest(entry.chart));
    } else {
      showLayout(b, chart, chartX, textY, kInk);
    }
    showLayout(b, born, c.born, textY, kInk);
    showLayout(b, died, c.died, textY, kInk);
    b.indexY += rowHeight;
    ++b.indexRows;
    return;
  }
}

void pdfBookClose(PdfBook* book) {
  if (book->indexPages > 0) endPage(*book);
  cairo_destroy(book->cr);
  for (PangoLayout* layout : book->layouts) g_object_unref(layout);
  for (auto& fixed : book->fixedLayouts) g_object_unref(fixed.second);
  g_object_unref(book->context);
  g_object_unref(book->fontMap);
  pango_font_description_free(book->font);
  pango_attr_list_unref(book->underline);
  cairo_surface_finish(book->surface);
  const bool written = cairo_surface_status(book->surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(book->surface);
  const std::string path = book->path;
  const bool repaired = written && repairPdfXref(book->out);
  const bool closed = streamClose(book->out) == 0;
  delete book;
  if (!repaired || !closed) writeFailure(path);
}
