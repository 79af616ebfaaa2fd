#include "render/pdftext.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

void setColour(cairo_t* cr, const PdfColour& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Sizes and widths as Pango takes them, in its units; a width < 0 is none.
struct PangoMeasures {
  int size, wrapWidth;
};

PangoMeasures pangoMeasures(double size, double wrapWidth) {
  return {static_cast<int>(size * PANGO_SCALE),
          wrapWidth < 0 ? -1 : static_cast<int>(wrapWidth * PANGO_SCALE)};
}

// Unhinted metrics: text measures the same at every size, and as drawn.
cairo_font_options_t* unhintedOptions() {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  return options;
}

// The font options of the canvas's texts: those of a PDF surface with
// metrics and outlines unhinted, as the Pango context merges them.
cairo_font_options_t* textFontOptions(cairo_surface_t* page) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_surface_get_font_options(page, options);
  cairo_font_options_t* unhinted = unhintedOptions();
  cairo_font_options_merge(options, unhinted);
  cairo_font_options_destroy(unhinted);
  return options;
}

// Makes the canvas's Pango font map and context, set up as for a page of
// the canvas's size, and its layout.
void beginPango(PdfCanvas& r) {
  cairo_surface_t* page = cairo_pdf_surface_create_for_stream(nullptr, nullptr, r.width, r.height);
  cairo_t* cr = cairo_create(page);
  r.fontMap = pango_cairo_font_map_new();
  r.context = pango_font_map_create_context(r.fontMap);
  pango_cairo_update_context(cr, r.context);
  cairo_destroy(cr);
  cairo_surface_destroy(page);
  cairo_font_options_t* options = unhintedOptions();
  pango_cairo_context_set_font_options(r.context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(r.context, FALSE);
  // The language the context sets texts in anyway, set outright: Pango
  // then asks for the fonts of empty lines in it too, and finds them among
  // those it has matched for the texts instead of matching them again.
  pango_context_set_language(r.context, pango_language_get_default());
  r.font = pango_font_description_new();
  r.underline = pango_attr_list_new();
  pango_attr_list_insert(r.underline, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  r.layout = pango_layout_new(r.context);
}

// fontconfig's width for a Pango stretch.
int fcWidth(PangoStretch stretch) {
  static constexpr int kWidths[] = {
      FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED, FC_WIDTH_CONDENSED,
      FC_WIDTH_SEMICONDENSED,  FC_WIDTH_NORMAL,         FC_WIDTH_SEMIEXPANDED,
      FC_WIDTH_EXPANDED,       FC_WIDTH_EXTRAEXPANDED,  FC_WIDTH_ULTRAEXPANDED};
  return kWidths[stretch];
}

int fcSlant(PangoStyle style) {
  return style == PANGO_STYLE_ITALIC    ? FC_SLANT_ITALIC
         : style == PANGO_STYLE_OBLIQUE ? FC_SLANT_OBLIQUE
                                        : FC_SLANT_ROMAN;
}

// The font fontconfig matches for face as Pango asks for it (in the
// context's language and font options, at a size that selects nothing
// among scalable fonts), or null.
FcPattern* matchFace(const PdfFace& face, const cairo_font_options_t* options) {
  constexpr double kPixels = 10, kDpi = 96;
  FcPattern* asked = FcPatternCreate();
  FcPatternAddInteger(asked, "pangoversion", pango_version());
  FcPatternAddDouble(asked, FC_WEIGHT, FcWeightFromOpenTypeDouble(face.weight));
  FcPatternAddInteger(asked, FC_SLANT, fcSlant(face.style));
  FcPatternAddInteger(asked, FC_WIDTH, fcWidth(face.stretch));
  FcPatternAddBool(asked, FC_VARIABLE, FcDontCare);
  FcPatternAddDouble(asked, FC_DPI, kDpi);
  FcPatternAddDouble(asked, FC_SIZE, kPixels * 72 / kDpi);
  FcPatternAddDouble(asked, FC_PIXEL_SIZE, kPixels);
  FcPatternAddString(asked, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.family));
  FcPatternAddString(asked, FC_LANG, reinterpret_cast<const FcChar8*>(
                                         pango_language_to_string(pango_language_get_default())));
  FcConfigSubstitute(nullptr, asked, FcMatchPattern);
  cairo_ft_font_options_substitute(options, asked);
  FcDefaultSubstitute(asked);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, asked, &result);
  FcPatternDestroy(asked);
  return match;
}

// Whether cairo and HarfBuzz draw and shape the matched font as Pango
// does: unchanged by fontconfig (no matrix, no emboldening, no features
// or variations added).
bool plainMatch(FcPattern* match) {
  FcMatrix* matrix;
  FcBool embolden;
  FcChar8* string;
  return FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) != FcResultMatch &&
         !(FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden) &&
         FcPatternGetString(match, FC_FONT_FEATURES, 0, &string) != FcResultMatch &&
         FcPatternGetString(match, FC_FONT_VARIATIONS, 0, &string) != FcResultMatch;
}

constexpr const PdfFace* kBookFaces[] = {&kTitleFace, &kPlainFace, &kBoldFace, &kNameFace,
                                         &kValueFace, &kLabelFace, &kLinkFace, &kTabFace};

void findFaces(PdfFaces& faces) {
  cairo_surface_t* page = cairo_pdf_surface_create_for_stream(nullptr, nullptr, 100, 100);
  cairo_font_options_t* options = textFontOptions(page);
  cairo_surface_destroy(page);
  for (const PdfFace* face : kBookFaces) {
    FcPattern* match = matchFace(*face, options);
    if (!match) continue;
    FcChar8* file;
    int index = 0;
    hb_face_t* shaper = nullptr;
    if (plainMatch(match) && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      hb_blob_t* blob = hb_blob_create_from_file_or_fail(reinterpret_cast<const char*>(file));
      if (blob) {
        shaper = hb_face_create(blob, static_cast<unsigned>(index));
        hb_blob_destroy(blob);
        if (hb_face_get_glyph_count(shaper) == 0) {
          hb_face_destroy(shaper);
          shaper = nullptr;
        }
      }
    }
    if (shaper) {
      cairo_font_face_t* font = cairo_ft_font_face_create_for_pattern(match);
      if (cairo_font_face_status(font) == CAIRO_STATUS_SUCCESS) {
        faces.faces.push_back({*face, shaper, font});
      } else {
        cairo_font_face_destroy(font);
        hb_face_destroy(shaper);
      }
    }
    FcPatternDestroy(match);
  }
  cairo_font_options_destroy(options);
}

bool sameFace(const PdfFace& a, const PdfFace& b) {
  return strcmp(a.family, b.family) == 0 && a.weight == b.weight && a.style == b.style &&
         a.stretch == b.stretch;
}

// The canvas's font of face at size (Pango units), made at first use as
// Pango makes its own: HarfBuzz's scale in Pango units, cairo's font
// scaled to the size in points; null when the face is not one of the
// run's or cairo cannot make the font.
const PdfDirectFont* directFont(PdfCanvas& book, const PdfFace& face, int size) {
  for (const PdfDirectFont& f : book.directFonts) {
    if (f.size == size && sameFace(f.face->face, face)) return f.shaper ? &f : nullptr;
  }
  const PdfDirectFace* found = nullptr;
  for (const PdfDirectFace& d : book.faces->faces) {
    if (sameFace(d.face, face)) found = &d;
  }
  if (!found) return nullptr;
  PdfDirectFont f{found, size, nullptr, nullptr, 0, 0};
  cairo_matrix_t scale, identity;
  cairo_matrix_init_scale(&scale, size / double(PANGO_SCALE), size / double(PANGO_SCALE));
  cairo_matrix_init_identity(&identity);
  cairo_scaled_font_t* font =
      cairo_scaled_font_create(found->font, &scale, &identity, book.options);
  if (cairo_scaled_font_status(font) == CAIRO_STATUS_SUCCESS) {
    f.font = font;
    f.shaper = hb_font_create(found->shaper);
    hb_font_set_scale(f.shaper, size, size);
    hb_font_extents_t extents;
    hb_font_get_h_extents(f.shaper, &extents);
    f.ascent = extents.ascender;
    f.height = extents.ascender - extents.descender;
  } else {
    cairo_scaled_font_destroy(font);
  }
  book.directFonts.push_back(f);
  return f.shaper ? &book.directFonts.back() : nullptr;
}

// Whether HarfBuzz shapes c, in a text of such characters, as Pango does:
// a letter of the Latin alphabets, a digit, a space or a punctuation mark
// of one line, never combining, never an emoji, never a control.
bool directChar(gunichar c) {
  if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad || c == 0xa9 || c == 0xae) return false;
  return c < 0x250 || (c >= 0x2010 && c <= 0x2027);
}

// What HarfBuzz is given for a text: its font, script and language.
struct DirectShaping {
  const PdfDirectFont* font;
  hb_script_t script;
  hb_language_t language;
};

// Shapes the bytes [start, end) of text, as Pango shapes an item of a
// paragraph (the text around it its context), into the canvas's buffer.
void shapeItem(PdfCanvas& book, const DirectShaping& how, const std::string& text, int start,
               int end) {
  if (!book.shaping) book.shaping = hb_buffer_create();
  hb_buffer_t* buffer = book.shaping;
  hb_buffer_clear_contents(buffer);
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, how.script);
  hb_buffer_set_language(buffer, how.language);
  hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  const int length = static_cast<int>(text.size());
  unsigned flags = 0;
  if (start == 0) flags |= HB_BUFFER_FLAG_BOT;
  if (end == length) flags |= HB_BUFFER_FLAG_EOT;
  hb_buffer_set_flags(buffer, static_cast<hb_buffer_flags_t>(flags));
  hb_buffer_set_invisible_glyph(buffer, PANGO_GLYPH_EMPTY);
  hb_buffer_add_utf8(buffer, text.data(), length, static_cast<unsigned>(start), end - start);
  hb_shape(how.font->shaper, buffer, nullptr, 0);
}

// The advance of the buffer's glyphs of the bytes before end.
int advanceBefore(hb_buffer_t* buffer, unsigned end) {
  unsigned count;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, nullptr);
  int x = 0;
  for (unsigned g = 0; g < count && info[g].cluster < end; ++g) x += position[g].x_advance;
  return x;
}

// The buffer's glyphs as a line of shaped, the bytes [start, end) of text,
// with its baseline y below the top (Pango units); a space that ends a
// line broken after it is neither drawn nor takes room.  The line's width.
int addLine(PdfCanvas& book, const DirectShaping& how, const std::string& text, int start,
            int end, int y, bool brokenAfter, bool underline, PdfShapedText& shaped) {
  hb_buffer_t* buffer = book.shaping;
  unsigned count;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, nullptr);
  if (brokenAfter && count > 0 && text[static_cast<size_t>(end) - 1] == ' ') {
    info[count - 1].codepoint = PANGO_GLYPH_EMPTY;
    position[count - 1].x_advance = 0;
  }
  const PdfDirectFont* font = how.font;
  PdfGlyphRun run;
  run.utf8.assign(text, static_cast<size_t>(start), static_cast<size_t>(end - start));
  int x = 0;
  PangoRectangle ink{0, 0, 0, 0};  // x and width, as Pango's glyph string extents
  for (unsigned g = 0; g < count; ++g) {
    if (info[g].codepoint != PANGO_GLYPH_EMPTY) {
      run.glyphs.push_back({info[g].codepoint,
                            static_cast<double>(x + position[g].x_offset) / PANGO_SCALE,
                            static_cast<double>(y - position[g].y_offset) / PANGO_SCALE});
    }
    cairo_text_extents_t glyph{};
    if (underline && info[g].codepoint != PANGO_GLYPH_EMPTY) {
      cairo_glyph_t one{info[g].codepoint, 0, 0};
      cairo_scaled_font_glyph_extents(font->font, &one, 1, &glyph);
    }
    const int inkWidth = pango_units_from_double(glyph.width);
    if (inkWidth != 0 && pango_units_from_double(glyph.height) != 0) {
      const int left = x + pango_units_from_double(glyph.x_bearing) + position[g].x_offset;
      const int right = left + inkWidth;
      if (ink.width == 0) {
        ink.x = left;
        ink.width = inkWidth;
      } else {
        const int from = std::min(ink.x, left);
        ink.width = std::max(ink.x + ink.width, right) - from;
        ink.x = from;
      }
    }
    x += position[g].x_advance;
    const bool starts = g == 0 || info[g].cluster != info[g - 1].cluster;
    if (starts) run.clusters.push_back({0, 0});
    if (info[g].codepoint != PANGO_GLYPH_EMPTY) ++run.clusters.back().num_glyphs;
    const unsigned next = g + 1 < count ? info[g + 1].cluster : static_cast<unsigned>(end);
    if (next != info[g].cluster) {
      run.clusters.back().num_bytes = static_cast<int>(next - info[g].cluster);
    }
  }
  run.font = cairo_scaled_font_reference(font->font);
  shaped.runs.push_back(std::move(run));
  if (underline) {
    // Pango's underline of a run: from its font's metrics, below the
    // baseline, under both its ink and its advance.
    hb_position_t thickness = PANGO_SCALE, offset = -PANGO_SCALE;
    hb_position_t value;
    if (hb_ot_metrics_get_position(font->shaper, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &value) &&
        value != 0)
      thickness = value;
    if (hb_ot_metrics_get_position(font->shaper, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &value) &&
        value != 0)
      offset = value;
    const double s = PANGO_SCALE;
    shaped.underline.push_back(PdfRect{std::min(ink.x, 0) / s, (y - offset) / s,
                                       std::max(ink.width, x) / s, thickness / s});
  }
  return x;
}

// text set in face at measures as Pango would set it, shaped by HarfBuzz:
// on one line, or wrapped at single spaces between words of letters and
// digits; null when Pango might set it otherwise.
std::unique_ptr<PdfShapedText> shapeDirect(PdfCanvas& book, const std::string& text,
                                           const PdfFace& face, PangoMeasures measures,
                                           bool underline) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return nullptr;
  const PdfDirectFont* font = directFont(book, face, measures.size);
  if (!font) return nullptr;
  auto shaped = std::make_unique<PdfShapedText>();
  shaped->height = static_cast<double>(font->height) / PANGO_SCALE;
  shaped->baseline = static_cast<double>(font->ascent) / PANGO_SCALE;
  if (text.empty()) return shaped;
  GUnicodeScript script = G_UNICODE_SCRIPT_COMMON;
  bool breaksAtSpacesOnly = text.front() != ' ' && text.back() != ' ';
  gunichar last = 0;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    hb_codepoint_t glyph;
    if (!directChar(c) || !hb_font_get_nominal_glyph(font->shaper, c, &glyph)) return nullptr;
    const GUnicodeScript s = g_unichar_get_script(c);
    if (s == G_UNICODE_SCRIPT_LATIN) script = s;
    else if (s != G_UNICODE_SCRIPT_COMMON) return nullptr;
    // A hyphen before a digit (a name's RIN) is no place to break.
    const bool hyphenBeforeDigit =
        c == '-' && g_unichar_isalnum(last) && g_ascii_isdigit(p[1]);
    if (!(g_unichar_isalnum(c) || (c == ' ' && last != ' ') || c == ',' || c == '.' ||
          hyphenBeforeDigit))
      breaksAtSpacesOnly = false;
    last = c;
  }
  // The language as Pango's itemizer derives it from the context's.
  PangoLanguage* language = pango_language_get_default();
  const auto pangoScript = static_cast<PangoScript>(script);
  if (!language || !pango_language_includes_script(language, pangoScript)) {
    language = pango_script_get_sample_language(pangoScript);
    if (!language) language = pango_language_from_string("xx");
  }
  const DirectShaping how{
      font, static_cast<hb_script_t>(g_unicode_script_to_iso15924(script)),
      hb_language_from_string(pango_language_to_string(language), -1)};
  const int length = static_cast<int>(text.size());
  const int wrap = measures.wrapWidth;
  // Line by line, as Pango breaks a paragraph: the rest shaped whole; if
  // it is too wide, broken after the last space before the width, by the
  // advances of the rest as shaped, and the line shaped again.
  int width = 0, y = font->ascent;
  for (int start = 0; start < length; y += font->height) {
    shapeItem(book, how, text, start, length);
    int end = length;
    if (wrap >= 0 && advanceBefore(book.shaping, static_cast<unsigned>(length)) > wrap) {
      if (!breaksAtSpacesOnly) return nullptr;
      end = -1;
      for (int p = start + 1; p < length; ++p) {
        if (text[static_cast<size_t>(p)] != ' ') continue;
        if (advanceBefore(book.shaping, static_cast<unsigned>(p)) > wrap) break;
        end = p + 1;
      }
      if (end < 0) return nullptr;  // a word wider than the width
      shapeItem(book, how, text, start, end);
    }
    const int w = addLine(book, how, text, start, end, y, end < length, underline, *shaped);
    if (wrap >= 0 && w > wrap) return nullptr;
    width = std::max(width, w);
    start = end;
  }
  shaped->width = static_cast<double>(width) / PANGO_SCALE;
  shaped->height = static_cast<double>(y - font->ascent) / PANGO_SCALE;
  return shaped;
}

// Sets text in the book's layout in face at measures.size: on one line
// when measures.wrapWidth < 0, else wrapped to it.
void setLayout(PdfCanvas& book, const std::string& text, const PdfFace& face,
               PangoMeasures measures, bool underline) {
  if (!book.layout) beginPango(book);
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
  std::string valid = pdfValidUtf8(text);
  pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
}

bool sameColour(const PdfColour& a, const PdfColour& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// Moves the current path to the page's batch of its layer and style.
void batchPath(PdfCanvas& book, PdfLayer layer, const PdfColour& colour, double lineWidth,
               bool dashed, bool preserve) {
  cairo_t* cr = book.cr;
  PdfShapeBatch* batch = nullptr;
  for (PdfShapeBatch& b : book.pageShapes) {
    if (b.layer == layer && sameColour(b.colour, colour) && b.lineWidth == lineWidth &&
        b.dashed == dashed) {
      batch = &b;
      break;
    }
  }
  if (!batch) {
    book.pageShapes.push_back(PdfShapeBatch{layer, colour, lineWidth, dashed, {}});
    batch = &book.pageShapes.back();
  }
  cairo_path_t* path = cairo_copy_path(cr);
  batch->path.insert(batch->path.end(), path->data, path->data + path->num_data);
  cairo_path_destroy(path);
  if (!preserve) cairo_new_path(cr);
}

constexpr double kDash[] = {2.5, 2};

// Whether cairo can show the run as Pango's renderer would: left to right,
// every glyph found.
bool plainRun(const PangoGlyphItem* run) {
  if (run->item->analysis.level & 1) return false;
  for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
    if (run->glyphs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG) return false;
  }
  return true;
}

}  // namespace

bool pdfFontReadable(PangoFont* font) {
  if (!font) return false;
  cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return false;
  hb_font_t* shaper = pango_font_get_hb_font(font);
  return shaper && hb_face_get_glyph_count(hb_font_get_face(shaper)) > 0;
}

std::string pdfFontName(PangoFont* font, const char* fallback) {
  if (!font) return fallback;
  PangoFontDescription* description = pango_font_describe(font);
  pango_font_description_unset_fields(description, PANGO_FONT_MASK_SIZE);
  char* text = pango_font_description_to_string(description);
  std::string name = text;
  g_free(text);
  pango_font_description_free(description);
  return name;
}

namespace {

// Notes the first font of the book's that could not be read.
void noteUnreadableFont(PdfCanvas& book, PangoFont* font) {
  if (book.unreadableFont.empty()) book.unreadableFont = pdfFontName(font, "(none)");
}

// The glyphs, clusters and underline of a line run drawn with its
// baseline's left end at x, y (Pango units from the text's top left),
// as Pango's cairo renderer places them.
void addRun(PangoGlyphItem* run, const char* text, int x, int y, bool underline,
            PdfShapedText& shaped) {
  PangoFont* font = run->item->analysis.font;
  PdfGlyphRun out;
  out.font = cairo_scaled_font_reference(pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)));
  out.utf8.assign(text + run->item->offset, static_cast<size_t>(run->item->length));
  const PangoGlyphString* glyphs = run->glyphs;
  int position = 0;
  for (int g = 0; g < glyphs->num_glyphs; ++g) {
    const PangoGlyphInfo& info = glyphs->glyphs[g];
    if (info.glyph != PANGO_GLYPH_EMPTY) {
      out.glyphs.push_back(
          {info.glyph, (x + static_cast<double>(position + info.geometry.x_offset)) / PANGO_SCALE,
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
    shaped.underline.push_back(PdfRect{(x + std::min(ink.x, logical.x)) / s, (y + below) / s,
                                       std::max(ink.width, logical.width) / s, thickness / s});
  }
  shaped.runs.push_back(std::move(out));
}

void freeShapedText(PdfShapedText& shaped) {
  for (PdfGlyphRun& run : shaped.runs) cairo_scaled_font_destroy(run.font);
  if (shaped.layout) g_object_unref(shaped.layout);
}

// The book's layout, as set by setLayout, made into a PdfShapedText.
std::unique_ptr<PdfShapedText> shapeLayout(PdfCanvas& book, bool underline) {
  auto shaped = std::make_unique<PdfShapedText>();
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
      if (!pdfFontReadable(run->item->analysis.font)) {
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

void freeShapedTexts(PdfTextCache& cache) {
  for (PdfTextCache::Map* map : {&cache.current, &cache.older}) {
    for (auto& entry : *map) freeShapedText(*entry.second);
    map->clear();
  }
}

void showRun(cairo_t* cr, const PdfGlyphRun& run) {
  cairo_set_scaled_font(cr, run.font);
  cairo_show_text_glyphs(cr, run.utf8.data(), static_cast<int>(run.utf8.size()), run.glyphs.data(),
                         static_cast<int>(run.glyphs.size()), run.clusters.data(),
                         static_cast<int>(run.clusters.size()),
                         static_cast<cairo_text_cluster_flags_t>(0));
}

// Adds run placed at x, y to the end of to.
void appendRun(PdfGlyphRun& to, const PdfGlyphRun& run, double x, double y) {
  for (cairo_glyph_t g : run.glyphs) to.glyphs.push_back({g.index, g.x + x, g.y + y});
  to.utf8 += run.utf8;
  to.clusters.insert(to.clusters.end(), run.clusters.begin(), run.clusters.end());
}

// Draws the page's batched texts and empties the batches.
void drawPageText(PdfCanvas& book) {
  cairo_t* cr = book.cr;
  for (PdfGlyphBatch& b : book.pageText) {
    setColour(cr, b.colour);
    showRun(cr, b.run);
    cairo_scaled_font_destroy(b.run.font);
  }
  book.pageText.clear();
  for (const PdfCanvas::PangoText& t : book.pageLayouts) {
    setColour(cr, t.colour);
    cairo_move_to(cr, t.x, t.y);
    pango_cairo_show_layout(cr, t.layout);
    g_object_unref(t.layout);
  }
  book.pageLayouts.clear();
}

}  // namespace

PdfFaces::~PdfFaces() {
  for (PdfDirectFace& f : faces) {
    hb_face_destroy(f.shaper);
    cairo_font_face_destroy(f.font);
  }
}

// Text for Pango and cairo: invalid UTF-8 becomes U+FFFD rather than an
// error of the whole document.
std::string pdfValidUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// Fills the current path in colour, on the page's layer.
void fillPath(PdfCanvas& book, PdfLayer layer, const PdfColour& colour, bool preserve) {
  if (book.drawNow) {
    setColour(book.cr, colour);
    preserve ? cairo_fill_preserve(book.cr) : cairo_fill(book.cr);
    return;
  }
  batchPath(book, layer, colour, 0, false, preserve);
}

// Strokes the current path, solid or dashed, above every fill.
void strokePath(PdfCanvas& book, const PdfColour& colour, double lineWidth, bool dashed) {
  batchPath(book, PdfLayer::Line, colour, lineWidth, dashed, false);
}

// Draws the page's batched shapes, layer by layer, and empties the batches.
void drawPageShapes(PdfCanvas& book) {
  cairo_t* cr = book.cr;
  for (PdfLayer layer : {PdfLayer::Ground, PdfLayer::Mark, PdfLayer::Line}) {
    for (PdfShapeBatch& b : book.pageShapes) {
      if (b.layer != layer) continue;
      cairo_path_t path{CAIRO_STATUS_SUCCESS, b.path.data(), static_cast<int>(b.path.size())};
      cairo_new_path(cr);
      cairo_append_path(cr, &path);
      setColour(cr, b.colour);
      if (layer == PdfLayer::Line) {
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

// The text set in face at size, on one line when wrapWidth < 0, else
// wrapped to wrapWidth; from the cache when it is there.  The cache's key
// is all that Pango is given, so a text is the same whichever thread sets
// it and whatever that thread set before.
const PdfShapedText* shapeText(PdfCanvas& book, const std::string& text, const PdfFace& face,
                               double size, double wrapWidth, bool underline) {
  const PangoMeasures measures = pangoMeasures(size, wrapWidth);
  std::string key = face.family;
  char number[16];
  for (int n : {static_cast<int>(face.weight), static_cast<int>(face.style),
                static_cast<int>(face.stretch), measures.size, measures.wrapWidth,
                underline ? 1 : 0}) {
    key += '|';
    key.append(number, std::to_chars(number, number + sizeof number, n).ptr);
  }
  key += '|';
  key += text;
  PdfTextCache& cache = book.shaped;
  auto found = cache.current.find(key);
  if (found != cache.current.end()) return found->second.get();
  std::unique_ptr<PdfShapedText> shaped;
  auto old = cache.older.find(key);
  if (old != cache.older.end()) {
    shaped = std::move(old->second);
    cache.older.erase(old);
  } else {
    shaped = shapeDirect(book, text, face, measures, underline);
    if (!shaped) {
      setLayout(book, text, face, measures, underline);
      shaped = shapeLayout(book, underline);
    }
  }
  if (cache.current.size() >= kShapedTextsKept) {
    for (auto& entry : cache.older) freeShapedText(*entry.second);
    cache.older = std::move(cache.current);
    cache.current.clear();
  }
  return cache.current.emplace(std::move(key), std::move(shaped)).first->second.get();
}

// Sets text at the largest size from size down to minSize at which it
// stands on one line of width; a text still too wide at minSize is
// wrapped to width there.
PdfFittedText fitText(PdfCanvas& book, const std::string& text, const PdfFace& face, double size,
                      double minSize, double width, bool underline) {
  const PdfShapedText* shaped = shapeText(book, text, face, size, -1, underline);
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

// Draws text with its top left at x, y: its glyphs go to the page's
// batches, its underline to its marks.
void showText(PdfCanvas& book, const PdfShapedText* text, double x, double y,
              const PdfColour& colour) {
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
    for (const PdfRect& r : text->underline)
      cairo_rectangle(cr, x + r.x, y + r.y, r.width, r.height);
    fillPath(book, PdfLayer::Mark, colour);
  }
  for (const PdfGlyphRun& run : text->runs) {
    if (book.drawNow) {
      PdfGlyphRun placed{run.font, {}, {}, {}};
      appendRun(placed, run, x, y);
      setColour(cr, colour);
      showRun(cr, placed);
      continue;
    }
    PdfGlyphBatch* batch = nullptr;
    for (PdfGlyphBatch& b : book.pageText) {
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

// Makes area a link to the named destination.  The link's area is given
// in the page's own coordinates, whatever the current transformation.
void linkArea(PdfCanvas& book, const PdfRect& area, const std::string& dest) {
  double x0 = area.x, y0 = area.y;
  double x1 = area.right(), y1 = area.bottom();
  cairo_user_to_device(book.cr, &x0, &y0);
  cairo_user_to_device(book.cr, &x1, &y1);
  // To the hundredth of a point, a corner and the size, turned up the
  // right way up.
  auto hundredth = [](double v) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", v);
    return strtod(text, nullptr);
  };
  const double x = hundredth(x0), y = hundredth(y0);
  const double w = hundredth(x1 - x0), h = hundredth(y1 - y0);
  const double xs[2] = {x, x + w};
  const double ys[2] = {book.height - y, book.height - (y + h)};
  book.pageLinks.push_back({std::min(xs[0], xs[1]), std::min(ys[0], ys[1]),
                            std::max(xs[0], xs[1]), std::max(ys[0], ys[1]), dest});
}

// Draws text at x, y as a link to the named destination.
void showLink(PdfCanvas& book, const PdfShapedText* text, double x, double y,
              const std::string& dest) {
  linkArea(book, PdfRect{x, y, text->width, text->height}, dest);
  showText(book, text, x, y, kLink);
}

void markDestination(PdfCanvas& book, const std::string& name) {
  std::string attributes = "name='" + name + "' x=0 y=0";
  cairo_tag_begin(book.cr, CAIRO_TAG_DEST, attributes.c_str());
  cairo_tag_end(book.cr, CAIRO_TAG_DEST);
}

void roundedRect(cairo_t* cr, const PdfRect& r, double radius) {
  double x = r.x, y = r.y, w = r.width, h = r.height;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void horizontalRule(PdfCanvas& book, double x0, double x1, double y, double lineWidth,
                    const PdfColour& colour) {
  cairo_move_to(book.cr, x0, y);
  cairo_line_to(book.cr, x1, y);
  strokePath(book, colour, lineWidth);
}

void pdfEndPage(PdfCanvas& canvas) {
  drawPageShapes(canvas);
  drawPageText(canvas);
  cairo_show_page(canvas.cr);
  canvas.links.push_back(std::move(canvas.pageLinks));
  canvas.pageLinks.clear();
}

void pdfCanvasBeginText(PdfCanvas& r, const PdfFaces& faces) {
  r.faces = &faces;
  cairo_surface_t* page = cairo_pdf_surface_create_for_stream(nullptr, nullptr, r.width, r.height);
  r.options = textFontOptions(page);
  cairo_surface_destroy(page);
}

void pdfCanvasBeginSurface(PdfCanvas& r, cairo_write_func_t write, void* closure,
                           const std::string& title) {
  r.surface = cairo_pdf_surface_create_for_stream(write, closure, r.width, r.height);
  cairo_pdf_surface_set_metadata(r.surface, CAIRO_PDF_METADATA_TITLE, pdfValidUtf8(title).c_str());
  cairo_pdf_surface_set_metadata(r.surface, CAIRO_PDF_METADATA_CREATOR, "pedigree");
  r.cr = cairo_create(r.surface);
  cairo_set_line_join(r.cr, CAIRO_LINE_JOIN_ROUND);
}

bool pdfCanvasEndSurface(PdfCanvas& r) {
  cairo_destroy(r.cr);
  cairo_surface_finish(r.surface);
  const bool written = cairo_surface_status(r.surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(r.surface);
  r.cr = nullptr;
  r.surface = nullptr;
  return written;
}

void pdfCanvasAbandon(PdfCanvas& r) {
  for (PdfGlyphBatch& b : r.pageText) cairo_scaled_font_destroy(b.run.font);
  r.pageText.clear();
  for (const PdfCanvas::PangoText& t : r.pageLayouts) g_object_unref(t.layout);
  r.pageLayouts.clear();
  r.pageShapes.clear();
  r.pageLinks.clear();
  r.links.clear();
  r.drawNow = false;
  if (r.cr) cairo_destroy(r.cr);
  if (r.surface) cairo_surface_destroy(r.surface);
  r.cr = nullptr;
  r.surface = nullptr;
}

void pdfCanvasFree(PdfCanvas& r) {
  pdfCanvasAbandon(r);
  freeShapedTexts(r.shaped);
  for (PdfDirectFont& f : r.directFonts) {
    hb_font_destroy(f.shaper);
    cairo_scaled_font_destroy(f.font);
  }
  r.directFonts.clear();
  if (r.shaping) hb_buffer_destroy(r.shaping);
  r.shaping = nullptr;
  if (r.options) cairo_font_options_destroy(r.options);
  r.options = nullptr;
  if (!r.layout) return;
  g_object_unref(r.layout);
  g_object_unref(r.context);
  g_object_unref(r.fontMap);
  pango_font_description_free(r.font);
  pango_attr_list_unref(r.underline);
  r.layout = nullptr;
}

std::string pdfCheckFonts(PdfFaces& faces) {
  PangoFontMap* fontMap = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(fontMap);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 10");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "Pedigree", -1);
  int width, height;
  pango_layout_get_size(layout, &width, &height);
  PdfCanvas probe;
  for (GSList* r = pango_layout_get_line_readonly(layout, 0)->runs; r; r = r->next) {
    PangoFont* used = static_cast<PangoGlyphItem*>(r->data)->item->analysis.font;
    if (!pdfFontReadable(used)) noteUnreadableFont(probe, used);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(fontMap);
  if (probe.unreadableFont.empty()) findFaces(faces);
  return probe.unreadableFont;
}
