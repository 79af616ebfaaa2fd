// pdf_floor PAGES OUT.pdf: the least a PDF of chart pages costs with cairo
// and Pango, the measure the chart book is held to.  One thread draws
// PAGES landscape Letter pages, each with a title and 15 boxes of 6 lines
// of text (a name and five event lines of made-up people, different on
// every page), in the book's fonts (DejaVu Serif bold for the title, DejaVu
// Sans condensed, bold for the names) and its unhinted metrics, each line
// set by a Pango layout and drawn as it comes, as a plain program would.
// Prints one line:
//
//   <pages> <seconds> <bytes> <bytes per page>
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr double kWidth = 792, kHeight = 612;
constexpr int kBoxes = 15, kLines = 6;

const char* const kGiven[] = {"Anne", "Johann", "Élodie", "William", "Margarethe", "Søren", "Mary"};
const char* const kSurname[] = {"Smith", "Müller", "Ødegård", "Brown", "Lefèvre", "Nowak"};
const char* const kPlace[] = {"Boston, Suffolk, Massachusetts, USA", "Kraków",
                              "Ålesund, Møre og Romsdal, Norge", "Québec, Canada",
                              "Sankt Georgen im Schwarzwald, Württemberg"};
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

template <size_t N>
const char* pick(const char* const (&list)[N], unsigned seed) {
  return list[seed % N];
}

std::string lineText(int page, int box, int line) {
  const unsigned seed = static_cast<unsigned>(page * 131 + box * 17 + line * 7);
  if (line == 0) {
    return std::string(pick(kGiven, seed)) + " " + pick(kSurname, seed / 7) + " (" +
           std::to_string(page * kBoxes + box + 1) + ")";
  }
  if (line == kLines - 1) return "Ahnentafel " + std::to_string(page * 16 + box + 1);
  return std::to_string(1 + seed % 28) + " " + pick(kMonths, seed) + " " +
         std::to_string(1700 + seed % 250) + ", " + pick(kPlace, seed / 3);
}

void show(cairo_t* cr, PangoLayout* layout, PangoFontDescription* font, const std::string& text,
          double x, double y) {
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
}

struct Output {
  FILE* file;
  size_t bytes;
};

cairo_status_t writeBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<Output*>(closure);
  out->bytes += length;
  return fwrite(data, 1, length, out->file) == length ? CAIRO_STATUS_SUCCESS
                                                      : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || atoi(argv[1]) <= 0) {
    fprintf(stderr, "usage: %s PAGES OUT.pdf\n", argv[0]);
    return 2;
  }
  const int pages = atoi(argv[1]);
  Output out{fopen(argv[2], "wb"), 0};
  if (!out.file) {
    perror(argv[2]);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(writeBytes, &out, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Unhinted metrics and unrounded glyph positions, as the book sets its
  // texts: hinted ones would move every glyph a little and cost bytes.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(pango_layout_get_context(layout), FALSE);
  pango_layout_context_changed(layout);
  PangoFontDescription* title = pango_font_description_from_string("DejaVu Serif Bold 15");
  PangoFontDescription* name =
      pango_font_description_from_string("DejaVu Sans Bold Semi-Condensed 9");
  PangoFontDescription* event =
      pango_font_description_from_string("DejaVu Sans Semi-Condensed 7.5");
  // The boxes in four columns of 1, 2, 4 and 8, as a chart stands.
  const double columnWidth = (kWidth - 48 - 3 * 16) / 4;
  for (int page = 0; page < pages; ++page) {
    show(cr, layout, title, "Pedigree Chart " + std::to_string(page + 1), 24, 18);
    int box = 0;
    for (int column = 0; column < 4; ++column) {
      const int count = 1 << column;
      const double share = (kHeight - 68 - 24) / count;
      for (int k = 0; k < count; ++k, ++box) {
        const double x = 24 + column * (columnWidth + 16);
        const double y = 68 + share * k + 2;
        cairo_rectangle(cr, x, y, columnWidth, share - 4);
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.44);
        cairo_set_line_width(cr, 0.8);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
        const double step = std::min(10.0, (share - 8) / kLines);
        for (int line = 0; line < kLines; ++line) {
          show(cr, layout, line == 0 ? name : event, lineText(page, box, line), x + 3,
               y + 2 + line * step);
        }
      }
    }
    cairo_show_page(cr);
  }
  pango_font_description_free(title);
  pango_font_description_free(name);
  pango_font_description_free(event);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  const bool closed = fclose(out.file) == 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!written || !closed) {
    fprintf(stderr, "%s: could not be written\n", argv[2]);
    return 1;
  }
  printf("%d %.3f %zu %.0f\n", pages, seconds, out.bytes, static_cast<double>(out.bytes) / pages);
  return 0;
}
