// Lays the player's user manual out into a PDF: A4 pages, a title, headings,
// paragraphs and list items from a small text file ("# " title, "## "
// heading, "- " item, blank lines between paragraphs).
// Usage: makemanual <manual.txt> <out.pdf>
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The PDF surface is created at this size, and each page break reuses it.
constexpr double kPageWidth = 595.0;  // A4 in points
constexpr double kPageHeight = 842.0;
// The margin applies on all four sides: it sets the text width, the first line on a page and the
// bottom limit.
constexpr double kMargin = 56.0;

// One laid-out paragraph. spaceBefore is the gap in points added above it before the page-fit
// check.
struct Block {
  int size;  // font size in points
  bool bold;
  double indent;  // points
  std::string text;
  double spaceBefore;
};

// Trailing CR is stripped and blank lines are dropped, so blank lines only separate blocks. A
// title is 22pt bold with no gap, a heading 14pt bold with 14pt above, an item 11pt indented 14
// with a bullet and 3pt above, and a paragraph 11pt with 6pt above.
std::vector<Block> Parse(std::istream& in) {
  std::vector<Block> blocks;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.rfind("## ", 0) == 0) blocks.push_back({14, true, 0, line.substr(3), 14});
    else if (line.rfind("# ", 0) == 0) blocks.push_back({22, true, 0, line.substr(2), 0});
    else if (line.rfind("- ", 0) == 0) blocks.push_back({11, false, 14, "• " + line.substr(2), 3});
    else blocks.push_back({11, false, 0, line, 6});
  }
  return blocks;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: makemanual <manual.txt> <out.pdf>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "makemanual: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<Block> blocks = Parse(in);
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[2], kPageWidth, kPageHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "makemanual: cannot write %s\n", argv[2]);
    return 1;
  }
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Wrapping breaks between words and falls back to breaking between characters when one word is
  // wider than the line.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  double y = kMargin;
  for (const Block& b : blocks) {
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, "WenQuanYi Micro Hei");
    // Pango sizes are in Pango units, so points are multiplied by PANGO_SCALE.
    pango_font_description_set_size(fd, b.size * PANGO_SCALE);
    pango_font_description_set_weight(fd, b.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, fd);
    // The layout keeps its own copy of the description, so it can be freed right away.
    pango_font_description_free(fd);
    // The wrap width is 595 − 2×56 − indent: 483 points for paragraphs and 469 for list items.
    pango_layout_set_width(layout, static_cast<int>((kPageWidth - 2 * kMargin - b.indent) * PANGO_SCALE));
    pango_layout_set_text(layout, b.text.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    const double height = static_cast<double>(h) / PANGO_SCALE;
    y += b.spaceBefore;
    // The gap is added before the fit check. A block that does not fit starts a new page at the
    // top margin, and a block taller than a page is still drawn there.
    if (y + height > kPageHeight - kMargin) {
      cairo_show_page(cr);
      y = kMargin;
    }
    cairo_move_to(cr, kMargin + b.indent, y);
    pango_cairo_show_layout(cr, layout);
    y += height;
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  // Finishing writes out the PDF, so only the status read after it shows whether the file was
  // written.
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? 0 : 1;
}
