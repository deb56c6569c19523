// The play bar's bitmap button and span slider, painted into a Dc on Qt's
// offscreen platform.
#include <gtest/gtest.h>

#include <QWidget>

#include <cstdlib>
#include <list>
#include <map>

#include "player/controls/chlbutton.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "player/controls/tests/ownerdraw.h"
#include "player/disk/timespan.h"
#include "player/controls/plsyslider.h"
#include "player/controls/syscolor.h"

namespace {

// The dialog template id registered in SetUp and created by each test's host.
constexpr UINT kHostTemplate = 9200;

using Host = ownerdraw::Host<kHostTemplate>;

// Bitmaps by id: a solid colour each; id 99 does not load.
std::map<UINT, vyx::Picture> g_bitmaps;
// Caches one 38 x 38 solid picture per id. Pointers stay valid because std::map never moves its
// nodes. Id 99 returns null to act as a bitmap that fails to load.
const vyx::Picture* FakeBitmap(UINT id) {
  if (id == 99) return nullptr;
  auto it = g_bitmaps.find(id);
  if (it == g_bitmaps.end()) {
    vyx::Dc dc(38, 38, RGB(id & 0xFF, (id * 7) & 0xFF, (id * 13) & 0xFF));
    it = g_bitmaps.emplace(id, dc.toPicture()).first;
  }
  return &it->second;
}
// Repeats FakeBitmap's colour formula so tests can predict painted pixels. For 187: R 187, G 1309
// & 0xFF = 29, B 2431 & 0xFF = 127.
COLORREF ColourOf(UINT id) { return RGB(id & 0xFF, (id * 7) & 0xFF, (id * 13) & 0xFF); }

class PlayBarControls : public ::testing::Test {
 protected:
  // The loader must be installed before any SetStateBitmaps call. The template puts a 38 x 38
  // button, the same size as the fake bitmaps, and a 216 x 20 slider on a 400 x 200 dialog.
  void SetUp() override {
    vyx::ui::App::Ensure();
    ResetSysColors();
    CChlButton::SetBitmapLoader(&FakeBitmap);
    vyx::ui::RegisterDialogTemplate(kHostTemplate, [] {
      vyx::ui::DialogTemplate t;
      t.size = SIZE{400, 200};
      t.controls = {
          {1000, vyx::ui::ControlKind::Button, "", RECT{10, 10, 48, 48}},
          {1013, vyx::ui::ControlKind::Custom, "", RECT{0, 100, 216, 120}},
      };
      return t;
    });
    ASSERT_TRUE(host.Create(kHostTemplate, nullptr));
    ASSERT_TRUE(button.SubclassDlgItem(1000, &host));
    ASSERT_TRUE(slider.SubclassDlgItem(1013, &host));
  }
  // Removes the fake loader so later tests do not reach into this fixture's map.
  void TearDown() override { CChlButton::SetBitmapLoader(nullptr); }

  // Untouched pixels keep ownerdraw's background colour RGB(1, 2, 3).
  std::unique_ptr<vyx::Dc> Paint(UINT state, RECT rc = RECT{0, 0, 38, 38}) {
    return ownerdraw::PaintButton(button, state, rc);
  }

  Host host;
  CChlButton button;
  CPlsySlider slider;
};

// The checks show the settings are range-limited: a draw mode of 7 reads back as 2 and -1 as 0,
// and a margin of -4 reads back as 0. Settings are applied only when some bitmap id differs from
// the stored one.
TEST_F(PlayBarControls, SetStateBitmapsAppliesSettingsOnlyOnAChange) {
  EXPECT_EQ(button.PaintStyle(), 0);
  EXPECT_EQ(Paint(0)->getPixel(5, 5), RGB(1, 2, 3)) << "no style yet: nothing painted";

  button.SetStateBitmaps(187, 188, 189, 210, 0, 7, 0, -4, 1);
  EXPECT_EQ(button.DrawMode(), 2);
  EXPECT_EQ(button.Margin(), 0);
  EXPECT_EQ(button.LoadCount(), 4);
  button.SetStateBitmaps(187, 188, 189, 210, 0, 0, 1, 3, 2);
  EXPECT_EQ(button.LoadCount(), 4) << "same ids: nothing loaded";
  EXPECT_EQ(button.DrawMode(), 2) << "and nothing applied";
  EXPECT_EQ(button.PaintStyle(), 1);

  // Only the disabled id changes, 210 to 211, so one bitmap loads and the new settings take
  // effect.
  button.SetStateBitmaps(187, 188, 189, 211, 0, -1, 0, 2, 3);
  EXPECT_EQ(button.LoadCount(), 5) << "only the changed slot loads";
  EXPECT_EQ(button.DrawMode(), 0);
  EXPECT_EQ(button.Margin(), 2);

  // A disabled id of 0 takes the normal bitmap, and repeating it counts as a change.
  CChlButton b2;
  // A disabled id of 0 is stored as the normal id, 200. The next call again passes 0, which
  // differs from the stored 200, so it counts as a change.
  b2.SetStateBitmaps(200, 200, 200, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(b2.IdDisabled(), 200u);
  EXPECT_EQ(b2.DisabledBitmap(), b2.NormalBitmap());
  b2.SetStateBitmaps(200, 200, 200, 0, 0, 1, 0, 0, 4);
  EXPECT_EQ(b2.PaintStyle(), 4);
  EXPECT_EQ(b2.DrawMode(), 1);
  // All zero on a fresh button: nothing stored, nothing applied.
  CChlButton b3;
  // A fresh button already holds zero ids, so all-zero ids are no change.
  b3.SetStateBitmaps(0, 0, 0, 0, 0, 1, 0, 0, 1);
  EXPECT_EQ(b3.PaintStyle(), 0);
}

TEST_F(PlayBarControls, EmptiedSlotsReloadWhenTheirIdsComeBack) {
  button.SetStateBitmaps(187, 188, 189, 210, 0, 0, 0, 0, 1);
  // All-zero ids after real ones empty every slot. A disabled paint then falls back to the face
  // colour until the ids are set again.
  button.SetStateBitmaps(0, 0, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(button.IdDisabled(), 0u) << "an emptied slot keeps no id";
  EXPECT_EQ(Paint(ODS_DISABLED)->getPixel(5, 5), button.FaceColour());
  button.SetStateBitmaps(187, 188, 189, 210, 0, 0, 0, 0, 1);
  EXPECT_EQ(Paint(ODS_DISABLED)->getPixel(5, 5), ColourOf(210));
  EXPECT_EQ(Paint(0)->getPixel(5, 5), ColourOf(187));
}

TEST_F(PlayBarControls, TilingGeometry) {
  // A 38 x 38 bitmap over 100 x 50 gives 3 columns (x 0, 38, 76) by 2 rows (y 0, 38), in row-major
  // order. The last column is 100 - 76 = 24 wide and the last row 50 - 38 = 12 high. Each source
  // is cut from the bitmap's top-left.
  const auto tiles = CChlButton::TileRects(SIZE{38, 38}, RECT{0, 0, 100, 50});
  ASSERT_EQ(tiles.size(), 6u);
  EXPECT_EQ(tiles[0].to, (RECT{0, 0, 38, 38}));
  EXPECT_EQ(tiles[2].to, (RECT{76, 0, 100, 38}));
  EXPECT_EQ(tiles[2].from, (RECT{0, 0, 24, 38}));
  EXPECT_EQ(tiles[5].to, (RECT{76, 38, 100, 50}));
  EXPECT_EQ(tiles[5].from, (RECT{0, 0, 24, 12}));
}

TEST_F(PlayBarControls, PaintsTheBitmapOfEachState) {
  // Id 99 fails to load, which leaves the third slot, the hover bitmap, empty.
  button.SetStateBitmaps(187, 188, 99, 210, 0, 0, 0, 2, 1);
  EXPECT_EQ(Paint(0)->getPixel(5, 5), ColourOf(187));
  EXPECT_EQ(Paint(ODS_SELECTED)->getPixel(5, 5), ColourOf(188));
  EXPECT_EQ(Paint(ODS_DISABLED)->getPixel(5, 5), ColourOf(210));
  button.OnMouseMove(0, POINT{3, 3});
  EXPECT_TRUE(button.IsHover());
  EXPECT_EQ(Paint(0)->getPixel(5, 5), ColourOf(187)) << "empty hover slot shows the normal bitmap";
  // A press clears the hover state.
  button.OnLButtonDown(MK_LBUTTON, POINT{3, 3});
  EXPECT_FALSE(button.IsHover());
  // Focus with a margin: a frame inset by the margin; none when disabled.
  EXPECT_EQ(Paint(ODS_FOCUS)->getPixel(2, 10), RGB(0, 0, 0));
  EXPECT_EQ(Paint(ODS_FOCUS | ODS_DISABLED)->getPixel(2, 10), ColourOf(210));

  // A missing disabled bitmap fills with the face colour.
  button.SetStateBitmaps(187, 188, 189, 99, 0, 0, 0, 2, 1);
  EXPECT_EQ(Paint(ODS_DISABLED | ODS_FOCUS)->getPixel(2, 10), button.FaceColour());
  // Copy mode cuts a larger bitmap at the item; stretch fills it.
  EXPECT_EQ(Paint(0, RECT{0, 0, 20, 20})->getPixel(19, 19), ColourOf(187));
}

TEST_F(PlayBarControls, LatchingAndTogglingStyles) {
  // Style 2 latches: after one pressed paint, normal paints keep showing the pressed bitmap. A
  // disabled paint still shows the disabled one.
  button.SetStateBitmaps(187, 188, 189, 210, 0, 0, 0, 0, 2);
  EXPECT_EQ(Paint(0)->getPixel(5, 5), ColourOf(187));
  Paint(ODS_SELECTED);
  EXPECT_EQ(Paint(0)->getPixel(5, 5), ColourOf(188)) << "latched: pressed bitmap on top";
  EXPECT_EQ(Paint(ODS_DISABLED)->getPixel(5, 5), ColourOf(210));

  CChlButton toggling;
  // The new QWidget is a child of the host's widget, so Qt deletes it with the host.
  ASSERT_TRUE(toggling.Attach(new QWidget(host.widget())));
  toggling.SetStateBitmaps(187, 188, 189, 210, 0, 0, 0, 0, 3);
  DRAWITEMSTRUCT dis;
  vyx::Dc dc(38, 38);
  dis.hDC = &dc;
  dis.rcItem = RECT{0, 0, 38, 38};
  bool expect = false;
  // Under style 3, each pressed paint flips the latch: on, off, on.
  for (int i = 0; i < 3; ++i) {
    dis.itemState = ODS_SELECTED;
    toggling.DrawItem(&dis);
    expect = !expect;
    EXPECT_EQ(toggling.IsLatched(), expect);
  }
}

// The channel is 200 pixels wide. The position is lo + (x - left) x (hi - lo) / 200, clamped to
// the range. For 10..20 at x + 100 that gives 15. PosFromPoint returns whether the position
// changed.
TEST_F(PlayBarControls, PositionFromAPoint) {
  const RECT ch = slider.GetChannelRect();
  ASSERT_EQ(ch.Width(), 200);
  struct Case {
    int lo, hi, x, pos;
    bool changed;
  };
  const Case cases[] = {
      {0, 100, ch.left + 100, 50, true},   // the middle
      {0, 100, ch.left, 0, true},          // the left edge: the minimum (from 50)
      {0, 100, ch.left, 0, false},         // the same again
      {0, 100, ch.left - 40, 0, true},     // left of the channel: clamped
      {0, 100, ch.right + 40, 100, true},  // right of it
      {10, 20, ch.left + 100, 15, true},
  };
  for (const Case& c : cases) {
    slider.SetRange(c.lo, c.hi);
    const POINT pt{c.x, ch.top};
    EXPECT_EQ(slider.PosFromPoint(&pt), c.changed) << c.x;
    EXPECT_EQ(slider.GetPos(), c.pos) << c.x;
  }
}

// A snapshot of the slider's press flags and position taken at each callback.
struct Report {
  UINT message;
  BYTE dragging, moved;
  int pos;
};
std::vector<Report> g_reports;
void Record(UINT message, UINT, LPARAM, CPlsySlider* s, void*) {
  g_reports.push_back(Report{message, s->m_bDragging, s->m_bMoved, s->GetPos()});
}

// The press at the left edge lands on the current position of 0. Later, +50 maps to 25 and +100 to
// 50. With click seek off, a press at +180 does not move the position, starts no drag, and the
// move does not seek either.
TEST_F(PlayBarControls, PressStateMachine) {
  slider.SetRange(0, 100);
  slider.SetMouseCallback(&Record, nullptr);
  const RECT ch = slider.GetChannelRect();
  g_reports.clear();
  // A press on the current position moves nothing: the release says so.
  slider.OnLButtonDown(MK_LBUTTON, POINT{ch.left, ch.top});
  slider.OnLButtonUp(0, POINT{ch.left, ch.top});
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[1].message, static_cast<UINT>(WM_LBUTTONUP));
  EXPECT_EQ(g_reports[1].dragging, 1);
  EXPECT_EQ(g_reports[1].moved, 0);
  EXPECT_EQ(slider.m_bDragging, 0);

  g_reports.clear();
  slider.OnLButtonDown(MK_LBUTTON, POINT{ch.left + 50, ch.top});
  slider.OnMouseMove(MK_LBUTTON, POINT{ch.left + 100, ch.top});
  slider.OnLButtonUp(0, POINT{ch.left + 100, ch.top});
  ASSERT_EQ(g_reports.size(), 3u);
  EXPECT_EQ(g_reports[0].pos, 25);
  EXPECT_EQ(g_reports[2].moved, 1);
  EXPECT_EQ(g_reports[2].pos, 50);
  EXPECT_EQ(slider.m_bDragging | slider.m_bMoved, 0);

  // Click seek off: no move, no capture, moves reported, the release not.
  g_reports.clear();
  slider.EnableClickSeek(false);
  slider.OnLButtonDown(MK_LBUTTON, POINT{ch.left + 180, ch.top});
  slider.OnMouseMove(MK_LBUTTON, POINT{ch.left + 190, ch.top});
  slider.OnLButtonUp(0, POINT{ch.left + 190, ch.top});
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(slider.GetPos(), 50);
  EXPECT_EQ(g_reports[0].dragging, 0);
}

TEST_F(PlayBarControls, LosingTheCaptureEndsThePressAsARelease) {
  slider.SetRange(0, 100);
  slider.SetMouseCallback(&Record, nullptr);
  const RECT ch = slider.GetChannelRect();
  g_reports.clear();
  // The press at +100 moves the position from 0 to 50. Losing the capture then reports it as a
  // release and clears both flags.
  slider.OnLButtonDown(MK_LBUTTON, POINT{ch.left + 100, ch.top});
  slider.SendMessage(WM_CAPTURECHANGED, 0, 0);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[1].message, static_cast<UINT>(WM_LBUTTONUP));
  EXPECT_EQ(g_reports[1].moved, 1) << "the owner still sees the finished seek";
  EXPECT_EQ(slider.m_bDragging, 0);
  EXPECT_EQ(slider.m_bMoved, 0);
  slider.SendMessage(WM_CAPTURECHANGED, 0, 0);
  EXPECT_EQ(g_reports.size(), 2u) << "nothing to end twice";
}

// Each span is a length and a recorded flag. Null entries are skipped, so three spans count. The
// slider keeps its own copies: editing and deleting the nodes afterwards changes nothing that is
// painted.
TEST_F(PlayBarControls, SpanLayoutAndOwnCopies) {
  slider.SetRange(0, 100);
  slider.SetPos(0);
  std::list<SpanNode*> spans;
  auto* a = new SpanNode{50, 1};
  auto* b = new SpanNode{25, 0};
  auto* c = new SpanNode{10, 1};  // ends short of the range: stretched to the end
  spans = {a, nullptr, b, c};
  slider.SetSpans(&spans);
  EXPECT_EQ(slider.SpanCount(), 3u);
  a->recorded = 0;
  for (SpanNode* n : spans) delete n;
  spans.clear();

  // A range of 100 over 200 channel pixels is 2 pixels per unit. a covers pixels 0 - 99 and b
  // covers 100 - 149. c starts at 150 because 50 + 25 + 10 = 85 falls short of 100, and it is
  // stretched to the end.
  vyx::Dc dc(216, 20);
  slider.PaintTo(&dc);
  const RECT ch = slider.GetChannelRect();
  const int y = (ch.top + ch.bottom) / 2;
  EXPECT_EQ(dc.getPixel(ch.left + 10, y), kSliderRecorded);
  EXPECT_EQ(dc.getPixel(ch.left + 99, y), kSliderRecorded);
  EXPECT_EQ(dc.getPixel(ch.left + 100, y), kSliderMissing);
  EXPECT_EQ(dc.getPixel(ch.left + 149, y), kSliderMissing);
  EXPECT_EQ(dc.getPixel(ch.left + 150, y), kSliderRecorded);
  EXPECT_EQ(dc.getPixel(ch.right + 2, y), kSliderRecorded) << "the last stretch runs past the channel";
  EXPECT_EQ(dc.getPixel(1, 1), kSliderBack);

  // A range of 0 puts every edge at the left except the last.
  slider.SetRange(0, 0);
  // With a range of 0, the missing span has zero width and the recorded one covers the whole
  // channel.
  slider.SetSpans(std::vector<SpanNode>{{5, 0}, {5, 1}});
  slider.PaintTo(&dc);
  EXPECT_EQ(dc.getPixel(ch.left + 100, y), kSliderRecorded);
  slider.ClearSpans();
  slider.PaintTo(&dc);
  EXPECT_EQ(dc.getPixel(ch.left + 150, y), kSliderRecorded) << "no spans: all recorded";
}

}  // namespace
