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
// Texts are never cut.  The boxes of a column set each kind of text (the
// name, the event lines, the Ahnentafel line) at one size: a text wider
// than its box wraps; when a box of the column then needs more height than
// it may grow to, the whole column is set a step smaller, down to a
// legible minimum, and there its texts wrap onto as many lines as they
// need.  Only a box whose text overflows even then is drawn scaled to its
// height.
#include "render/pdfbook.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <hb.h>
#include <malloc.h>
#include <pango/pangocairo.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/checkedwrite.h"
#include "platform/endrun.h"
#include "platform/stream.h"
#include "platform/workers.h"
#include "render/pdfjoin.h"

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

// Texts are shaped once and kept: names, places, dates and the fixed
// words repeat all through a book.  The cache holds two generations of
// at most kShapedTextsKept texts each; a text used again moves to the
// newer one, and when that is full the older is dropped.  A text looked
// up therefore lives on for at least kShapedTextsKept further new texts.
// Every thread keeps a cache of its own, about 1 KB a text: a larger one
// costs more memory than it saves time.
constexpr size_t kShapedTextsKept = 512;

// A run of glyphs of one font, the text it shows and how the two
// correspond, placed from the top left of its text.
struct GlyphRun {
  cairo_scaled_font_t* font = nullptr;  // referenced
  std::vector<cairo_glyph_t> glyphs;
  std::string utf8;
  std::vector<cairo_text_cluster_t> clusters;
};

// The glyphs of one font and colour on a page, placed on the page, drawn
// with one call when the page ends; see Renderer::pageText.
struct GlyphBatch {
  Colour colour{};
  GlyphRun run;
};

// A text set in a face at a size, on one line or wrapped to a width: its
// extents, its glyph runs and its underline.  A text the runs cannot show
// as Pango would (right to left, glyphs missing from every font) keeps
// its layout and is drawn by Pango.
struct ShapedText {
  double width = 0, height = 0, baseline = 0;
  std::vector<GlyphRun> runs;
  std::vector<Rect> underline;
  PangoLayout* layout = nullptr;
};

// Where a page's shapes stand, bottom up: the tints behind things, the
// marks on them (number tags, underlines), then the lines.
enum class Layer { Ground, Mark, Line };

// The shapes of one layer and style on a page, gathered into one path and
// drawn with one call when the page ends; see Renderer::pageShapes.
struct ShapeBatch {
  Layer layer = Layer::Ground;
  Colour colour{};
  double lineWidth = 0;  // lines only
  bool dashed = false;
  std::vector<cairo_path_data_t> path;
};

struct ShapedTextCache {
  using Map = std::unordered_map<std::string, std::unique_ptr<ShapedText>>;
  Map current, older;
};

// What draws one part of the book on one thread: its own cairo surface
// and its own Pango font map (a font map serves one thread), so that
// closing it frees its fonts and their fontconfig patterns.
struct Renderer {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  PangoFontDescription* font = nullptr;
  PangoAttrList* underline = nullptr;
  PangoLayout* layout = nullptr;  // sets every text not yet in the cache
  ShapedTextCache shaped;
  // The page's texts, drawn at its end above everything else on it: one
  // call a font and colour costs cairo far less than one a text.  Nothing
  // drawn on a page covers a text, so the order changes nothing seen.
  std::vector<GlyphBatch> pageText;
  // The page's texts that Pango draws itself (see ShapedText), with a
  // reference each, drawn after the batches.
  struct PangoText {
    PangoLayout* layout;
    double x, y;
    Colour colour;
  };
  std::vector<PangoText> pageLayouts;
  // The page's shapes, drawn at its end below its texts, layer by layer:
  // a path a style rather than one a shape.  Shapes of one layer do not
  // overlap, so drawing them out of order changes nothing seen.
  std::vector<ShapeBatch> pageShapes;
  // Set while a box is drawn under a transformation of its own: its texts
  // and shapes are drawn at once.
  bool drawNow = false;
  double width = 0;
  double height = 0;
  std::string gedcomName;
  // The charts drawn before the one being drawn, of those it refers to
  // (all of them for the index): their references are links.
  const std::unordered_set<int>* chartsDrawn = nullptr;
  // The index page being drawn: where its next line goes and how many
  // lines it has.
  double indexY = 0;
  int indexRows = 0;
  // A font whose file could not be read, described, once one was met: its
  // texts would show as empty boxes, so nothing this renderer drew since
  // may be kept.
  std::string unreadableFont;
};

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

// Sizes and widths as Pango takes them, in its units; a width < 0 is none.
struct PangoMeasures {
  int size, wrapWidth;
};

PangoMeasures pangoMeasures(double size, double wrapWidth) {
  return {static_cast<int>(size * PANGO_SCALE),
          wrapWidth < 0 ? -1 : static_cast<int>(wrapWidth * PANGO_SCALE)};
}

// Sets text in the book's layout in face at measures.size: on one line
// when measures.wrapWidth < 0, else wrapped to it.
void setLayout(Renderer& book, const std::string& text, const Face& face, PangoMeasures measures,
               bool underline) {
  PangoLayout* layout = book.layout;
  pango_font_description_set_family_static(book.font, face.family);
  pango_font_description_set_weight(book.font, face.weight);
  pango_font_description_set_style(book.font, face.style);
  pango_font_description_set_stretch(book.font, face.stretch);
  pango_font_description_set_absolute_size(book.font, measures.size);
  pango_layout_set_font_description(layout, book.font);
  pango_layout_set_attributes(layout, underline ? book.underline : nullptr);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout, measures.wrapWidth);
  std::string valid = validUtf8(text);
  pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
}

bool sameColour(const Colour& a, const Colour& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Moves the current path to the page's batch of its layer and style.
void batchPath(Renderer& book, Layer layer, const Colour& colour, double lineWidth, bool dashed,
               bool preserve) {
  cairo_t* cr = book.cr;
  ShapeBatch* batch = nullptr;
  for (ShapeBatch& b : book.pageShapes) {
    if (b.layer == layer && sameColour(b.colour, colour) && b.lineWidth == lineWidth &&
        b.dashed == dashed) {
      batch = &b;
      break;
    }
  }
  if (!batch) {
    book.pageShapes.push_back(ShapeBatch{layer, colour, lineWidth, dashed, {}});
    batch = &book.pageShapes.back();
  }
  cairo_path_t* path = cairo_copy_path(cr);
  batch->path.insert(batch->path.end(), path->data, path->data + path->num_data);
  cairo_path_destroy(path);
  if (!preserve) cairo_new_path(cr);
}

// Fills the current path in colour, on the page's layer.
void fillPath(Renderer& book, Layer layer, const Colour& colour, bool preserve = false) {
  if (book.drawNow) {
    setColour(book.cr, colour);
    preserve ? cairo_fill_preserve(book.cr) : cairo_fill(book.cr);
    return;
  }
  batchPath(book, layer, colour, 0, false, preserve);
}

constexpr double kDash[] = {2.5, 2};

// Strokes the current path, solid or dashed, above every fill.
void strokePath(Renderer& book, const Colour& colour, double lineWidth, bool dashed = false) {
  batchPath(book, Layer::Line, colour, lineWidth, dashed, false);
}

// Draws the page's batched shapes, layer by layer, and empties the batches.
void drawPageShapes(Renderer& book) {
  cairo_t* cr = book.cr;
  for (Layer layer : {Layer::Ground, Layer::Mark, Layer::Line}) {
    for (ShapeBatch& b : book.pageShapes) {
      if (b.layer != layer) continue;
      cairo_path_t path{CAIRO_STATUS_SUCCESS, b.path.data(), static_cast<int>(b.path.size())};
      cairo_new_path(cr);
      cairo_append_path(cr, &path);
      setColour(cr, b.colour);
      if (layer == Layer::Line) {
        cairo_set_line_width(cr, b.lineWidth);
        cairo_set_dash(cr, b.dashed ? kDash : nullptr, b.dashed ? 2 : 0, 0);
        cairo_stroke(cr);
      } else {
        cairo_fill(cr);
      }
    }
  }
  cairo_set_dash(cr, nullptr, 0, 0);
  book.pageShapes.clear();
}

// Whether cairo can show the run as Pango's renderer would: left to right,
// every glyph found.
bool plainRun(const PangoGlyphItem* run) {
  if (run->item->analysis.level & 1) return false;
  for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
    if (run->glyphs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG) return false;
  }
  return true;
}

// Whether the font's file could be read.  fontconfig names a font by its
// file without opening it; a file that cannot be opened (no descriptor
// left, the font removed) shows only when the font is used, as a font
// without glyphs or without a cairo font, whose texts are empty boxes.
bool fontReadable(PangoFont* font) {
  if (!font) return false;
  cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return false;
  hb_font_t* shaper = pango_font_get_hb_font(font);
  return shaper && hb_face_get_glyph_count(hb_font_get_face(shaper)) > 0;
}

// Notes the first font of the book's that could not be read.
void noteUnreadableFont(Renderer& book, PangoFont* font) {
  if (!book.unreadableFont.empty()) return;
  book.unreadableFont = "(none)";
  if (!font) return;
  PangoFontDescription* description = pango_font_describe(font);
  pango_font_description_unset_fields(description, PANGO_FONT_MASK_SIZE);
  char* text = pango_font_description_to_string(description);
  book.unreadableFont = text;
  g_free(text);
  pango_font_description_free(description);
}

// The glyphs, clusters and underline of a line run drawn with its
// baseline's left end at x, y (Pango units from the text's top left),
// as Pango's cairo renderer places them.
void addRun(PangoGlyphItem* run, const char* text, int x, int y, bool underline,
            ShapedText& shaped) {
  PangoFont* font = run->item->analysis.font;
  GlyphRun out;
  out.font = cairo_scaled_font_reference(pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)));
  out.utf8.assign(text + run->item->offset, static_cast<size_t>(run->item->length));
  const PangoGlyphString* glyphs = run->glyphs;
  int position = 0;
  for (int g = 0; g < glyphs->num_glyphs; ++g) {
    const PangoGlyphInfo& info = glyphs->glyphs[g];
    if (info.glyph != PANGO_GLYPH_EMPTY) {
      out.glyphs.push_back({info.glyph,
                            (x + static_cast<double>(position + info.geometry.x_offset)) /
                                PANGO_SCALE,
                            (y + static_cast<double>(info.geometry.y_offset)) / PANGO_SCALE});
    }
    position += info.geometry.width;
  }
  PangoGlyphItemIter cluster;
  for (gboolean more = pango_glyph_item_iter_init_start(&cluster, run, text); more;
       more = pango_glyph_item_iter_next_cluster(&cluster)) {
    int count = cluster.end_glyph - cluster.start_glyph;
    for (int g = cluster.start_glyph; g < cluster.end_glyph; ++g) {
      if (glyphs->glyphs[g].glyph == PANGO_GLYPH_EMPTY) --count;
    }
    out.clusters.push_back({cluster.end_index - cluster.start_index, count});
  }
  if (underline) {
    PangoRectangle ink, logical;
    pango_glyph_string_extents(run->glyphs, font, &ink, &logical);
    PangoFontMetrics* metrics = pango_font_get_metrics(font, run->item->analysis.language);
    const int thickness = pango_font_metrics_get_underline_thickness(metrics);
    const int below = -pango_font_metrics_get_underline_position(metrics);
    pango_font_metrics_unref(metrics);
    const double s = PANGO_SCALE;
    shaped.underline.push_back(Rect{(x + std::min(ink.x, logical.x)) / s, (y + below) / s,
                                    std::max(ink.width, logical.width) / s, thickness / s});
  }
  shaped.runs.push_back(std::move(out));
}

void freeShapedText(ShapedText& shaped) {
  for (GlyphRun& run : shaped.runs) cairo_scaled_font_destroy(run.font);
  if (shaped.layout) g_object_unref(shaped.layout);
}

// The book's layout, as set by setLayout, made into a ShapedText.
std::unique_ptr<ShapedText> shapeLayout(Renderer& book, bool underline) {
  auto shaped = std::make_unique<ShapedText>();
  PangoLayout* layout = book.layout;
  int w, h;
  pango_layout_get_size(layout, &w, &h);
  shaped->width = static_cast<double>(w) / PANGO_SCALE;
  shaped->height = static_cast<double>(h) / PANGO_SCALE;
  shaped->baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  const char* text = pango_layout_get_text(layout);
  bool plain = true;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    const int baseline = pango_layout_iter_get_baseline(iter);
    int x = logical.x;
    for (GSList* r = line->runs; r && plain; r = r->next) {
      auto* run = static_cast<PangoGlyphItem*>(r->data);
      if (!fontReadable(run->item->analysis.font)) {
        noteUnreadableFont(book, run->item->analysis.font);
      }
      plain = plainRun(run);
      if (plain) addRun(run, text, x, baseline, underline, *shaped);
      x += pango_glyph_string_get_width(run->glyphs);
    }
  } while (plain && pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  if (!plain) {
    freeShapedText(*shaped);
    shaped->runs.clear();
    shaped->underline.clear();
    shaped->layout = pango_layout_copy(layout);
  }
  return shaped;
}

// The text set in face at size, on one line when wrapWidth < 0, else
// wrapped to wrapWidth; from the cache when it is there.  The cache's key
// is all that Pango is given, so a text is the same whichever thread sets
// it and whatever that thread set before.
const ShapedText* shapeText(Renderer& book, const std::string& text, const Face& face,
                            double size, double wrapWidth = -1, bool underline = false) {
  const PangoMeasures measures = pangoMeasures(size, wrapWidth);
  char head[96];
  const int headLength =
      snprintf(head, sizeof head, "%s|%d|%d|%d|%d|%d|%d|", face.family, face.weight, face.style,
               face.stretch, measures.size, measures.wrapWidth, underline ? 1 : 0);
  std::string key(head, static_cast<size_t>(headLength));
  key += text;
  ShapedTextCache& cache = book.shaped;
  auto found = cache.current.find(key);
  if (found != cache.current.end()) return found->second.get();
  std::unique_ptr<ShapedText> shaped;
  auto old = cache.older.find(key);
  if (old != cache.older.end()) {
    shaped = std::move(old->second);
    cache.older.erase(old);
  } else {
    setLayout(book, text, face, measures, underline);
    shaped = shapeLayout(book, underline);
  }
  if (cache.current.size() >= kShapedTextsKept) {
    for (auto& entry : cache.older) freeShapedText(*entry.second);
    cache.older = std::move(cache.current);
    cache.current.clear();
  }
  return cache.current.emplace(std::move(key), std::move(shaped)).first->second.get();
}

void freeShapedTexts(ShapedTextCache& cache) {
  for (ShapedTextCache::Map* map : {&cache.current, &cache.older}) {
    for (auto& entry : *map) freeShapedText(*entry.second);
    map->clear();
  }
}

// A text and the size it was set at.
struct FittedText {
  const ShapedText* text;
  double size;
};

// Sets text at the largest size from size down to minSize at which it
// stands on one line of width; a text still too wide at minSize is
// wrapped to width there.
FittedText fitText(Renderer& book, const std::string& text, const Face& face, double size,
                   double minSize, double width, bool underline = false) {
  const ShapedText* shaped = shapeText(book, text, face, size, -1, underline);
  const double w = shaped->width;
  if (w <= width) return {shaped, size};
  // Width grows with the size (metrics are unhinted): one guess, then
  // small steps for what rounding leaves.
  double s = std::max(minSize, std::floor(size * width / w * 10) / 10);
  for (;;) {
    shaped = shapeText(book, text, face, s, -1, underline);
    if (shaped->width <= width) return {shaped, s};
    if (s <= minSize) break;
    s = std::max(minSize, s - 0.2);
  }
  return {shapeText(book, text, face, minSize, width, underline), minSize};
}

void showRun(cairo_t* cr, const GlyphRun& run) {
  cairo_set_scaled_font(cr, run.font);
  cairo_show_text_glyphs(cr, run.utf8.data(), static_cast<int>(run.utf8.size()), run.glyphs.data(),
                         static_cast<int>(run.glyphs.size()), run.clusters.data(),
                         static_cast<int>(run.clusters.size()),
                         static_cast<cairo_text_cluster_flags_t>(0));
}

// Adds run placed at x, y to the end of to.
void appendRun(GlyphRun& to, const GlyphRun& run, double x, double y) {
  for (cairo_glyph_t g : run.glyphs) to.glyphs.push_back({g.index, g.x + x, g.y + y});
  to.utf8 += run.utf8;
  to.clusters.insert(to.clusters.end(), run.clusters.begin(), run.clusters.end());
}

// Draws text with its top left at x, y: its glyphs go to the page's
// batches, its underline to its marks.
void showText(Renderer& book, const ShapedText* text, double x, double y, const Colour& colour) {
  cairo_t* cr = book.cr;
  if (text->layout && !book.drawNow) {
    auto* layout = static_cast<PangoLayout*>(g_object_ref(text->layout));
    book.pageLayouts.push_back({layout, x, y, colour});
    return;
  }
  if (text->layout) {
    setColour(cr, colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, text->layout);
    return;
  }
  if (!text->underline.empty()) {
    for (const Rect& r : text->underline) cairo_rectangle(cr, x + r.x, y + r.y, r.width, r.height);
    fillPath(book, Layer::Mark, colour);
  }
  for (const GlyphRun& run : text->runs) {
    if (book.drawNow) {
      GlyphRun placed{run.font, {}, {}, {}};
      appendRun(placed, run, x, y);
      setColour(cr, colour);
      showRun(cr, placed);
      continue;
    }
    GlyphBatch* batch = nullptr;
    for (GlyphBatch& b : book.pageText) {
      if (b.run.font == run.font && sameColour(b.colour, colour)) {
        batch = &b;
        break;
      }
    }
    if (!batch) {
      book.pageText.push_back({colour, {cairo_scaled_font_reference(run.font), {}, {}, {}}});
      batch = &book.pageText.back();
    }
    appendRun(batch->run, run, x, y);
  }
}

// Draws the page's batched texts and empties the batches.
void drawPageText(Renderer& book) {
  cairo_t* cr = book.cr;
  for (GlyphBatch& b : book.pageText) {
    setColour(cr, b.colour);
    showRun(cr, b.run);
    cairo_scaled_font_destroy(b.run.font);
  }
  book.pageText.clear();
  for (const Renderer::PangoText& t : book.pageLayouts) {
    setColour(cr, t.colour);
    cairo_move_to(cr, t.x, t.y);
    pango_cairo_show_layout(cr, t.layout);
    g_object_unref(t.layout);
  }
  book.pageLayouts.clear();
}

std::string chartDest(int chart) { return "chart" + std::to_string(chart); }

// Makes area a link to the named destination.  The link's area is given
// in the page's own coordinates, whatever the current transformation.
void linkArea(cairo_t* cr, const Rect& area, const std::string& dest) {
  double x0 = area.x, y0 = area.y;
  double x1 = area.right(), y1 = area.bottom();
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  char attributes[160];
  snprintf(attributes, sizeof attributes, "dest='%s' rect=[%.2f %.2f %.2f %.2f]", dest.c_str(),
           x0, y0, x1 - x0, y1 - y0);
  cairo_tag_begin(cr, CAIRO_TAG_LINK, attributes);
  cairo_tag_end(cr, CAIRO_TAG_LINK);
}

// Draws text at x, y as a link to the named destination.
void showLink(Renderer& book, const ShapedText* text, double x, double y, const std::string& dest) {
  linkArea(book.cr, Rect{x, y, text->width, text->height}, dest);
  showText(book, text, x, y, kLink);
}

void markDestination(Renderer& book, const std::string& name) {
  std::string attributes = "name='" + name + "' x=0 y=0";
  cairo_tag_begin(book.cr, CAIRO_TAG_DEST, attributes.c_str());
  cairo_tag_end(book.cr, CAIRO_TAG_DEST);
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

void horizontalRule(Renderer& book, double x0, double x1, double y, double lineWidth,
                    const Colour& colour) {
  cairo_move_to(book.cr, x0, y);
  cairo_line_to(book.cr, x1, y);
  strokePath(book, colour, lineWidth);
}

// The head band of every page: a title at the left, a second title at the
// right, a line of smaller text under each, and a rule; the body starts
// kHeadHeight below the top margin.
void drawHead(Renderer& book, const std::string& title, const std::string& leftLine,
              const std::string& rightTitle, const std::string& rightLine) {
  const double half = (book.width - 2 * kMargin) / 2 - 10;
  const double top = kMargin - 6;
  const ShapedText* t = shapeText(book, title, kTitleFace, kTitleSize);
  showText(book, t, kMargin, top, kInk);
  const ShapedText* l = fitText(book, leftLine, kPlainFace, kHeadSize, 6.5, half).text;
  showText(book, l, kMargin, top + t->height + 1, kMuted);

  const double right = book.width - kMargin;
  const ShapedText* rt = fitText(book, rightTitle, kTitleFace, kTitleSize, 10, half).text;
  showText(book, rt, right - rt->width, top, kInk);
  const ShapedText* rl = fitText(book, rightLine, kPlainFace, kHeadSize, 6.5, half).text;
  showText(book, rl, right - rl->width, top + rt->height + 1, kMuted);

  horizontalRule(book, kMargin, right, kMargin + kHeadHeight - 12, 0.8, kRule);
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

ChartGeometry chartGeometry(const Renderer& book) {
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
void drawConnectors(Renderer& book, const ChartGeometry& g) {
  cairo_t* cr = book.cr;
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
  strokePath(book, kRule, 0.9);
}

std::string eventText(const ChartEvent& event) {
  if (event.date.empty()) return event.place;
  if (event.place.empty()) return event.date;
  return event.date + ", " + event.place;
}

// Where a box's continuation goes: a tab right of the box in the fourth
// generation, a line at the foot of the box elsewhere.
bool continuationHasTab(int slotIndex) { return slotGeneration(slotIndex) == kChartGenerations - 1; }

// A continuation is shown only where its chart is made: a number the walk
// gave past the generation limit names no chart of the book.
bool showsContinuation(const ChartPerson& person) {
  return person.continued && person.continuationCharted;
}

// One line of a box below the name: a label and its value, or a link.
struct BoxLine {
  const char* labelText = nullptr;
  const ShapedText* label = nullptr;
  const ShapedText* value = nullptr;
  std::string dest;     // the value is a link to this destination
  bool muted = false;   // set in the muted colour (a link that leads nowhere)
  bool atFoot = false;  // stands at the foot of the box, right aligned
  double height = 0;
};

// What a box shows, set at its column's sizes.
struct BoxText {
  const ShapedText* number = nullptr;
  const ShapedText* name = nullptr;
  std::vector<BoxLine> lines;
  double labelWidth = 0;
  double headHeight = 0;  // of the number and the name
  double height = 0;      // of the whole text, padding excluded
};

constexpr double kLineGap = 0.8;

// Sets the text of a present person's box at sizes, every text wrapped to
// the box's inner width.
BoxText setBox(Renderer& book, const ChartModel& chart, int slotIndex, const Rect& box,
               const TextSizes& sizes) {
  const ChartPerson& person = chart.slots[slotIndex];
  const BoxType& type = kBoxType[slotGeneration(slotIndex)];
  const double inner = box.width - 2 * type.padding;
  BoxText t;
  t.number = shapeText(book, std::to_string(slotIndex + 1), kBoldFace, type.number);
  const double numberWidth = t.number->width + 6;
  t.name = shapeText(book, shownName(person.name, person.rin, chart.showRin), kNameFace,
                     sizes.name, inner - numberWidth - 4);
  t.headHeight = std::max(t.name->height, t.number->height + 2);
  t.height = t.headHeight + 2;

  if (person.isRepeat) {
    BoxLine line;
    char text[64];
    snprintf(text, sizeof text, "see chart %d, no. %d", person.repeatChart,
             person.repeatPosition);
    if (book.chartsDrawn->count(person.repeatChart)) line.dest = chartDest(person.repeatChart);
    line.muted = line.dest.empty();
    line.value = shapeText(book, text, kLinkFace, sizes.event, inner, !line.dest.empty());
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
      line.label = shapeText(book, f.label, kLabelFace, sizes.event);
      t.labelWidth = std::max(t.labelWidth, line.label->width + 3);
      t.lines.push_back(line);
    }
    size_t k = first;
    for (const Field& f : fields) {
      if (f.event == &person.marriage && !slotHasMarriage(slotIndex)) continue;
      BoxLine& line = t.lines[k++];
      line.value =
          shapeText(book, eventText(*f.event), kValueFace, sizes.event, inner - t.labelWidth);
      line.height = line.value->height;
    }
  }
  if (!person.ahnentafel.empty()) {
    BoxLine line;
    line.muted = true;
    line.value = shapeText(book, "Ahnentafel " + person.ahnentafel, kValueFace, sizes.ahnentafel,
                           inner);
    line.height = line.value->height;
    t.lines.push_back(line);
  }
  if (showsContinuation(person) && !continuationHasTab(slotIndex)) {
    BoxLine line;
    line.atFoot = true;
    line.dest = chartDest(person.continuationChart);
    line.value = shapeText(book, "continued on chart " + std::to_string(person.continuationChart),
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

ChartTexts setChartTexts(Renderer& book, const ChartModel& chart, const ChartGeometry& g) {
  ChartTexts texts;
  for (int c = 0; c < kChartGenerations; ++c) {
    const int first = (1 << c) - 1;
    const int end = (2 << c) - 1;
    const BoxType& type = kBoxType[c];
    for (int steps = 0;; ++steps) {
      const TextSizes sizes = shrunk(type.largest, steps);
      bool fits = true;
      for (int i = first; i < end; ++i) {
        if (!chart.slots[i].present) continue;
        texts.boxes[i] = setBox(book, chart, i, g.boxes[i], sizes);
        fits = fits && texts.boxes[i].height + 2 * type.padding <= g.tallest[i];
      }
      texts.sizes[c] = sizes;
      if (fits || atSmallest(sizes)) break;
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
        Rect& box = g.boxes[i];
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
void drawFrame(Renderer& book, const Rect& box, double band, const Colour& border,
               double lineWidth) {
  cairo_t* cr = book.cr;
  if (band > kCorner && band < box.height - kCorner) {
    // The band's top follows the frame's rounded corners.
    const double x = box.x, y = box.y, w = box.width, r = kCorner;
    cairo_move_to(cr, x, y + band);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_line_to(cr, x + w, y + band);
    cairo_close_path(cr);
    fillPath(book, Layer::Ground, kHeadFill);
  }
  roundedRect(cr, box, kCorner);
  strokePath(book, border, lineWidth);
}

void drawEmptyBox(Renderer& book, int slotIndex, const Rect& box) {
  const BoxType& type = kBoxType[slotGeneration(slotIndex)];
  roundedRect(book.cr, box, kCorner);
  strokePath(book, kFaint, 0.7, true);
  const ShapedText* number =
      shapeText(book, std::to_string(slotIndex + 1), kBoldFace, type.number);
  showText(book, number, box.x + type.padding + 3, box.y + type.padding + 1, kFaint);
}

// Right of a fourth-generation box: "continued / on chart / 17", a link to
// that chart.
void drawContinuationTab(Renderer& book, const ChartPerson& person, const Rect& box) {
  cairo_t* cr = book.cr;
  const double width = kTabStrip - 6;
  const ShapedText* words[2] = {shapeText(book, "continued", kValueFace, kTabWordSize),
                                shapeText(book, "on chart", kValueFace, kTabWordSize)};
  const ShapedText* number = fitText(book, std::to_string(person.continuationChart), kTabFace,
                                     kTabNumberSize, 5, width - 2)
                                 .text;
  const double textHeight = words[0]->height + words[1]->height + number->height;
  Rect tab{box.right() + 4, box.middle() - textHeight / 2 - 2.5, width, textHeight + 5};

  // A short line from the box, then the tab.
  cairo_move_to(cr, box.right(), box.middle());
  cairo_line_to(cr, tab.x, box.middle());
  strokePath(book, kRule, 0.9);
  roundedRect(cr, tab, 2.5);
  fillPath(book, Layer::Ground, kHeadFill, true);
  strokePath(book, kLink, 0.7);

  linkArea(cr, tab, chartDest(person.continuationChart));
  double y = tab.y + 2.5;
  for (const ShapedText* text : {words[0], words[1], number}) {
    showText(book, text, tab.x + (tab.width - text->width) / 2, y, kLink);
    y += text->height;
  }
}

// Draws the box of a slot with its text t.
void drawBox(Renderer& book, const ChartModel& chart, int slotIndex, const BoxText& t,
             const Rect& box) {
  const ChartPerson& person = chart.slots[slotIndex];
  if (!person.present) {
    drawEmptyBox(book, slotIndex, box);
    return;
  }
  cairo_t* cr = book.cr;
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
    drawPageShapes(book);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -x, -y);
    book.drawNow = true;
  }
  const double inner = box.width - 2 * type.padding;

  // The number in a tag, the name beside it, their first lines' baselines
  // aligned.
  const double numberWidth = t.number->width + 6;
  const double numberHeight = t.number->height + 2;
  const double nameShift = std::max(0.0, t.number->baseline + 1 - t.name->baseline);
  const double numberShift = std::max(0.0, t.name->baseline - t.number->baseline - 1);
  roundedRect(cr, Rect{x, y + numberShift, numberWidth, numberHeight}, 2);
  fillPath(book, Layer::Mark, person.isRepeat ? kRule : kTag);
  showText(book, t.number, x + 3, y + numberShift + 1, kBoxFill);
  showText(book, t.name, x + numberWidth + 4, y + nameShift, kInk);
  y += t.headHeight + 2;

  for (const BoxLine& line : t.lines) {
    double valueX = x + (line.label ? t.labelWidth : 0);
    if (line.atFoot) {
      valueX = x + inner - line.value->width;
      y = std::max(y, box.y + type.padding + std::max(room, t.height) - line.height);
    }
    if (line.label) {
      showText(book, line.label, x, y + line.value->baseline - line.label->baseline, kMuted);
    }
    if (!line.dest.empty()) {
      showLink(book, line.value, valueX, y, line.dest);
    } else {
      showText(book, line.value, valueX, y, line.muted ? kMuted : kInk);
    }
    y += line.height + kLineGap;
  }
  book.drawNow = false;
  cairo_restore(cr);
  if (showsContinuation(person) && continuationHasTab(slotIndex)) {
    drawContinuationTab(book, person, box);
  }
}

// Below box 1: number 1's spouse, in a box of its own.
void drawSpouse(Renderer& book, const ChartModel& chart, const ChartGeometry& g) {
  const Rect& first = g.boxes[0];
  const BoxType& type = kBoxType[0];
  const double inner = first.width - 2 * type.padding;
  const ShapedText* label = shapeText(book, "SPOUSE OF NO. 1", kBoldFace, kSpouseLabelSize);
  const ShapedText* name = shapeText(book, shownName(chart.spouse.name, chart.spouse.rin,
                                                     chart.showRin),
                                     kNameFace, kSpouseNameSize, inner);
  const double nameHeight = name->height;
  const double labelHeight = label->height;
  Rect box{first.x, first.bottom() + 10, first.width,
           2 * type.padding + labelHeight + 1 + nameHeight};
  // Joined to box 1 by a double line, the mark of a marriage.
  cairo_t* cr = book.cr;
  for (double dx : {-1.5, 1.5}) {
    cairo_move_to(cr, first.x + first.width / 2 + dx, first.bottom());
    cairo_line_to(cr, first.x + first.width / 2 + dx, box.y);
  }
  strokePath(book, kRule, 0.8);
  drawFrame(book, box, 0, kMuted, 0.8);
  showText(book, label, box.x + type.padding, box.y + type.padding, kMuted);
  showText(book, name, box.x + type.padding, box.y + type.padding + labelHeight + 1, kInk);
}

// Above box 1: where number 1 stood before, a link back to that chart.
void drawNumberOneNote(Renderer& book, const ChartModel& chart, const ChartGeometry& g) {
  char text[128];
  snprintf(text, sizeof text, "Number 1 on this chart is the same as no. %d on chart no. %d",
           chart.firstPosition, chart.firstChart);
  const bool linked = book.chartsDrawn->count(chart.firstChart) != 0;
  const ShapedText* note = shapeText(book, text, kLinkFace, kNoteSize, g.columnWidth[0], linked);
  const double y = g.boxes[0].y - 8 - note->height;
  if (linked) {
    showLink(book, note, g.columnX[0], y, chartDest(chart.firstChart));
  } else {
    showText(book, note, g.columnX[0], y, kMuted);
  }
}

// At the foot of column 1: the ordinance codes.
void drawLegend(Renderer& book, const ChartGeometry& g) {
  std::vector<const ShapedText*> lines;
  double height = 0;
  for (int k = 0; k < kLegendLines; ++k) {
    const ShapedText* line = shapeText(book, kLegendText[k], k == 0 ? kBoldFace : kPlainFace,
                                       kLegendSize, g.columnWidth[0] - 12);
    height += line->height;
    lines.push_back(line);
  }
  Rect frame{g.columnX[0], g.bodyBottom - height - 12, g.columnWidth[0], height + 12};
  roundedRect(book.cr, frame, 3);
  fillPath(book, Layer::Ground, kHeadFill);
  double y = frame.y + 6;
  for (const ShapedText* line : lines) {
    showText(book, line, frame.x + 6, y, kInk);
    y += line->height;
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

IndexColumns indexColumns(const Renderer& book) {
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

const char* const kIndexHeadings[] = {"NAME", "RIN", "CHART", "BORN", "DIED"};

// The y of the rule under the heads of an index page's columns; its first
// line stands 1 below.
double indexRuleY(Renderer& book) {
  double y = kMargin + kHeadHeight - 4;
  double height = 0;
  for (const char* heading : kIndexHeadings) {
    height = std::max(height, shapeText(book, heading, kBoldFace, kIndexHeadingSize)->height);
  }
  y += height + 2;
  return y;
}

void beginIndexPage(Renderer& book, int number, int bookPage) {
  if (number == 1) markDestination(book, "index");
  drawHead(book, "Index of Names", book.gedcomName, "", "page " + std::to_string(bookPage));
  const IndexColumns c = indexColumns(book);
  const double y = kMargin + kHeadHeight - 4;
  const double left[] = {c.name, c.rin, c.chart, c.born, c.died};
  const double width[] = {c.nameWidth, c.rinWidth, c.chartWidth, c.dateWidth, c.dateWidth};
  const bool right[] = {false, true, true, false, false};
  for (size_t k = 0; k < std::size(kIndexHeadings); ++k) {
    const ShapedText* text = shapeText(book, kIndexHeadings[k], kBoldFace, kIndexHeadingSize);
    showText(book, text, right[k] ? left[k] + width[k] - text->width : left[k], y, kMuted);
  }
  const double rule = indexRuleY(book);
  horizontalRule(book, kMargin, book.width - kMargin, rule, 0.5, kRule);
  book.indexY = rule + 1;
  book.indexRows = 0;
}

void endPage(Renderer& book) {
  drawPageShapes(book);
  drawPageText(book);
  cairo_show_page(book.cr);
}

// The texts of one line of the index, set to fit their columns, and the
// height of its row.
struct IndexRow {
  const ShapedText *name, *rin, *chart, *born, *died;
  bool linked;
  double height;
};

IndexRow setIndexRow(Renderer& b, const NameIndexEntry& entry) {
  const IndexColumns c = indexColumns(b);
  IndexRow row;
  row.linked = b.chartsDrawn->count(entry.chart) != 0;
  row.name = fitText(b, entry.name, kPlainFace, kIndexSize, kMinIndexSize, c.nameWidth).text;
  row.rin = fitText(b, std::to_string(entry.rin), kPlainFace, kIndexSize, kMinIndexSize,
                    c.rinWidth)
                .text;
  row.chart = fitText(b, std::to_string(entry.chart), kPlainFace, kIndexSize, kMinIndexSize,
                      c.chartWidth, row.linked)
                  .text;
  row.born = fitText(b, entry.born, kPlainFace, kIndexSize, kMinIndexSize, c.dateWidth).text;
  row.died = fitText(b, entry.died, kPlainFace, kIndexSize, kMinIndexSize, c.dateWidth).text;
  double h = 0;
  for (const ShapedText* cell : {row.name, row.rin, row.chart, row.born, row.died}) {
    h = std::max(h, cell->height);
  }
  row.height = h + kIndexRowPadding;
  return row;
}

// Draws the next line of the index page being drawn; the page has room
// for it (see paginateIndex).
void drawIndexRow(Renderer& b, const NameIndexEntry& entry) {
  const IndexColumns c = indexColumns(b);
  const IndexRow row = setIndexRow(b, entry);
  const double y = b.indexY;
  if (b.indexRows % 2 == 1) {
    cairo_rectangle(b.cr, kMargin, y, b.width - 2 * kMargin, row.height);
    fillPath(b, Layer::Ground, kShade);
  }
  const double textY = y + kIndexRowPadding / 2;
  showText(b, row.name, c.name, textY, kInk);
  showText(b, row.rin, c.rin + c.rinWidth - row.rin->width, textY, kMuted);
  const double chartX = c.chart + c.chartWidth - row.chart->width;
  if (row.linked) {
    showLink(b, row.chart, chartX, textY, chartDest(entry.chart));
  } else {
    showText(b, row.chart, chartX, textY, kInk);
  }
  showText(b, row.born, c.born, textY, kInk);
  showText(b, row.died, c.died, textY, kInk);
  b.indexY += row.height;
  ++b.indexRows;
}

// --- Parts and threads ---------------------------------------------------
//
// The book is drawn in parts, each a PDF of its own drawn by one of the
// worker threads: the charts kChartsPerPart to a part (the first parts
// fewer, from kChartsInFirstPart doubling, so that the workers share a
// short book too), then the name index kIndexPagesPerPart pages to a part.
// The parts are joined in order into the book's file (render/pdfjoin.h),
// each as soon as it is done and those before it are written, so that few
// are held.
//
// Where the index's pages break depends on the heights of its lines, and
// a line's height on how its texts are set.  So the workers first set the
// lines, kIndexLinesPerChunk at a time, to measure them; the caller then
// breaks the measured lines into pages, in order, and the pages go to the
// workers in parts to be drawn.  A worker draws a line as it measured it:
// the same texts set the same way.
//
// Workers take their tasks (parts to draw, chunks to measure) in the order
// they were queued.  What a part holds is fixed by the caller alone, so the
// book is the same whatever the number of threads and their timing.
//
// The workers are started (platform/workers.h) when the first task is
// queued and belong to the book: it stops and joins them when it is closed
// or freed, also when the run ends early while they draw.  Threads the
// system will not give are done without; with none at all the caller draws
// every task itself as it queues it.  A worker never ends the run: what
// went wrong in its task (cairo's failure, a font that could not be read,
// memory) is left in the task for the caller to report when it takes it.

constexpr size_t kChartsPerPart = 64;
constexpr size_t kChartsInFirstPart = 16;
constexpr size_t kIndexPagesPerPart = 32;
constexpr size_t kIndexLinesPerChunk = 1024;
// Workers at most; at least one processor is left to the caller.
constexpr unsigned kMaxWorkers = 16;
// Parts read back for the join at the same time (see PdfBook::readBacks).
constexpr int kMaxReadBacks = 4;
// Parts read back between two trims of the heaps (see drawPart).
constexpr unsigned kReadBacksPerTrim = 8;
// Parts, and chunks, queued and not yet written or paginated at most:
// one a worker and a few more.  The caller waits beyond that.
constexpr size_t kTasksAheadBeyondWorkers = 2;

// A chart to draw and what the caller knew of the book when it came.
struct ChartJob {
  ChartModel chart;
  bool firstPage = false;  // the chart's first page: its destination
  std::unordered_set<int> chartsDrawn;
};

struct IndexPage {
  int number = 0;
  std::vector<NameIndexEntry> lines;
  int bookPage = 0;  // its number in the book: behind the charts' pages
};

// What went wrong in a task.
enum class TaskFailure {
  None,
  Drawing,         // cairo failed: the book is not written
  UnreadableFont,  // its texts would be boxes
  OutOfMemory,
};

// How a task ended, set by whoever ran it before done.
struct TaskEnd {
  bool done = false;
  TaskFailure failure = TaskFailure::None;
  std::string font;  // the font that could not be read
};

// Charts or index pages, and the PDF they are drawn into.
struct Part {
  std::vector<ChartJob> charts;
  std::vector<IndexPage> indexPages;
  std::string bytes;
  PdfPart read;  // the bytes read back for the join
  TaskEnd end;
};

// Index lines to measure: the heights of their rows, and the top of the
// lines on every index page.
struct IndexChunk {
  std::vector<NameIndexEntry> lines;
  std::vector<double> heights;
  double linesTop = 0;
  TaskEnd end;
};

// A worker's task: one of the two.
struct Task {
  Part* part = nullptr;
  IndexChunk* chunk = nullptr;
  TaskEnd& end() const { return part ? part->end : chunk->end; }
};

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Makes the renderer's Pango context, set up as for a page of the book.
void beginText(Renderer& r) {
  cairo_surface_t* page = cairo_pdf_surface_create_for_stream(nullptr, nullptr, r.width, r.height);
  cairo_t* cr = cairo_create(page);
  // Unhinted metrics: text measures the same at every size, and as drawn.
  r.fontMap = pango_cairo_font_map_new();
  r.context = pango_font_map_create_context(r.fontMap);
  pango_cairo_update_context(cr, r.context);
  cairo_destroy(cr);
  cairo_surface_destroy(page);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(r.context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(r.context, FALSE);
  r.font = pango_font_description_new();
  r.underline = pango_attr_list_new();
  pango_attr_list_insert(r.underline, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  r.layout = pango_layout_new(r.context);
}

// Begins a part whose PDF goes to bytes.
void beginPart(Renderer& r, std::string* bytes, const std::string& title) {
  r.surface = cairo_pdf_surface_create_for_stream(appendBytes, bytes, r.width, r.height);
  cairo_pdf_surface_set_metadata(r.surface, CAIRO_PDF_METADATA_TITLE, validUtf8(title).c_str());
  cairo_pdf_surface_set_metadata(r.surface, CAIRO_PDF_METADATA_CREATOR, "pedigree");
  r.cr = cairo_create(r.surface);
  cairo_set_line_join(r.cr, CAIRO_LINE_JOIN_ROUND);
}

// Finishes the part begun; false when cairo failed.
bool endPart(Renderer& r) {
  cairo_destroy(r.cr);
  cairo_surface_finish(r.surface);
  const bool written = cairo_surface_status(r.surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(r.surface);
  r.cr = nullptr;
  r.surface = nullptr;
  return written;
}

// Drops what a part left half drawn (memory ran out in it): its page's
// batches and its surface.
void abandonPart(Renderer& r) {
  for (GlyphBatch& b : r.pageText) cairo_scaled_font_destroy(b.run.font);
  r.pageText.clear();
  for (const Renderer::PangoText& t : r.pageLayouts) g_object_unref(t.layout);
  r.pageLayouts.clear();
  r.pageShapes.clear();
  r.drawNow = false;
  if (r.cr) cairo_destroy(r.cr);
  if (r.surface) cairo_surface_destroy(r.surface);
  r.cr = nullptr;
  r.surface = nullptr;
}

// Frees what beginText made, if it was called; the renderer can be freed
// again.
void freeRenderer(Renderer& r) {
  abandonPart(r);
  if (!r.layout) return;
  g_object_unref(r.layout);
  freeShapedTexts(r.shaped);
  g_object_unref(r.context);
  g_object_unref(r.fontMap);
  pango_font_description_free(r.font);
  pango_attr_list_unref(r.underline);
  r.layout = nullptr;
}

void drawChart(Renderer& r, const ChartJob& job) {
  const ChartModel& chart = job.chart;
  r.chartsDrawn = &job.chartsDrawn;
  if (job.firstPage) markDestination(r, chartDest(chart.chartNumber));
  drawHead(r, "Pedigree Chart", chart.gedcomName, "Chart " + std::to_string(chart.chartNumber),
           generationsText(chart.generation) + "  \u00b7  " + chart.today);
  ChartGeometry g = chartGeometry(r);
  const ChartTexts texts = setChartTexts(r, chart, g);
  placeBoxes(chart, texts, g);
  drawConnectors(r, g);
  for (int i = 0; i < kChartSlots; ++i) drawBox(r, chart, i, texts.boxes[i], g.boxes[i]);
  if (chart.spouse.present) drawSpouse(r, chart, g);
  if (chart.firstPosition != 0) drawNumberOneNote(r, chart, g);
  if (chart.showLegend) drawLegend(r, g);
  endPage(r);
}

}  // namespace

struct PdfBook {
  std::string path;
  Stream* out = nullptr;  // until the book closes it
  std::string title;
  std::string gedcomName;
  double width = 0, height = 0;
  int workersWanted = -1;  // -1: from the processors the process may use
  // The charts added; once the index begins, the workers read it.
  std::unordered_set<int> chartsDrawn;
  std::vector<PdfBookmark> outline;
  PdfJoin join;

  // The workers' tasks not yet taken, the tasks' ends and closing are
  // guarded by lock.
  std::mutex lock;
  std::condition_variable taskDone;
  std::condition_variable taskQueued;  // a task waits for a worker, or the end
  std::deque<Task> tasks;
  bool closing = false;
  // Set when the book is given up: a worker leaves the rest of its task.
  std::atomic<bool> cancelled{false};
  // Parts read back for the join at once: each holds the whole object
  // model of its part while it is read, so the book's memory stays bounded
  // however many workers draw.
  mutable std::counting_semaphore<kMaxReadBacks> readBacks{kMaxReadBacks};
  mutable std::atomic<unsigned> readBacksDone{0};
  // Renderer i is worker i's; with no worker, the first is the caller's.
  // Made by the caller before the workers start, freed after they are
  // joined.
  std::vector<std::unique_ptr<Renderer>> renderers;
  bool workersStarted = false;
  WorkerGroup workers;

  // The rest is the caller's.  The tasks queued, in order: parts until
  // they are written, chunks until their lines are paginated.
  std::deque<std::unique_ptr<Part>> parts;
  std::deque<std::unique_ptr<IndexChunk>> chunks;
  // What is being filled, not yet queued, and the charts it is to hold.
  std::unique_ptr<Part> filling;
  size_t chartsInPart = kChartsInFirstPart;
  std::unique_ptr<IndexChunk> measuring;
  // The index: begun with its first line; its pages so far, and where the
  // next line goes on the last of them.
  bool indexBegun = false;
  int indexPages = 0;
  int chartPages = 0;  // one a chart
  double indexY = 0;
  int indexRows = 0;

  PdfBook() = default;
  PdfBook(const PdfBook&) = delete;
  PdfBook& operator=(const PdfBook&) = delete;
  // Stops the workers where they are, joins them and frees everything,
  // the stream closed if the book still has it.
  ~PdfBook();
};

namespace {

Renderer newRenderer(const PdfBook& book) {
  Renderer r;
  r.width = book.width;
  r.height = book.height;
  r.gedcomName = book.gedcomName;
  return r;
}

bool cancelled(const PdfBook& book) { return book.cancelled.load(std::memory_order_relaxed); }

void drawPart(Renderer& r, const PdfBook& book, Part& part) {
  beginPart(r, &part.bytes, book.title);
  for (const ChartJob& job : part.charts) {
    if (cancelled(book)) break;
    drawChart(r, job);
  }
  r.chartsDrawn = &book.chartsDrawn;
  for (const IndexPage& page : part.indexPages) {
    if (cancelled(book)) break;
    beginIndexPage(r, page.number, page.bookPage);
    for (const NameIndexEntry& line : page.lines) drawIndexRow(r, line);
    endPage(r);
  }
  if (!endPart(r)) {
    part.end.failure = TaskFailure::Drawing;
  } else {
    book.readBacks.acquire();
    struct Release {
      const PdfBook& book;
      ~Release() { book.readBacks.release(); }
    } release{book};
    part.read = pdfJoinReadPart(part.bytes, "the part");
    // What a reading leaves free stays with its thread's heap: given back
    // now and then (a trim walks every heap, so not after every part).
    if (book.readBacksDone.fetch_add(1, std::memory_order_relaxed) % kReadBacksPerTrim ==
        kReadBacksPerTrim - 1) {
      malloc_trim(0);
    }
  }
  std::string().swap(part.bytes);
  std::vector<ChartJob>().swap(part.charts);
  std::vector<IndexPage>().swap(part.indexPages);
}

void measureChunk(Renderer& r, const PdfBook& book, IndexChunk& chunk) {
  r.chartsDrawn = &book.chartsDrawn;
  chunk.linesTop = indexRuleY(r) + 1;
  chunk.heights.reserve(chunk.lines.size());
  for (const NameIndexEntry& line : chunk.lines) {
    if (cancelled(book)) return;
    chunk.heights.push_back(setIndexRow(r, line).height);
  }
}

// Runs a task on r, on a worker or the caller; nothing is thrown out of
// it.  A renderer that met an unreadable font fails every task after.
void runTask(Renderer& r, const PdfBook& book, const Task& task) {
  TaskEnd& end = task.end();
  try {
    if (task.part) drawPart(r, book, *task.part);
    if (task.chunk) measureChunk(r, book, *task.chunk);
  } catch (const std::bad_alloc&) {
    abandonPart(r);
    end.failure = TaskFailure::OutOfMemory;
    return;
  }
  if (!r.unreadableFont.empty()) {
    end.failure = TaskFailure::UnreadableFont;
    end.font = r.unreadableFont;
  }
}

void workerLoop(PdfBook& book, Renderer& r) {
  assert(onWorkerThread());
  beginText(r);
  std::unique_lock<std::mutex> hold(book.lock);
  for (;;) {
    book.taskQueued.wait(hold, [&book] { return book.closing || !book.tasks.empty(); });
    if (book.tasks.empty()) break;  // closing, nothing left
    const Task task = book.tasks.front();
    book.tasks.pop_front();
    hold.unlock();
    runTask(r, book, task);
    hold.lock();
    task.end().done = true;
    book.taskDone.notify_all();
  }
}

// Pango sets its fonts up on threads of its own, started as it needs
// them, and ends the process (SIGTRAP) when the system will not give one:
// under a limit of the address space (ulimit -v) the book must leave room
// for their stacks, and for the workers' own.

// The stack a thread gets.
uint64_t threadStack() {
  constexpr uint64_t kUnlimitedStack = 32ull << 20;  // what threads get then
  struct rlimit stack;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    return stack.rlim_cur;
  }
  return kUnlimitedStack;
}

// The address space a worker takes besides the memory of its tasks: its
// stack and that of a Pango thread, the heap the C library reserves for a
// thread that allocates (64 MB), and room for its fonts and shaped texts.
uint64_t workerAddressSpace() { return 2 * threadStack() + ((64ull + 24) << 20); }

// What the caller's drawing needs free at least: the stacks of Pango's
// threads at once, the heaps the C library reserves for two of them
// (GLib ends the process when Pango cannot have its thread), and the
// book's own memory.
uint64_t callerAddressSpace() { return 8 * threadStack() + ((2 * 64ull + 32) << 20); }

// The address space left under the process's limit; false when there is
// no limit (or it is not known).
bool addressSpaceLeft(uint64_t& left) {
  struct rlimit space;
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return false;
  FILE* statm = fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  const bool known = statm && fscanf(statm, "%llu", &pages) == 1;
  if (statm) fclose(statm);
  if (!known) return false;
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  left = used < space.rlim_cur ? space.rlim_cur - used : 0;
  return true;
}

// Memory too short for the caller to draw is memory that cannot be had:
// "Out of memory" and 255 rather than the end Pango would give the run.
void ensureRoomToDraw() {
  uint64_t left;
  if (addressSpaceLeft(left) && left < callerAddressSpace()) throw std::bad_alloc();
}

// How many of wanted workers the address space leaves room for, beside
// the caller's needs, half of the rest kept for the tasks' memory; wanted
// when there is no limit.
unsigned workersTheAddressSpaceAllows(unsigned wanted) {
  uint64_t left;
  if (!addressSpaceLeft(left)) return wanted;
  const uint64_t caller = callerAddressSpace();
  const uint64_t room = left > caller ? (left - caller) / 2 / workerAddressSpace() : 0;
  return static_cast<unsigned>(std::min<uint64_t>(wanted, room));
}

unsigned workerCount(const PdfBook& book) {
  if (book.workersWanted >= 0) {
    return workersTheAddressSpaceAllows(static_cast<unsigned>(book.workersWanted));
  }
  const unsigned processors = usableCpus();
  const unsigned wanted = std::clamp(processors > 1 ? processors - 1 : 1, 1u, kMaxWorkers);
  return workersTheAddressSpaceAllows(wanted);
}

// Makes the renderers and starts the workers: those the system gives.
void startDrawing(PdfBook& book) {
  book.workersStarted = true;
  ensureRoomToDraw();
  const unsigned wanted = workerCount(book);
  // One renderer at least: the caller's when no worker can be had.
  for (unsigned i = 0; i < std::max(wanted, 1u); ++i) {
    book.renderers.push_back(std::make_unique<Renderer>(newRenderer(book)));
  }
  // The renderers stay as they are until the workers are joined.
  const unsigned started = startWorkers(book.workers, wanted, [&book](unsigned i) {
    workerLoop(book, *book.renderers[i]);
  });
  if (started == 0) beginText(*book.renderers[0]);
}

// Stops the workers, at once (cancel: the tasks queued are dropped, the
// task begun left unfinished) or once the queue is empty, and joins them.
void joinWorkers(PdfBook& book, bool cancel) {
  {
    std::lock_guard<std::mutex> hold(book.lock);
    book.closing = true;
    if (cancel) {
      book.cancelled.store(true, std::memory_order_relaxed);
      book.tasks.clear();
    }
  }
  book.taskQueued.notify_all();
  book.workers.join();
}

// Queues a task; the first starts the workers.  With no worker the caller
// runs it at once.
void queueTask(PdfBook& book, Task task) {
  assert(!onWorkerThread());
  if (!book.workersStarted) startDrawing(book);
  if (book.workers.empty()) {
    runTask(*book.renderers[0], book, task);
    task.end().done = true;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(book.lock);
    book.tasks.push_back(task);
  }
  book.taskQueued.notify_one();
}

size_t tasksAhead(const PdfBook& book) { return book.workers.size() + kTasksAheadBeyondWorkers; }

// Ends the run for a task taken that failed, on the caller: a book whose
// texts would be boxes, or a task that ran out of memory.  A part that
// cairo could not draw fails the book when it is finished, as a failed
// write does.
void takeTaskEnd(PdfBook& book, const TaskEnd& end) {
  assert(end.done);
  switch (end.failure) {
    case TaskFailure::None:
      return;
    case TaskFailure::Drawing:
      book.join.failed = true;
      return;
    case TaskFailure::UnreadableFont:
      fflush(stdout);
      fprintf(stderr, "Unable to open the font %s for %s\n", end.font.c_str(), book.path.c_str());
      endRun(255);
    case TaskFailure::OutOfMemory:
      throw std::bad_alloc();
  }
}

// Writes the parts that are drawn, in order, and frees them; with wait,
// waits for each part until none is left.
void writeDrawnParts(PdfBook& book, bool wait) {
  std::unique_lock<std::mutex> hold(book.lock);
  while (!book.parts.empty()) {
    Part* part = book.parts.front().get();
    if (!part->end.done) {
      if (!wait) return;
      book.taskDone.wait(hold, [part] { return part->end.done; });
    }
    std::unique_ptr<Part> drawn = std::move(book.parts.front());
    book.parts.pop_front();
    hold.unlock();
    takeTaskEnd(book, drawn->end);
    pdfJoinAddPart(book.join, drawn->read);
    hold.lock();
  }
}

// Hands the part being filled to the workers.
void queuePart(PdfBook& book) {
  if (!book.filling) return;
  Part* part = book.filling.get();
  book.parts.push_back(std::move(book.filling));
  queueTask(book, {part, nullptr});
  writeDrawnParts(book, false);
  // Parts ahead beyond the limit: the oldest is waited for.
  std::unique_lock<std::mutex> hold(book.lock);
  while (book.parts.size() > tasksAhead(book)) {
    hold.unlock();
    writeDrawnParts(book, false);
    hold.lock();
    if (book.parts.size() <= tasksAhead(book)) break;
    Part* oldest = book.parts.front().get();
    book.taskDone.wait(hold, [oldest] { return oldest->end.done; });
  }
}

// Puts the measured lines of chunk on index pages, in order: a line goes
// on the page being filled unless it would pass the page's foot, and a
// page holds at least one line.
void paginateIndex(PdfBook& book, IndexChunk& chunk) {
  assert(chunk.heights.size() == chunk.lines.size());
  const double bottom = book.height - kMargin;
  for (size_t k = 0; k < chunk.lines.size(); ++k) {
    const double height = chunk.heights[k];
    if (book.indexPages == 0 || (book.indexY + height > bottom && book.indexRows > 0)) {
      if (book.filling && book.filling->indexPages.size() == kIndexPagesPerPart) queuePart(book);
      if (!book.filling) book.filling = std::make_unique<Part>();
      ++book.indexPages;
      book.filling->indexPages.push_back(
          {book.indexPages, {}, book.chartPages + book.indexPages});
      book.indexY = chunk.linesTop;
      book.indexRows = 0;
    }
    book.filling->indexPages.back().lines.push_back(std::move(chunk.lines[k]));
    book.indexY += height;
    ++book.indexRows;
  }
}

// Paginates the chunks that are measured, in order, and frees them; with
// wait, waits for each chunk until none is left, else waits only while
// more than the limit are ahead.
void paginateMeasured(PdfBook& book, bool wait) {
  std::unique_lock<std::mutex> hold(book.lock);
  while (!book.chunks.empty()) {
    IndexChunk* chunk = book.chunks.front().get();
    if (!chunk->end.done) {
      if (!wait && book.chunks.size() <= tasksAhead(book)) return;
      book.taskDone.wait(hold, [chunk] { return chunk->end.done; });
    }
    std::unique_ptr<IndexChunk> measured = std::move(book.chunks.front());
    book.chunks.pop_front();
    hold.unlock();
    takeTaskEnd(book, measured->end);
    paginateIndex(book, *measured);
    hold.lock();
  }
}

// Hands the index lines gathered to the workers to measure.
void queueChunk(PdfBook& book) {
  if (!book.measuring) return;
  IndexChunk* chunk = book.measuring.get();
  book.chunks.push_back(std::move(book.measuring));
  queueTask(book, {nullptr, chunk});
  paginateMeasured(book, false);
}

// Sets one text once, so that fontconfig reads its configuration and
// fonts on this thread before the workers share them.  The description of
// the font found when its file cannot be read, else "".
std::string loadFonts() {
  PangoFontMap* fontMap = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(fontMap);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 10");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "Pedigree", -1);
  int width, height;
  pango_layout_get_size(layout, &width, &height);
  Renderer probe;
  for (GSList* r = pango_layout_get_line_readonly(layout, 0)->runs; r; r = r->next) {
    PangoFont* used = static_cast<PangoGlyphItem*>(r->data)->item->analysis.font;
    if (!fontReadable(used)) noteUnreadableFont(probe, used);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(fontMap);
  return probe.unreadableFont;
}

}  // namespace

PdfBook::~PdfBook() {
  joinWorkers(*this, true);
  for (std::unique_ptr<Renderer>& r : renderers) freeRenderer(*r);
  if (out) streamClose(out);
}

PdfBook* pdfBookOpen(const std::string& path, Paper paper, const std::string& title,
                     const std::string& gedcomName, int workers) {
  Stream* out = streamOpen(path, "w+b");
  if (!out) {
    fprintf(stderr, "Unable to open %s\n", path.c_str());
    endRun(255);
  }
  return pdfBookOpenOn(out, path, paper, title, gedcomName, workers);
}

PdfBook* pdfBookOpenOn(Stream* out, const std::string& path, Paper paper,
                       const std::string& title, const std::string& gedcomName, int workers) {
  auto book = std::make_unique<PdfBook>();
  book->out = out;
  book->path = path;
  book->title = title;
  book->gedcomName = gedcomName;
  book->workersWanted = workers;
  // Landscape: the long side across.
  book->width = paper == Paper::A4 ? 841.89 : 792;
  book->height = paper == Paper::A4 ? 595.28 : 612;
  ensureRoomToDraw();
  const std::string unreadable = loadFonts();
  if (!unreadable.empty()) {
    fflush(stdout);
    fprintf(stderr, "Unable to open the font %s for %s\n", unreadable.c_str(), path.c_str());
    endRun(255);
  }
  pdfJoinBegin(book->join, out);
  return book.release();
}

void pdfBookAddChart(PdfBook* book, const ChartModel& chart) {
  assert(!book->indexBegun);
  ChartJob job;
  job.chart = chart;
  // A chart number seen twice keeps its first page as the destination.
  job.firstPage = book->chartsDrawn.count(chart.chartNumber) == 0;
  for (const ChartPerson& person : chart.slots) {
    if (person.isRepeat && book->chartsDrawn.count(person.repeatChart)) {
      job.chartsDrawn.insert(person.repeatChart);
    }
  }
  if (chart.firstPosition != 0 && book->chartsDrawn.count(chart.firstChart)) {
    job.chartsDrawn.insert(chart.firstChart);
  }
  book->chartsDrawn.insert(chart.chartNumber);
  ++book->chartPages;
  if (job.firstPage) {
    std::string bookmark = "Chart " + std::to_string(chart.chartNumber);
    if (chart.slots[0].present) bookmark += ": " + chart.slots[0].name;
    book->outline.push_back({validUtf8(bookmark), chartDest(chart.chartNumber)});
  }
  if (!book->filling) book->filling = std::make_unique<Part>();
  book->filling->charts.push_back(std::move(job));
  if (book->filling->charts.size() == book->chartsInPart) {
    queuePart(*book);
    book->chartsInPart = std::min(2 * book->chartsInPart, kChartsPerPart);
  }
}

void pdfBookAddIndexEntry(PdfBook* book, const NameIndexEntry& entry) {
  if (!book->indexBegun) {
    book->indexBegun = true;
    queuePart(*book);  // the last charts
    book->outline.push_back({"Index of names", "index"});
  }
  if (!book->measuring) {
    book->measuring = std::make_unique<IndexChunk>();
    book->measuring->lines.reserve(kIndexLinesPerChunk);
  }
  book->measuring->lines.push_back(entry);
  if (book->measuring->lines.size() == kIndexLinesPerChunk) queueChunk(*book);
}

void pdfBookClose(PdfBook* book) {
  std::unique_ptr<PdfBook> owned(book);  // freed however the close ends
  queueChunk(*book);
  paginateMeasured(*book, true);
  queuePart(*book);
  writeDrawnParts(*book, true);
  assert(book->parts.empty() && book->chunks.empty() && !book->filling && !book->measuring);
  joinWorkers(*book, false);
  const bool written = pdfJoinFinish(book->join, book->outline);
  const bool closed = streamClose(std::exchange(book->out, nullptr)) == 0;
  const std::string path = book->path;
  const std::string joinError = book->join.error;
  owned.reset();
  if (!joinError.empty()) pdfJoinFailure(path, joinError);
  if (!written || !closed) writeFailure(path);
}

void pdfBookAbort(PdfBook* book) { delete book; }
