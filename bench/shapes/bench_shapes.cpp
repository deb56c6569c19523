// How recorder blocks of many shapes are timed: per shape, the pictures more
// than 100 ms off the time they were recorded at and the worst, and the
// sound frames given outside their second, left out or given twice, in play
// from the start, in seeks (to key pictures and between) and in clips (from
// a key picture's second and the one behind). The first table holds blocks
// of 300 s whose rate changes or which pause again and again (play only);
// the second the shape table the tests check. Run before and after a change
// to picture or sound timing and compare row by row.
//
// Usage: bench_shapes [--long-only | --table-only]
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "playsdk/engine/tests/shapetiming.h"
#include "testing/testsupport.h"

namespace shapes = vyx::testing::shapes;

namespace {

void Cell(const shapes::Figures& f) {
  if (f.failed) {
    std::printf(" | failed");
    return;
  }
  if (f.pictures == 0 && f.soundDue == 0) {
    std::printf(" | -");
    return;
  }
  std::printf(" | %zu of %zu / %" PRId64 " ms; %zu+%zu+%zu of %zu", f.picturesOff, f.pictures, f.worstMs,
              f.soundOutside, f.soundLeftOut, f.soundTwice, f.soundDue);
}

void Print(const char* title, const std::vector<shapes::Shape>& table) {
  std::printf("\n%s\n(pictures >100 ms off of those given / worst; sound outside its second + left out + twice of due)\n",
              title);
  std::printf("| shape | play | seek | clip | engine x1 |\n|---|---|---|---|---|\n");
  for (const auto& shape : table) {
    vyx::testing::TempDir dir;
    const shapes::Result r = shapes::Run(dir.path(), shape);
    std::printf("| %s", shape.what.c_str());
    Cell(r.play);
    Cell(r.seek);
    Cell(r.clip);
    Cell(r.engine);
    std::printf(" |\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool longOnly = argc > 1 && std::strcmp(argv[1], "--long-only") == 0;
  const bool tableOnly = argc > 1 && std::strcmp(argv[1], "--table-only") == 0;
  if (!tableOnly) Print("Blocks of 300 s, an entry at each key picture, info record 25/s", shapes::LongRateAndPauseShapes());
  if (!longOnly) Print("Shape table", shapes::Table());
  return 0;
}
