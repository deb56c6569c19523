// Draws a text alone as the owner-drawn menus draw an entry's text (the
// drawing context's own font, grey on the menus' dark background) and writes
// it as a BMP, for comparing a screenshot's text with it.
// Usage: vyx_drawtext <text> <out.bmp>
#include <cstdio>

#include "platform/gdi/dc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vyx_drawtext <text> <out.bmp>\n");
    return 2;
  }
  vyx::Dc dc(400, 60, RGB(50, 50, 50));
  dc.setBkMode(TRANSPARENT);
  dc.setTextColor(RGB(150, 150, 150));
  RECT r{20, 10, 380, 50};
  dc.drawText(argv[1], &r, DT_VCENTER | DT_EXPANDTABS);
  dc.flush();
  return vyx::WriteBmp24(argv[2], dc.view()) ? 0 : 1;
}
