// Text and shapes on cairo PDF pages, as the chart book sets them: the
// book's faces (DejaVu Sans and Serif and their condensed faces) and
// colours, texts shaped once and kept (by HarfBuzz where that sets them
// exactly as Pango would, else by Pango), drawn in batches at each
// page's end, links and named destinations, and the check that the fonts'
// files can be read (a font that cannot be read would draw its texts as
// empty boxes).
//
// All measures are PDF points (1/72 inch) from the top left of the page.
#pragma once

#include <cairo.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/pdfjoin.h"

struct PdfRect {
  double x, y, width, height;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  double middle() const { return y + height / 2; }
};

// A face of the book's fonts, as Pango selects it.  Each is described as
// its font describes itself (DejaVu's condensed faces are semi-condensed
// to fontconfig): Pango measures a font's metrics with a layout set in the
// font's own description, and a description unlike the one a text asked
// for is matched anew, by two threads Pango starts for every description
// and size a font map has not matched yet.
struct PdfFace {
  const char* family;
  PangoWeight weight;
  PangoStyle style;
  PangoStretch stretch;
};
inline constexpr PdfFace kTitleFace{"DejaVu Serif", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL,
                                    PANGO_STRETCH_NORMAL};
inline constexpr PdfFace kPlainFace{"DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL,
                                    PANGO_STRETCH_NORMAL};
inline constexpr PdfFace kBoldFace{"DejaVu Sans", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL,
                                   PANGO_STRETCH_NORMAL};
inline constexpr PdfFace kNameFace{"DejaVu Sans", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL,
                                   PANGO_STRETCH_SEMI_CONDENSED};
inline constexpr PdfFace kValueFace{"DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL,
                                    PANGO_STRETCH_SEMI_CONDENSED};
inline constexpr PdfFace kLabelFace{"DejaVu Serif", PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC,
                                    PANGO_STRETCH_SEMI_CONDENSED};
inline constexpr PdfFace kLinkFace{"DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_OBLIQUE,
                                   PANGO_STRETCH_SEMI_CONDENSED};
inline constexpr PdfFace kTabFace{"DejaVu Sans", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL,
                                  PANGO_STRETCH_SEMI_CONDENSED};

// The book's colours.
struct PdfColour {
  double r, g, b;
  bool operator==(const PdfColour&) const = default;
};
inline constexpr PdfColour kInk{0.10, 0.10, 0.12};
inline constexpr PdfColour kMuted{0.40, 0.40, 0.44};
inline constexpr PdfColour kRule{0.62, 0.62, 0.66};
inline constexpr PdfColour kFaint{0.78, 0.78, 0.80};
inline constexpr PdfColour kBoxFill{1, 1, 1};
inline constexpr PdfColour kHeadFill{0.96, 0.95, 0.92};
inline constexpr PdfColour kTag{0.24, 0.32, 0.42};
inline constexpr PdfColour kLink{0.06, 0.30, 0.62};
inline constexpr PdfColour kShade{0.95, 0.95, 0.96};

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
struct PdfGlyphRun {
  cairo_scaled_font_t* font = nullptr;  // referenced
  std::vector<cairo_glyph_t> glyphs;
  std::string utf8;
  std::vector<cairo_text_cluster_t> clusters;
};

// The glyphs of one font and colour on a page, placed on the page, drawn
// with one call when the page ends; see PdfCanvas::pageText.
struct PdfGlyphBatch {
  PdfColour colour{};
  PdfGlyphRun run;
};

// A text set in a face at a size, on one line or wrapped to a width: its
// extents, its glyph runs and its underline.  A text the runs cannot show
// as Pango would (right to left, glyphs missing from every font) keeps
// its layout and is drawn by Pango.
struct PdfShapedText {
  double width = 0, height = 0, baseline = 0;
  std::vector<PdfGlyphRun> runs;
  std::vector<PdfRect> underline;
  PangoLayout* layout = nullptr;
};

// Where a page's shapes stand, bottom up: the tints behind things, the
// marks on them (number tags, underlines), then the lines.
enum class PdfLayer { Ground, Mark, Line };

// The shapes of one layer and style on a page, gathered into one path and
// drawn with one call when the page ends; see PdfCanvas::pageShapes.
struct PdfShapeBatch {
  PdfLayer layer = PdfLayer::Ground;
  PdfColour colour{};
  double lineWidth = 0;  // lines only
  bool dashed = false;
  std::vector<cairo_path_data_t> path;
};

struct PdfTextCache {
  using Map = std::unordered_map<std::string, std::unique_ptr<PdfShapedText>>;
  Map current, older;
};

// A face of the book's as fontconfig matches it for Pango, found once a
// run: its file as HarfBuzz shapes with it and as cairo draws it.  The
// cairo face is the very one Pango's fonts of the face draw with.
struct PdfDirectFace {
  PdfFace face;
  hb_face_t* shaper = nullptr;
  cairo_font_face_t* font = nullptr;
};
// The faces of a run, shared by its threads (neither HarfBuzz's faces nor
// cairo's change once made); a face fontconfig could not match as Pango
// would, or whose file has no glyphs, is left out, and its texts go to
// Pango.
struct PdfFaces {
  std::vector<PdfDirectFace> faces;
  PdfFaces() = default;
  PdfFaces(const PdfFaces&) = delete;
  PdfFaces& operator=(const PdfFaces&) = delete;
  ~PdfFaces();
};

// A face at a size, as one thread shapes and draws with it.
struct PdfDirectFont {
  const PdfDirectFace* face;
  int size;  // Pango units
  hb_font_t* shaper;
  cairo_scaled_font_t* font;
  int ascent, height;  // Pango units
};

// What draws PDF pages on one thread: its cairo surface, the run's faces
// and its fonts of them at the sizes met, and, once a text needs Pango,
// its own Pango font map (a font map serves one thread), so that freeing
// it frees its fonts and their fontconfig patterns.  Set width and height
// (the page's, in points), then pdfCanvasBeginText; a surface is begun and
// ended for each document drawn.
struct PdfCanvas {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  const PdfFaces* faces = nullptr;
  cairo_font_options_t* options = nullptr;  // as Pango's context has them
  std::vector<PdfDirectFont> directFonts;
  hb_buffer_t* shaping = nullptr;
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  PangoFontDescription* font = nullptr;
  PangoAttrList* underline = nullptr;
  PangoLayout* layout = nullptr;  // sets the texts HarfBuzz alone does not
  PdfTextCache shaped;
  // The page's texts, drawn at its end above everything else on it: one
  // call a font and colour costs cairo far less than one a text.  Nothing
  // drawn on a page covers a text, so the order changes nothing seen.
  std::vector<PdfGlyphBatch> pageText;
  // The page's texts that Pango draws itself (see PdfShapedText), with a
  // reference each, drawn after the batches.
  struct PangoText {
    PangoLayout* layout;
    double x, y;
    PdfColour colour;
  };
  std::vector<PangoText> pageLayouts;
  // The page's shapes, drawn at its end below its texts, layer by layer:
  // a path a style rather than one a shape.  Shapes of one layer do not
  // overlap, so drawing them out of order changes nothing seen.
  std::vector<PdfShapeBatch> pageShapes;
  // The links of the page being drawn, and of every page the surface
  // showed, page by page: the book's file gets them from the join, so
  // that cairo keeps no tags for them.
  std::vector<PdfLink> pageLinks;
  std::vector<std::vector<PdfLink>> links;
  // Set while something is drawn under a transformation of its own: its
  // texts and shapes are drawn at once.
  bool drawNow = false;
  double width = 0;
  double height = 0;
  // A font whose file could not be read, described, once one was met: its
  // texts would show as empty boxes, so nothing this canvas drew since
  // may be kept.
  std::string unreadableFont;
};

// Text for Pango and cairo: invalid UTF-8 becomes U+FFFD rather than an
// error of the whole document.
std::string pdfValidUtf8(const std::string& text);
// Whether the font's file could be read.  fontconfig names a font by its
// file without opening it; a file that cannot be opened (no descriptor
// left, the font removed) shows only when the font is used, as a font
// without glyphs or without a cairo font, whose texts are empty boxes.
bool pdfFontReadable(PangoFont* font);
// The font as its description names it, without its size (fallback for
// no font), for the message of a font that cannot be read.
std::string pdfFontName(PangoFont* font, const char* fallback);

// Sets the canvas up to set texts in the run's faces as for a page of
// width and height: unhinted metrics, so that a text measures the same at
// every size and as drawn.
void pdfCanvasBeginText(PdfCanvas& canvas, const PdfFaces& faces);
// Begins a PDF surface whose bytes go to write (see cairo_pdf_surface_
// create_for_stream), with title and the creator in its metadata.
void pdfCanvasBeginSurface(PdfCanvas& canvas, cairo_write_func_t write, void* closure,
                           const std::string& title);
// Finishes the surface begun; false when cairo failed.
bool pdfCanvasEndSurface(PdfCanvas& canvas);
// Drops what a surface left half drawn (memory ran out in it): its page's
// batches and its surface.
void pdfCanvasAbandon(PdfCanvas& canvas);
// Frees what pdfCanvasBeginText made, if it was called, and any surface;
// the canvas can be freed again.
void pdfCanvasFree(PdfCanvas& canvas);

// Sets one text once, so that fontconfig reads its configuration and
// fonts on this thread before other threads share them, and finds the
// run's faces.  The description of the font found when its file cannot be
// read, else "".
std::string pdfCheckFonts(PdfFaces& faces);

// The text set in face at size, on one line when wrapWidth < 0, else
// wrapped to wrapWidth; from the canvas's cache when it is there.  It
// stays valid for at least kShapedTextsKept further new texts.  A font
// found unreadable is noted in canvas.unreadableFont.
const PdfShapedText* shapeText(PdfCanvas& canvas, const std::string& text, const PdfFace& face,
                               double size, double wrapWidth = -1, bool underline = false);

// A text and the size it was set at.
struct PdfFittedText {
  const PdfShapedText* text;
  double size;
};
// Sets text at the largest size from size down to minSize at which it
// stands on one line of width; a text still too wide at minSize is
// wrapped to width there.
PdfFittedText fitText(PdfCanvas& canvas, const std::string& text, const PdfFace& face, double size,
                      double minSize, double width, bool underline = false);

// Draws text with its top left at x, y: its glyphs go to the page's
// batches, its underline to its marks.
void showText(PdfCanvas& canvas, const PdfShapedText* text, double x, double y,
              const PdfColour& colour);
// Draws text at x, y as a link to the named destination.
void showLink(PdfCanvas& canvas, const PdfShapedText* text, double x, double y,
              const std::string& dest);
// Makes area a link to the named destination.  The link's area is given
// in the page's own coordinates, whatever the current transformation.
void linkArea(PdfCanvas& canvas, const PdfRect& area, const std::string& dest);
// Names the top of the current page as a destination.
void markDestination(PdfCanvas& canvas, const std::string& name);

// Fills the current path in colour, on the page's layer.
void fillPath(PdfCanvas& canvas, PdfLayer layer, const PdfColour& colour, bool preserve = false);
// Strokes the current path, solid or dashed, above every fill.
void strokePath(PdfCanvas& canvas, const PdfColour& colour, double lineWidth, bool dashed = false);
void roundedRect(cairo_t* cr, const PdfRect& r, double radius);
void horizontalRule(PdfCanvas& canvas, double x0, double x1, double y, double lineWidth,
                    const PdfColour& colour);
// Draws the page's batched shapes, layer by layer, and empties the batches.
void drawPageShapes(PdfCanvas& canvas);
// Ends the page: its shapes, then its texts, drawn, and the page shown.
void pdfEndPage(PdfCanvas& canvas);
