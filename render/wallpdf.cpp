// The wall chart, drawn with cairo, its text set in the fonts Pango finds.
//
// A wall chart holds tens of thousands of texts on one page: each is set
// from the font's own tables (its glyphs and their unhinted advances, the
// same at every size), not laid out by Pango one at a time, and the texts
// of one font, size and colour go to cairo in one call when the page ends.
// A text the tables cannot set as Pango would (a character the font
// lacks, a combining mark, right-to-left script) is set and drawn by Pango
// itself, and measured by it too, so that measure and drawing always
// agree.
//
// All measures are points.  The chart's own coordinates are the layout's
// (origin top left); a page maps them by a translation and a scale.
#include "render/wallpdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/checkedwrite.h"
#include "platform/endrun.h"
#include "platform/stream.h"
#include "render/pdftext.h"

namespace {

// --- Colours (the chart book's) ----------------------------------------

using Colour = PdfColour;
constexpr Colour kPaper = kBoxFill;

void setColour(cairo_t* cr, const Colour& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// --- Type ----------------------------------------------------------------

// One face of the chart's (the names' bold one, the other texts' regular
// one), as fontconfig found it through Pango: its glyphs and advances read
// through HarfBuzz, drawn through cairo.
struct Face {
  PangoFontDescription* description = nullptr;  // its size set for each text
  PangoFont* font = nullptr;
  hb_font_t* shaper = nullptr;  // at the font's own units
  double unitsPerEm = 1000;
  cairo_font_face_t* cairoFace = nullptr;  // Pango's, not referenced
  // The glyph and advance (in ems) of every character looked up so far; a
  // glyph of 0 is a character the font lacks.
  struct Glyph {
    hb_codepoint_t index = 0;
    double advance = 0;
    bool known = false;
  };
  std::vector<Glyph> latin;  // U+0000 to U+024F
  std::unordered_map<hb_codepoint_t, Glyph> others;
  // Scaled fonts by size (in hundredths of a point), made as drawn.
  std::map<long, cairo_scaled_font_t*> scaled;
};

constexpr size_t kLatinEnd = 0x250;

const char* const kFaceNames[2] = {"DejaVu Sans Condensed 10", "DejaVu Sans Condensed Bold 10"};

// The glyph of a character, looked up once.
const Face::Glyph& glyphOf(Face& face, hb_codepoint_t c) {
  Face::Glyph* slot;
  if (c < kLatinEnd) {
    slot = &face.latin[c];
  } else {
    slot = &face.others[c];
  }
  if (!slot->known) {
    slot->known = true;
    if (hb_font_get_nominal_glyph(face.shaper, c, &slot->index)) {
      slot->advance = hb_font_get_glyph_h_advance(face.shaper, slot->index) / face.unitsPerEm;
    } else {
      slot->index = 0;
    }
  }
  return *slot;
}

// A run of glyphs of one font, the text it shows and how the two
// correspond, as cairo draws it.
struct GlyphRun {
  std::vector<cairo_glyph_t> glyphs;
  std::string utf8;
  std::vector<cairo_text_cluster_t> clusters;
};

// The texts of one face, size and colour on a page, drawn with one call
// when the page ends.
struct GlyphBatch {
  int face;
  long size;  // hundredths of a point
  Colour colour;
  GlyphRun run;
};

}  // namespace

struct WallPdf {
  Stream* out = nullptr;  // until the wall closes it
  std::string path;
  std::string title;
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;  // sets the texts the faces' tables cannot
  cairo_font_options_t* fontOptions = nullptr;
  Face faces[2];  // regular, bold
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::vector<GlyphBatch> pageText;
  // The destinations marked so far: a box shown on two sheets is the
  // target of its links on the first.
  std::unordered_set<int> marked;

  WallPdf() = default;
  WallPdf(const WallPdf&) = delete;
  WallPdf& operator=(const WallPdf&) = delete;
  ~WallPdf();
};

WallPdf::~WallPdf() {
  if (cr) cairo_destroy(cr);
  if (surface) cairo_surface_destroy(surface);
  for (Face& face : faces) {
    for (auto& entry : face.scaled) cairo_scaled_font_destroy(entry.second);
    if (face.shaper) hb_font_destroy(face.shaper);
    if (face.font) g_object_unref(face.font);
    if (face.description) pango_font_description_free(face.description);
  }
  if (fontOptions) cairo_font_options_destroy(fontOptions);
  if (layout) g_object_unref(layout);
  if (context) g_object_unref(context);
  if (fontMap) g_object_unref(fontMap);
  if (out) streamClose(out);
}

namespace {

// Sets text in the Pango layout, in face at size, on one line.
void setLayout(WallPdf& wall, const std::string& text, int face, double size) {
  PangoFontDescription* description = pango_font_description_copy(wall.faces[face].description);
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  pango_layout_set_font_description(wall.layout, description);
  pango_font_description_free(description);
  const std::string valid = pdfValidUtf8(text);
  pango_layout_set_text(wall.layout, valid.data(), static_cast<int>(valid.size()));
}

// Characters of the right-to-left scripts (Hebrew to N'Ko and their
// presentation forms, and those of the higher planes).
bool rightToLeft(gunichar c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

// Whether the face's tables set text as Pango would: every character in
// the font, none a combining mark or of a right-to-left script.  The text
// is valid UTF-8.
bool plainText(Face& face, const std::string& text) {
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c >= 0x0300 && (g_unichar_ismark(c) || rightToLeft(c))) return false;
    if (glyphOf(face, c).index == 0) return false;
  }
  return true;
}

// The width of text in face at size.
double measure(WallPdf& wall, const std::string& text, int face, double size) {
  Face& f = wall.faces[face];
  const std::string valid = pdfValidUtf8(text);
  if (plainText(f, valid)) {
    double ems = 0;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
      ems += glyphOf(f, g_utf8_get_char(p)).advance;
    }
    return ems * size;
  }
  setLayout(wall, valid, face, size);
  int width, height;
  pango_layout_get_size(wall.layout, &width, &height);
  return static_cast<double>(width) / PANGO_SCALE;
}

long sizeKey(double size) { return std::lround(size * 100); }

cairo_scaled_font_t* scaledFont(WallPdf& wall, int face, long size) {
  Face& f = wall.faces[face];
  auto found = f.scaled.find(size);
  if (found != f.scaled.end()) return found->second;
  cairo_matrix_t matrix, identity;
  cairo_matrix_init_scale(&matrix, size / 100.0, size / 100.0);
  cairo_matrix_init_identity(&identity);
  cairo_scaled_font_t* scaled =
      cairo_scaled_font_create(f.cairoFace, &matrix, &identity, wall.fontOptions);
  if (cairo_scaled_font_status(scaled) == CAIRO_STATUS_NO_MEMORY) {
    cairo_scaled_font_destroy(scaled);
    throw std::bad_alloc();
  }
  return f.scaled.emplace(size, scaled).first->second;
}

// Where a line's baseline stands below its top, in ems of its size: the
// faces' ascent.
constexpr double kAscent = 0.93;

// The glyphs of text set by the faces' tables, its baseline's left end at
// x, y, appended to run.
void appendText(WallPdf& wall, GlyphRun& run, const std::string& text, int face, double size,
                double x, double y) {
  Face& f = wall.faces[face];
  for (const char* p = text.c_str(); *p;) {
    const char* next = g_utf8_next_char(p);
    const Face::Glyph& g = glyphOf(f, g_utf8_get_char(p));
    run.glyphs.push_back({g.index, x, y});
    run.clusters.push_back({static_cast<int>(next - p), 1});
    x += g.advance * size;
    p = next;
  }
  run.utf8 += text;
}

void showRun(WallPdf& wall, int face, long size, const GlyphRun& run) {
  cairo_set_scaled_font(wall.cr, scaledFont(wall, face, size));
  cairo_show_text_glyphs(wall.cr, run.utf8.data(), static_cast<int>(run.utf8.size()),
                         run.glyphs.data(), static_cast<int>(run.glyphs.size()),
                         run.clusters.data(), static_cast<int>(run.clusters.size()),
                         static_cast<cairo_text_cluster_flags_t>(0));
}

// Draws text with its top left at x, y.  Unless now, a text the faces'
// tables set goes to the page's batch of its face, size and colour, drawn
// when the page ends under the page's transformation (which stays as it
// is while the page is drawn); any other text is drawn at once.
void showText(WallPdf& wall, const std::string& text, int face, double size, double x, double y,
              const Colour& colour, bool now = false) {
  const std::string valid = pdfValidUtf8(text);
  if (!plainText(wall.faces[face], valid)) {
    setLayout(wall, valid, face, size);
    setColour(wall.cr, colour);
    cairo_move_to(wall.cr, x, y);
    pango_cairo_show_layout(wall.cr, wall.layout);
    return;
  }
  const long key = sizeKey(size);
  const double baseline = y + kAscent * size;
  if (now) {
    GlyphRun run;
    appendText(wall, run, valid, face, key / 100.0, x, baseline);
    setColour(wall.cr, colour);
    showRun(wall, face, key, run);
    return;
  }
  GlyphBatch* batch = nullptr;
  for (GlyphBatch& b : wall.pageText) {
    if (b.face == face && b.size == key && b.colour == colour) batch = &b;
  }
  if (!batch) {
    wall.pageText.push_back({face, key, colour, {}});
    batch = &wall.pageText.back();
  }
  appendText(wall, batch->run, valid, face, key / 100.0, x, baseline);
}

// Draws the page's batched texts and empties the batches.
void drawPageText(WallPdf& wall) {
  for (const GlyphBatch& b : wall.pageText) {
    setColour(wall.cr, b.colour);
    showRun(wall, b.face, b.size, b.run);
  }
  wall.pageText.clear();
}

// --- The file ----------------------------------------------------------

cairo_status_t writeToStream(void* closure, const unsigned char* data, unsigned int length) {
  return streamWrite(static_cast<Stream*>(closure), data, length) ? CAIRO_STATUS_SUCCESS
                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

// Ends the run for what cairo reports: memory that could not be had, or
// the file that could not be written.
void checkCairo(const WallPdf& wall) {
  for (cairo_status_t status : {cairo_status(wall.cr), cairo_surface_status(wall.surface)}) {
    if (status == CAIRO_STATUS_SUCCESS) continue;
    if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
    writeFailure(wall.path);
  }
}

// Loads the two faces through Pango: the font fontconfig gives for each
// description, checked readable.  The name of a font that cannot be read,
// else "".
std::string loadFaces(WallPdf& wall) {
  wall.fontMap = pango_cairo_font_map_new();
  wall.context = pango_font_map_create_context(wall.fontMap);
  wall.fontOptions = cairo_font_options_create();
  // Unhinted metrics: text measures the same at every size, and as drawn.
  cairo_font_options_set_hint_metrics(wall.fontOptions, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(wall.fontOptions, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(wall.context, wall.fontOptions);
  pango_context_set_round_glyph_positions(wall.context, FALSE);
  wall.layout = pango_layout_new(wall.context);
  for (int i = 0; i < 2; ++i) {
    Face& face = wall.faces[i];
    face.description = pango_font_description_from_string(kFaceNames[i]);
    face.font = pango_font_map_load_font(wall.fontMap, wall.context, face.description);
    if (!pdfFontReadable(face.font)) return pdfFontName(face.font, kFaceNames[i]);
    hb_face_t* file = hb_font_get_face(pango_font_get_hb_font(face.font));
    face.unitsPerEm = hb_face_get_upem(file);
    face.shaper = hb_font_create(file);
    hb_font_set_scale(face.shaper, static_cast<int>(face.unitsPerEm),
                      static_cast<int>(face.unitsPerEm));
    face.cairoFace = cairo_scaled_font_get_font_face(
        pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(face.font)));
    face.latin.resize(kLatinEnd);
  }
  return "";
}

constexpr const char* kDocumentTag = "Document";

// Begins a page of width by height.
void beginPage(WallPdf& wall, double width, double height) {
  if (!wall.surface) {
    wall.surface = cairo_pdf_surface_create_for_stream(writeToStream, wall.out, width, height);
    cairo_pdf_surface_set_metadata(wall.surface, CAIRO_PDF_METADATA_TITLE,
                                   pdfValidUtf8(wall.title).c_str());
    cairo_pdf_surface_set_metadata(wall.surface, CAIRO_PDF_METADATA_CREATOR, "pedigree");
    wall.cr = cairo_create(wall.surface);
    // The whole file one structure element: without one, cairo leaves
    // the structure tree of a page that holds links and drawing pointing
    // at an element it never writes (a damaged file).
    cairo_tag_begin(wall.cr, kDocumentTag, "");
  } else {
    cairo_pdf_surface_set_size(wall.surface, width, height);
  }
  cairo_identity_matrix(wall.cr);
  cairo_set_line_join(wall.cr, CAIRO_LINE_JOIN_ROUND);
  checkCairo(wall);
}

void endPage(WallPdf& wall) {
  drawPageText(wall);
  cairo_show_page(wall.cr);
  checkCairo(wall);
}

// --- Boxes and sectors -------------------------------------------------

constexpr int kRegular = 0;
constexpr int kBold = 1;

// The faces' descent below the baseline, in ems: a line's text, ascent to
// descent, stands centred on the middle of its line height.
constexpr double kDescent = 0.24;

// The destination of the box or sector drawn in full of a place.
std::string placeDest(int place) { return "place" + std::to_string(place); }

// Makes the area (user space) a link to the named destination.
void linkArea(cairo_t* cr, double x, double y, double w, double h, const std::string& dest) {
  double xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
  for (int k = 0; k < 4; ++k) cairo_user_to_device(cr, &xs[k], &ys[k]);
  const double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  char attributes[160];
  snprintf(attributes, sizeof attributes, "dest='%s' rect=[%.2f %.2f %.2f %.2f]", dest.c_str(),
           x0, y0, x1 - x0, y1 - y0);
  cairo_tag_begin(cr, CAIRO_TAG_LINK, attributes);
  cairo_tag_end(cr, CAIRO_TAG_LINK);
}

// Marks the destination of place at x, y (user space), once in the file.
void markDestination(WallPdf& wall, int place, double x, double y) {
  if (!wall.marked.insert(place).second) return;
  cairo_user_to_device(wall.cr, &x, &y);
  cairo_save(wall.cr);
  cairo_identity_matrix(wall.cr);
  char attributes[96];
  snprintf(attributes, sizeof attributes, "name='%s' x=%.2f y=%.2f", placeDest(place).c_str(), x,
           y);
  cairo_tag_begin(wall.cr, CAIRO_TAG_DEST, attributes);
  cairo_tag_end(wall.cr, CAIRO_TAG_DEST);
  cairo_restore(wall.cr);
}

// The book's rounded frame, its corners no larger than the box allows.
void roundedRect(cairo_t* cr, const WallRect& r, double radius) {
  ::roundedRect(cr, PdfRect{r.x, r.y, r.w, r.h}, std::min({radius, r.w / 2, r.h / 2}));
}

// What a page shows of the chart: the area, in the chart's coordinates,
// that the page's clip lets through.
struct View {
  WallRect area;
  bool shows(const WallRect& r) const {
    return area.x < r.x + r.w && r.x < area.x + area.w && area.y < r.y + r.h &&
           r.y < area.y + area.h;
  }
};

// The label of an event line ("b. ", "m. ", "d. "), set muted before its
// text; 0 for a line without one.
size_t labelLength(const std::string& text) {
  if (text.size() > 3 && text[1] == '.' && text[2] == ' ' &&
      (text[0] == 'b' || text[0] == 'm' || text[0] == 'd')) {
    return 3;
  }
  return 0;
}

// Where a text's top stands above the middle of its line, in ems.
constexpr double kTextRise = (kAscent + kDescent) / 2;

// Draws one text of the layout in colour, its label (if any) muted: batched
// when level, else at once in its rotation about its left end.
void drawText(WallPdf& wall, const WallText& t, const Colour& colour) {
  const int face = t.bold ? kBold : kRegular;
  const bool level = t.rotation == 0;
  if (!level) {
    cairo_save(wall.cr);
    cairo_translate(wall.cr, t.x, t.y);
    cairo_rotate(wall.cr, t.rotation);
  }
  const double x = level ? t.x : 0;
  const double top = (level ? t.y : 0) - kTextRise * t.size;
  const size_t label = t.muted ? 0 : labelLength(t.text);
  if (label) {
    const std::string head = t.text.substr(0, label);
    showText(wall, head, face, t.size, x, top, kMuted, !level);
    showText(wall, t.text.substr(label), face, t.size, x + measure(wall, head, face, t.size), top,
             colour, !level);
  } else {
    showText(wall, t.text, face, t.size, x, top, colour, !level);
  }
  if (!level) cairo_restore(wall.cr);
}

// Draws a text of a ring's sector along the circle about cx, cy through
// the middle of the text's line, centred where the layout's straight line
// has its middle, its top outward: the same texts bent to follow the
// ring, squeezed where the arc would span a wider angle than the line.
// Its label (if any) muted.  A text the faces' tables cannot set stays
// straight.
void drawArcText(WallPdf& wall, const WallText& t, const Colour& colour, double cx, double cy) {
  const int face = t.bold ? kBold : kRegular;
  Face& f = wall.faces[face];
  const std::string valid = pdfValidUtf8(t.text);
  const double width = measure(wall, valid, face, t.size);
  const double mx = t.x + width / 2 * std::cos(t.rotation) - cx;
  const double my = t.y + width / 2 * std::sin(t.rotation) - cy;
  const double radius = std::hypot(mx, my);
  if (!plainText(f, valid) || width <= 0 || radius < width) {
    drawText(wall, t, colour);
    return;
  }
  const double middle = std::atan2(my, mx);
  const double squeeze = std::min(1.0, 2 * std::atan(width / (2 * radius)) * radius / width);
  const size_t label = t.muted ? 0 : labelLength(valid);
  cairo_t* cr = wall.cr;
  const long key = sizeKey(t.size);
  const double size = key / 100.0;
  double along = -width * squeeze / 2;  // from the middle
  for (const char* p = valid.c_str(); *p;) {
    const char* next = g_utf8_next_char(p);
    const Face::Glyph& g = glyphOf(f, g_utf8_get_char(p));
    const double advance = g.advance * size * squeeze;
    const double angle = middle + (along + advance / 2) / radius;
    cairo_save(cr);
    cairo_translate(cr, cx + radius * std::cos(angle), cy + radius * std::sin(angle));
    cairo_rotate(cr, angle + M_PI / 2);
    cairo_scale(cr, squeeze, 1);
    GlyphRun run;
    appendText(wall, run, std::string(p, next), face, size, -g.advance * size / 2,
               (kAscent - kDescent) / 2 * size);
    setColour(cr, static_cast<size_t>(p - valid.c_str()) < label ? kMuted : colour);
    showRun(wall, face, key, run);
    cairo_restore(cr);
    along += advance;
    p = next;
  }
}

// A text's extent, level: for links and number tags.
WallRect textArea(WallPdf& wall, const WallText& t) {
  const double w = measure(wall, t.text, t.bold ? kBold : kRegular, t.size);
  return WallRect{t.x, t.y - kWallLineHeight * t.size / 2, w, kWallLineHeight * t.size};
}

// The texts of a place: the Ahnentafel number white on its tag (the
// book's), the name, the events, and a repeat's "see Ahnentafel N" in the
// links' colour.  A box's (no ring) "see" text is a link to the place
// drawn in full; a ring's texts follow the ring.
void drawPlaceTexts(WallPdf& wall, const WallTree& tree, int place, const View& view,
                    const std::vector<WallText>& texts, const WallSector* ring = nullptr) {
  const WallPerson& person = tree.persons[place];
  for (const WallText& t : texts) {
    // A level text the page does not show is left out (a sheet's clip
    // would hide it, but its characters would still be in the page's text).
    if (t.rotation == 0 && !view.shows(textArea(wall, t))) continue;
    Colour colour = t.muted ? kMuted : kInk;
    if (t.muted && t.text == person.ahnentafel && t.rotation == 0) {
      colour = kPaper;
    } else if (t.muted && person.repeat && t.text.rfind("see ", 0) == 0) {
      colour = kLink;
      if (!ring) {
        const WallRect r = textArea(wall, t);
        linkArea(wall.cr, r.x, r.y, r.w, r.h, placeDest(person.firstPlace));
      }
    }
    if (ring) {
      drawArcText(wall, t, colour, ring->cx, ring->cy);
    } else {
      drawText(wall, t, colour);
    }
  }
}

// The number tags under the texts of places that view shows: a tinted
// rounded tag behind each level Ahnentafel number, a repeat's lighter.
void drawTags(WallPdf& wall, const WallTree& tree, int place, const std::vector<WallText>& texts,
              std::vector<WallRect>& tags, std::vector<WallRect>& repeatTags) {
  const WallPerson& person = tree.persons[place];
  for (const WallText& t : texts) {
    if (!(t.muted && t.text == person.ahnentafel && t.rotation == 0)) continue;
    WallRect r = textArea(wall, t);
    const double pad = 0.2 * t.size;
    r = WallRect{r.x - pad, t.y - 0.62 * t.size, r.w + 2 * pad, 1.24 * t.size};
    (person.repeat ? repeatTags : tags).push_back(r);
  }
}

void fillTags(cairo_t* cr, const std::vector<WallRect>& tags, const Colour& colour) {
  if (tags.empty()) return;
  for (const WallRect& r : tags) roundedRect(cr, r, r.h / 5);
  setColour(cr, colour);
  cairo_fill(cr);
}

// The frame's line width: number 1's (kind 0), another's (1), a
// repeat's (2).
double frameWidth(int kind) { return kind == 0 ? 1.2 : 0.7; }
constexpr double kCornerEms = 0.35;

// The tree's boxes and elbow lines that view shows, layer by layer: the
// lines, the boxes on their white ground with their frames, their tinted
// heads, the number tags, then the texts.
void drawTree(WallPdf& wall, const WallTree& tree, const WallLayout& layout, const View& view,
              const std::vector<bool>& targets) {
  cairo_t* cr = wall.cr;
  bool anyLine = false;
  for (const WallLine& line : layout.lines) {
    if (line.points.empty()) continue;
    double x0 = line.points[0].first, y0 = line.points[0].second, x1 = x0, y1 = y0;
    for (const auto& [x, y] : line.points) {
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    if (!view.shows(WallRect{x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2})) continue;
    cairo_move_to(cr, line.points[0].first, line.points[0].second);
    for (size_t k = 1; k < line.points.size(); ++k) {
      cairo_line_to(cr, line.points[k].first, line.points[k].second);
    }
    anyLine = true;
  }
  if (anyLine) {
    setColour(cr, kRule);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
  }

  std::vector<const WallBox*> shown;
  for (const WallBox& box : layout.boxes) {
    if (view.shows(box.rect)) shown.push_back(&box);
  }
  auto kindOf = [&tree](const WallBox& box) {
    return box.place == 0 ? 0 : tree.persons[box.place].repeat ? 2 : 1;
  };
  // Each kind's boxes one path, filled and stroked.
  for (int kind = 0; kind < 3; ++kind) {
    bool any = false;
    for (const WallBox* box : shown) {
      if (kindOf(*box) != kind) continue;
      roundedRect(cr, box->rect, kCornerEms * box->typeSize);
      any = true;
    }
    if (!any) continue;
    setColour(cr, kPaper);
    cairo_fill_preserve(cr);
    setColour(cr, kind == 2 ? kRule : kMuted);
    cairo_set_line_width(cr, frameWidth(kind));
    cairo_stroke(cr);
  }
  // The heads (the first row: number and name) tinted inside the frames,
  // their top following the frames' rounded corners.
  for (const WallBox* box : shown) {
    if (box->texts.empty() || tree.persons[box->place].repeat) continue;
    const double inset = frameWidth(kindOf(*box)) / 2;
    const WallRect r{box->rect.x + inset, box->rect.y + inset, box->rect.w - 2 * inset,
                     box->rect.h - 2 * inset};
    const double radius = std::max(0.0, std::min(kCornerEms * box->typeSize - inset, r.h / 2));
    const WallText& first = box->texts.front();
    const double band = std::min(first.y + kWallLineHeight * first.size / 2 - r.y, r.h);
    cairo_move_to(cr, r.x, r.y + band);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_arc(cr, r.x + r.w - radius, r.y + radius, radius, -M_PI / 2, 0);
    cairo_line_to(cr, r.x + r.w, r.y + band);
    cairo_close_path(cr);
  }
  setColour(cr, kHeadFill);
  cairo_fill(cr);
  std::vector<WallRect> tags, repeatTags;
  for (const WallBox* box : shown) drawTags(wall, tree, box->place, box->texts, tags, repeatTags);
  fillTags(cr, tags, kTag);
  fillTags(cr, repeatTags, kRule);

  for (const WallBox* box : shown) {
    if (targets[box->place]) markDestination(wall, box->place, box->rect.x, box->rect.y);
    drawPlaceTexts(wall, tree, box->place, view, box->texts);
  }
}

// --- The fan -------------------------------------------------------------

// The outline of a sector: a ring's piece, or a half disc at the centre.
void sectorPath(cairo_t* cr, double cx, double cy, double r0, double r1, double a0, double a1) {
  cairo_new_sub_path(cr);
  if (r0 <= 0) {
    cairo_move_to(cr, cx, cy);
  } else {
    cairo_arc_negative(cr, cx, cy, r0, a1, a0);
  }
  cairo_arc(cr, cx, cy, r1, a0, a1);
  cairo_close_path(cr);
}

void sectorPath(cairo_t* cr, const WallSector& s) {
  sectorPath(cr, s.cx, s.cy, s.r0, s.r1, s.a0, s.a1);
}

// The bounds of a sector, for the view: of its outer circle's half.
WallRect sectorBounds(const WallSector& s) {
  return WallRect{s.cx - s.r1, s.cy - s.r1, 2 * s.r1, s.r1 + 1};
}

// The fan's sectors that view shows, on the rings' empty sectors outlined
// faintly: white, framed, a repeat's tinted, then their texts.
void drawFan(WallPdf& wall, const WallTree& tree, const WallLayout& layout, const View& view,
             const std::vector<bool>& targets) {
  cairo_t* cr = wall.cr;
  if (!layout.sectors.empty()) {
    const double cx = layout.sectors[0].cx, cy = layout.sectors[0].cy;
    for (size_t g = 1; g < layout.rings.size(); ++g) {
      const WallRing& ring = layout.rings[g];
      const int slots = 1 << g;
      for (int k = 0; k < slots; ++k) {
        const double a0 = M_PI + M_PI * k / slots, a1 = M_PI + M_PI * (k + 1) / slots;
        sectorPath(cr, cx, cy, ring.r0, ring.r1, a0, a1);
      }
    }
    setColour(cr, kFaint);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
  }
  std::vector<const WallSector*> shown;
  for (const WallSector& s : layout.sectors) {
    if (view.shows(sectorBounds(s))) shown.push_back(&s);
  }
  for (bool repeats : {false, true}) {
    bool any = false;
    for (const WallSector* s : shown) {
      if (tree.persons[s->place].repeat != repeats) continue;
      sectorPath(cr, *s);
      any = true;
    }
    if (!any) continue;
    setColour(cr, repeats ? kHeadFill : kPaper);
    cairo_fill_preserve(cr);
    setColour(cr, repeats ? kRule : kMuted);
    cairo_set_line_width(cr, 0.7);
    cairo_stroke(cr);
  }
  std::vector<WallRect> tags, repeatTags;
  for (const WallSector* s : shown) drawTags(wall, tree, s->place, s->texts, tags, repeatTags);
  fillTags(cr, tags, kTag);
  fillTags(cr, repeatTags, kRule);
  for (const WallSector* s : shown) {
    const WallPerson& person = tree.persons[s->place];
    const double mid = (s->a0 + s->a1) / 2;
    const double r = (s->r0 + s->r1) / 2;
    const double x = s->cx + r * std::cos(mid), y = s->cy + r * std::sin(mid);
    if (targets[s->place]) markDestination(wall, s->place, x, y);
    drawPlaceTexts(wall, tree, s->place, view, s->texts, s->radial || s->r0 <= 0 ? nullptr : s);
    if (person.repeat) {
      // The whole sector's middle is the link, whatever way its text runs.
      const double h = std::min(s->r1 - s->r0, (s->a1 - s->a0) * r) / 2;
      linkArea(cr, x - h / 2, y - h / 2, h, h, placeDest(person.firstPlace));
    }
  }
}

// --- Pages -----------------------------------------------------------------

constexpr double kKeySize = 9;

// The places a repeat links to: they mark their destinations.
std::vector<bool> linkTargets(const WallTree& tree) {
  std::vector<bool> targets(tree.persons.size(), false);
  for (const WallPerson& person : tree.persons) {
    if (person.repeat && person.firstPlace >= 0) {
      targets[static_cast<size_t>(person.firstPlace)] = true;
    }
  }
  return targets;
}

void drawChart(WallPdf& wall, const WallTree& tree, const WallLayout& layout, const View& view,
               const std::vector<bool>& targets) {
  if (layout.style == WallStyle::fan) {
    drawFan(wall, tree, layout, view, targets);
  } else {
    drawTree(wall, tree, layout, view, targets);
  }
}

// The chart on one page, scaled by the page's scale and centred.
void drawOnePage(WallPdf& wall, const WallTree& tree, const WallLayout& layout,
                 const WallPage& page, const std::vector<bool>& targets) {
  beginPage(wall, page.width, page.height);
  cairo_t* cr = wall.cr;
  cairo_translate(cr, (page.width - layout.width * page.scale) / 2,
                  (page.height - layout.height * page.scale) / 2);
  cairo_scale(cr, page.scale, page.scale);
  drawChart(wall, tree, layout, View{{0, 0, layout.width, layout.height}}, targets);
  endPage(wall);
}

std::string sheetLabel(const WallSheet& sheet, size_t sheets) {
  return "sheet " + std::to_string(sheet.number) + " of " + std::to_string(sheets) + ": row " +
         std::to_string(sheet.row) + ", column " + std::to_string(sheet.column);
}

// Short lines in the margin of a sheet that continue the lines x = ... and
// y = ... of its printed area to its edge: where it is cut, or where its
// neighbour is laid.
void cropMarks(cairo_t* cr, const WallPrint& print, double width, double height,
               const std::vector<double>& xs, const std::vector<double>& ys) {
  const double inset = print.margin * 0.25;
  for (double x : xs) {
    cairo_move_to(cr, x, inset);
    cairo_line_to(cr, x, print.margin - 3);
    cairo_move_to(cr, x, height - print.margin + 3);
    cairo_line_to(cr, x, height - inset);
  }
  for (double y : ys) {
    cairo_move_to(cr, inset, y);
    cairo_line_to(cr, print.margin - 3, y);
    cairo_move_to(cr, width - print.margin + 3, y);
    cairo_line_to(cr, width - inset, y);
  }
  setColour(cr, kInk);
  cairo_set_line_width(cr, 0.4);
  cairo_stroke(cr);
}

// The key page: the poster in small with its sheets numbered on it, and
// how to put them together.
void drawKeyPage(WallPdf& wall, const WallLayout& layout, const WallPrint& print,
                 int rows, int columns) {
  const double width = print.page.width, height = print.page.height;
  beginPage(wall, width, height);
  cairo_t* cr = wall.cr;
  const double left = print.margin + 12;
  double y = print.margin + 12;
  showText(wall, wall.title, kBold, 14, left, y, kInk);
  y += 22;
  const std::string lines[] = {
      std::to_string(print.sheets.size()) + " sheets in " + std::to_string(rows) + " rows of " +
          std::to_string(columns) + ", printed at their full size (no scaling).",
      "Trim each sheet along its crop marks on the left and at the top (not those of",
      "the first column or the first row), lay it over its neighbour so that the",
      "printing meets the neighbour's marks, and tape it from behind.",
  };
  for (const std::string& line : lines) {
    showText(wall, line, kRegular, kKeySize, left, y, kMuted);
    y += kKeySize * kWallLineHeight;
  }
  y += 10;
  // The poster in small, its boxes or sectors as shapes, under the cells
  // of the sheets (each what it shows less what its neighbours on the
  // right and below show again), numbered.
  double extentW = layout.width, extentH = layout.height;
  for (const WallSheet& sheet : print.sheets) {
    extentW = std::max(extentW, sheet.area.x + sheet.area.w);
    extentH = std::max(extentH, sheet.area.y + sheet.area.h);
  }
  const double room = width - 2 * left;
  const double roomHeight = height - y - print.margin - 12;
  const double scale = std::min(room / extentW, roomHeight / extentH);
  const double ox = left + (room - extentW * scale) / 2, oy = y;
  cairo_rectangle(cr, ox, oy, layout.width * scale, layout.height * scale);
  setColour(cr, kHeadFill);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_translate(cr, ox, oy);
  cairo_scale(cr, scale, scale);
  for (const WallBox& box : layout.boxes) {
    cairo_rectangle(cr, box.rect.x, box.rect.y, box.rect.w, box.rect.h);
  }
  for (const WallSector& sector : layout.sectors) sectorPath(cr, sector);
  cairo_restore(cr);
  setColour(cr, kFaint);
  cairo_fill(cr);
  for (const WallSheet& sheet : print.sheets) {
    const double w = sheet.area.w - (sheet.column < columns ? print.overlap : 0);
    const double h = sheet.area.h - (sheet.row < rows ? print.overlap : 0);
    const WallRect r{ox + sheet.area.x * scale, oy + sheet.area.y * scale, w * scale, h * scale};
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    const std::string number = std::to_string(sheet.number);
    const double size = std::clamp(std::min(r.w, r.h) / 3, 4.0, 12.0);
    const double textWidth = measure(wall, number, kBold, size);
    showText(wall, number, kBold, size, r.x + (r.w - textWidth) / 2, r.y + (r.h - size) / 2,
             kTag);
  }
  setColour(cr, kMuted);
  cairo_set_line_width(cr, 0.5);
  cairo_stroke(cr);
  endPage(wall);
}

// The poster on sheets: the key page, then each sheet at the chart's own
// size, its area inside its margin, clipped there, with its crop marks
// and its label.
void drawSheets(WallPdf& wall, const WallTree& tree, const WallLayout& layout,
                const WallPrint& print, const std::vector<bool>& targets) {
  int rows = 0, columns = 0;
  for (const WallSheet& sheet : print.sheets) {
    rows = std::max(rows, sheet.row);
    columns = std::max(columns, sheet.column);
  }
  drawKeyPage(wall, layout, print, rows, columns);
  const double width = print.page.width, height = print.page.height;
  for (const WallSheet& sheet : print.sheets) {
    beginPage(wall, width, height);
    cairo_t* cr = wall.cr;
    const double m = print.margin;
    // Cut at the left and top of the printed area; the neighbour on the
    // right and the one below are laid where the overlap begins.
    std::vector<double> xs = {m}, ys = {m};
    if (sheet.column < columns) xs.push_back(m + sheet.area.w - print.overlap);
    if (sheet.row < rows) ys.push_back(m + sheet.area.h - print.overlap);
    xs.push_back(m + sheet.area.w);
    ys.push_back(m + sheet.area.h);
    cropMarks(cr, print, width, height, xs, ys);
    // The sheet's place, up its left margin: turned, it stays apart from
    // the level texts that the margins hold of the boxes cut at the edge.
    const std::string label = sheetLabel(sheet, print.sheets.size());
    const double labelSize = 7;
    cairo_save(cr);
    cairo_translate(cr, (m - labelSize) / 2, (height + measure(wall, label, kRegular, labelSize)) / 2);
    cairo_rotate(cr, -M_PI / 2);
    showText(wall, label, kRegular, labelSize, 0, 0, kMuted, true);
    cairo_restore(cr);

    cairo_save(cr);
    cairo_rectangle(cr, m, m, sheet.area.w, sheet.area.h);
    cairo_clip(cr);
    cairo_translate(cr, m - sheet.area.x, m - sheet.area.y);
    drawChart(wall, tree, layout, View{sheet.area}, targets);
    drawPageText(wall);
    cairo_restore(cr);
    endPage(wall);
  }
}

}  // namespace

WallPdf* wallPdfOpenOn(Stream* out, const std::string& path, const std::string& title) {
  auto wall = std::make_unique<WallPdf>();
  wall->out = out;
  wall->path = path;
  wall->title = title;
  const std::string unreadable = loadFaces(*wall);
  if (!unreadable.empty()) {
    fflush(stdout);
    fprintf(stderr, "Unable to open the font %s for %s\n", unreadable.c_str(), path.c_str());
    endRun(255);
  }
  return wall.release();
}

double wallPdfMeasure(WallPdf* wall, const std::string& utf8, double typeSize, bool bold) {
  return measure(*wall, utf8, bold ? kBold : kRegular, typeSize);
}

void wallPdfClose(WallPdf* wall, const WallTree& tree, const WallLayout& layout,
                  const WallPrint& print) {
  std::unique_ptr<WallPdf> owned(wall);  // freed however the close ends
  const std::vector<bool> targets = linkTargets(tree);
  if (print.sheets.empty()) {
    drawOnePage(*wall, tree, layout, print.page, targets);
  } else {
    drawSheets(*wall, tree, layout, print, targets);
  }
  cairo_tag_end(wall->cr, kDocumentTag);
  cairo_surface_finish(wall->surface);
  checkCairo(*wall);
  const bool closed = streamClose(std::exchange(wall->out, nullptr)) == 0;
  const std::string path = wall->path;
  owned.reset();
  if (!closed) writeFailure(path);
}

void wallPdfAbort(WallPdf* wall) { delete wall; }
