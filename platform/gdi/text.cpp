// Dc text: pango layouts over the Dc's cairo context, DrawText-style placement.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "fontconf.h"
#include "platform/gdi/dc.h"

namespace vyx {

namespace {

// The font aliases are loaded into fontconfig's current configuration once,
// before pango first asks it for a font.
void loadFontAliases() {
  // call_once makes concurrent first callers wait for a single load. FcTrue asks fontconfig to
  // complain about parse errors in the alias configuration.
  static std::once_flag once;
  std::call_once(once, [] {
    FcInit();
    FcConfig* cfg = FcConfigGetCurrent();
    FcConfigParseAndLoadFromMemory(cfg, reinterpret_cast<const FcChar8*>(kVyxFontConfig), FcTrue);
  });
}

// Releases the layout with g_object_unref when a LayoutPtr leaves scope, including on drawText's
// early DT_CALCRECT return.
struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

}  // namespace

// Builds a new PangoLayout on cr_, which the caller owns and must unref. It applies the current
// font, the antialias setting and the DT_* wrapping or ellipsizing rules for a box width in
// pixels.
void* Dc::layoutFor(std::string_view text, int width, UINT format) {
  loadFontAliases();
  PangoLayout* layout = pango_cairo_create_layout(cr_);
  cairo_font_options_t* fo = cairo_font_options_create();
  // With antialiasing off, glyph pixels are either fully text-coloured or left alone, which keeps
  // output exact to the pixel.
  cairo_font_options_set_antialias(fo, textAntialias_ ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
  cairo_font_options_destroy(fo);
  // Tells the layout its context changed, so it re-measures with the new font options.
  pango_layout_context_changed(layout);

  PangoFontDescription* fd = pango_font_description_new();
  // An empty family falls back to the same default family that Font uses.
  pango_font_description_set_family(fd, font_.family.empty() ? "宋体" : font_.family.c_str());
  // An absolute size is in device units, so pixelHeight 16 becomes 16 * PANGO_SCALE. Values below
  // 1 are raised to 1.
  pango_font_description_set_absolute_size(fd, std::max(font_.pixelHeight, 1) * PANGO_SCALE);
  pango_font_description_set_weight(fd, font_.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(fd, font_.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  if (font_.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));

  const bool single = format & DT_SINGLELINE;
  // Single-paragraph mode keeps newlines inside a single line.
  if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
  // Wrapping needs a positive width and no DT_SINGLELINE. Alignment is given to pango because each
  // wrapped line is aligned within that width.
  if (width > 0 && (format & DT_WORDBREAK) && !single) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, (format & DT_CENTER)  ? PANGO_ALIGN_CENTER
                                       : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                             : PANGO_ALIGN_LEFT);
  } else if (width > 0 && (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS))) {
    // Without wrapping, any ellipsis flag sets the width so pango shortens the text.
    // DT_PATH_ELLIPSIS cuts in the middle; the other flags cut at the end.
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, (format & DT_PATH_ELLIPSIS) ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
  }
  return layout;
}

SIZE Dc::textExtent(std::string_view text) {
  // A width of 0 disables wrapping and ellipsizing, so this measures the whole text as a single
  // line.
  LayoutPtr layout(static_cast<PangoLayout*>(layoutFor(text, 0, DT_SINGLELINE)));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  return {w, h};
}

void Dc::textOut(int x, int y, std::string_view text) {
  RECT r{x, y, x, y};
  // An empty rectangle together with DT_NOCLIP lets the text extend from (x, y) without being cut.
  drawText(text, &r, DT_SINGLELINE | DT_NOCLIP | DT_LEFT | DT_TOP);
}

int Dc::drawText(std::string_view text, RECT* r, UINT format) {
  if (!r) return 0;
  const bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
  // A negative width becomes 0, which turns off wrapping and ellipsis in layoutFor.
  const int boxW = std::max<LONG>(r->Width(), 0);
  LayoutPtr layout(static_cast<PangoLayout*>(layoutFor(text, boxW, format)));
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
  // Logical extents include line spacing and advance widths, not just inked pixels, and they are
  // used for both measuring and placing.
  const int w = logical.width, h = logical.height;

  if (format & DT_CALCRECT) {
    // With wrapping the width is capped at the box: for a 60-pixel box, text 58 wide gives right =
    // left + 58.
    r->right = r->left + (wrap ? std::min(w, boxW > 0 ? boxW : w) : w);
    r->bottom = r->top + h;
    return h;
  }

  int x = r->left, y = r->top;
  if (!wrap) {
    // Only unwrapped text is placed here; ellipsized text is at most boxW wide. For example, a
    // 200-pixel box with 40-pixel text and DT_CENTER gives x = left + 80.
    const int shownW = std::min(w, (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) ? boxW : w);
    if (format & DT_CENTER) x = r->left + (boxW - shownW) / 2;
    else if (format & DT_RIGHT) x = r->right - shownW;
  }
  if (format & DT_SINGLELINE) {
    // Vertical placement applies only with DT_SINGLELINE. A 60-pixel box with h = 18 and
    // DT_VCENTER gives y = top + 21.
    if (format & DT_VCENTER) y = r->top + (r->Height() - h) / 2;
    else if (format & DT_BOTTOM) y = r->bottom - h;
  }

  // save and restore keep this call's clip and source colour from leaking into later drawing.
  cairo_save(cr_);
  if (!(format & DT_NOCLIP)) {
    cairo_rectangle(cr_, r->left, r->top, r->Width(), r->Height());
    cairo_clip(cr_);
  }
  if (bkMode_ == OPAQUE) {
    // The background covers the logical box at the text's position, spanning the full box width
    // when the text wraps.
    cairo_rectangle(cr_, x + logical.x, y + logical.y, wrap ? boxW : w, h);
    setSource(bkColor_);
    cairo_fill(cr_);
  }
  setSource(textColor_);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
  return h;
}

}  // namespace vyx
