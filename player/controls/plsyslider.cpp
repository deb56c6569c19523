/*
 * Paints the play-bar trackbar and turns mouse, wheel and key input into thumb moves that are
 * reported to the owner's callback. The position lives in m_min, m_max and m_pos, which SetRange
 * and SetPos keep in range. GetChannelRect and GetThumbRect work out the geometry from the client
 * size, and both PaintTo and PosFromPoint depend on them. A press sets m_bDragging and a move sets
 * m_bMoved; a release, a lost capture, lost focus or a key move each send WM_LBUTTONUP while those
 * flags still hold, and clear them only afterwards. GrabWatch routes Qt's grab loss and wheel
 * turns into the same paths.
 */
#include "player/controls/plsyslider.h"

#include <QEvent>
#include <QWheelEvent>

#include <algorithm>
#include <QObject>
#include <QWidget>

#include "platform/gdi/dc.h"
#include "player/controls/bitmapslider.h"
#include "player/disk/timespan.h"

namespace {

// The channel starts and ends this many pixels inside each side of the client.
constexpr int kChannelInset = 8;
// The thumb reaches this far either side of its centre column, so it is 9 pixels wide.
constexpr int kThumbHalf = 4;

// Qt tells a widget that its mouse grab was taken away; the slider hears it
// as the loss of its capture. The wheel steps the slider as the arrow keys
// do (towards the user: on), never the template's slider underneath.
class GrabWatch : public QObject {
 public:
  explicit GrabWatch(CPlsySlider* s) : m_slider(s) {}
  bool eventFilter(QObject*, QEvent* ev) override {
    // Qt's grab loss takes the same path as WM_CAPTURECHANGED, so a press always ends as a
    // release.
    if (ev->type() == QEvent::UngrabMouse) m_slider->OnCaptureChanged();
    if (ev->type() == QEvent::Wheel) {
      const int dy = static_cast<QWheelEvent*>(ev)->angleDelta().y();
      if (dy != 0) m_slider->OnTrackbarKey(dy > 0 ? bitmapslider::kVkUp : bitmapslider::kVkDown);
      // A wheel event is swallowed even when its vertical delta is 0, so it never reaches the
      // widget.
      return true;
    }
    return false;
  }

 private:
  CPlsySlider* m_slider;
};

// Right edge offset of the stretch that ends `sum` units into the range.
int Scaled(int width, int rangeMax, uint32_t sum) {
  // An empty range gives every boundary offset 0, which avoids dividing by zero.
  if (rangeMax == 0) return 0;
  const uint32_t product = static_cast<uint32_t>(width) * sum;
  // Rounds to the nearest pixel. For example, width 200, rangeMax 100 and sum 25 give 50.5 and
  // then 50.
  return static_cast<int>(static_cast<float>(product) / static_cast<float>(rangeMax) + 0.5f);
}

}  // namespace

CPlsySlider::CPlsySlider() {
  // The native capture-change message and GrabWatch's UngrabMouse both end up in OnCaptureChanged.
  OnMessage(WM_CAPTURECHANGED, [this](WPARAM, LPARAM) -> LRESULT {
    OnCaptureChanged();
    return 0;
  });
}

CPlsySlider::~CPlsySlider() {
  // The filter is taken off the widget while the widget still exists. The filter object itself is
  // freed later, when the members are destroyed.
  if (QWidget* w = widget(); w && m_grabWatch) w->removeEventFilter(m_grabWatch.get());
  DestroyWindow();
}

bool CPlsySlider::SubclassDlgItem(UINT id, vyx::ui::Wnd* parent) {
  if (!vyx::ui::Wnd::SubclassDlgItem(id, parent)) return false;
  SetSelfPainted(true);
  if (QWidget* w = widget()) {
    w->setMouseTracking(true);
    w->setFocusPolicy(Qt::ClickFocus);
    // The watcher holds a raw pointer back to this slider. The destructor removes it from the
    // widget before the slider goes away.
    m_grabWatch = std::make_unique<GrabWatch>(this);
    w->installEventFilter(m_grabWatch.get());
  }
  return true;
}

void CPlsySlider::SetSpans(const std::list<SpanNode*>* spans) {
  ClearSpans();
  if (spans) {
    for (const SpanNode* n : *spans) {
      if (!n) continue;
      // Each node is copied, so the caller can free its list and nodes right after this call.
      m_spans.push_back(std::make_unique<SpanNode>(*n));
    }
  }
  Invalidate();
}

void CPlsySlider::SetSpans(const std::vector<SpanNode>& spans) {
  ClearSpans();
  for (const SpanNode& n : spans) m_spans.push_back(std::make_unique<SpanNode>(n));
  Invalidate();
}

void CPlsySlider::ClearSpans() {
  while (!m_spans.empty()) m_spans.pop_front();
  Invalidate();
}

void CPlsySlider::SetRange(int lo, int hi, bool redraw) {
  m_min = lo;
  // A range given backwards collapses to a single value. For example, SetRange(10, 5) gives
  // 10..10, and the position is then clamped to 10.
  m_max = hi < lo ? lo : hi;
  if (m_pos < m_min) m_pos = m_min;
  if (m_pos > m_max) m_pos = m_max;
  if (redraw) Invalidate();
}

void CPlsySlider::SetPos(int pos) {
  if (pos < m_min) pos = m_min;
  if (pos > m_max) pos = m_max;
  // Setting the same position again does not repaint.
  if (pos == m_pos) return;
  m_pos = pos;
  Invalidate();
}

SIZE CPlsySlider::ClientSize() const {
  const RECT c = GetClientRect();
  return SIZE{c.Width(), c.Height()};
}

RECT CPlsySlider::GetChannelRect() const {
  const SIZE s = ClientSize();
  const int mid = s.cy / 2;
  // The channel is a band 4 pixels tall, centred vertically. Its right edge never falls left of
  // its left edge, even on a very narrow client.
  return RECT{kChannelInset, mid - 2, std::max<LONG>(kChannelInset, s.cx - kChannelInset), mid + 2};
}

RECT CPlsySlider::GetThumbRect() const {
  const RECT ch = GetChannelRect();
  const SIZE s = ClientSize();
  const int span = m_max - m_min;
  // The multiplication is done in long long so that large ranges times the channel width cannot
  // overflow int.
  const int x = span > 0 ? ch.left + static_cast<int>(static_cast<long long>(m_pos - m_min) * ch.Width() / span)
                         : ch.left;
  // The thumb reaches 6 pixels above and below the channel, clipped to the client.
  return RECT{x - kThumbHalf, std::max(0, ch.top - 6), x + kThumbHalf + 1, std::min<LONG>(s.cy, ch.bottom + 6)};
}

bool CPlsySlider::PosFromPoint(const POINT* pt) {
  const RECT ch = GetChannelRect();
  const double across = static_cast<double>(ch.right - ch.left);
  const double num = (m_style & TBS_VERT) ? static_cast<double>(pt->y - ch.left) : static_cast<double>(pt->x - ch.left);
  const double ratio = across != 0 ? num / across : 0.0;
  // The rounding term (0.5 - ratio) maps the channel ends onto the range ends. With range 0..100
  // on a channel 100 pixels wide, x at the left gives 0.5 and then 0, the middle gives 50.5 and
  // then 50, and the right gives 100.5 and then 100. SetPos clamps points outside the channel.
  const int pos = static_cast<int>(m_min + (static_cast<double>(m_max) + 1 - m_min) * ratio + (0.5 - ratio));
  if (pos == m_pos) return false;
  SetPos(pos);
  return true;
}

void CPlsySlider::Report(UINT msg, UINT flags, POINT pt) {
  if (!m_pfnCallback) return;
  // Packs like MAKELPARAM: x goes in the low 16 bits and y in the high 16 bits. Negative
  // coordinates keep only their low 16 bits.
  const LPARAM packed = static_cast<LPARAM>((static_cast<uint32_t>(pt.x) & 0xFFFFu) |
                                            ((static_cast<uint32_t>(pt.y) & 0xFFFFu) << 16));
  m_pfnCallback(msg, flags, packed, this, m_pCallbackUser);
}

void CPlsySlider::OnLButtonDown(UINT flags, POINT pt) {
  m_lastPoint = pt;
  // With click seek off, the press neither moves the thumb nor starts a drag, but it is still
  // reported.
  if (m_bClickSeek) {
    m_bDragging = 1;
    m_bMoved = 0;
    SetCapture();
    SetFocus();
    if (PosFromPoint(&pt)) m_bMoved = 1;
  }
  Report(WM_LBUTTONDOWN, flags, pt);
}

void CPlsySlider::OnMouseMove(UINT flags, POINT pt) {
  m_lastPoint = pt;
  if (m_bDragging && m_bClickSeek) {
    if (PosFromPoint(&pt)) m_bMoved = 1;
  }
  Report(WM_MOUSEMOVE, flags, pt);
}

void CPlsySlider::OnLButtonUp(UINT flags, POINT pt) {
  m_lastPoint = pt;
  // ReleaseCapture can raise a capture change right away. The flag tells OnCaptureChanged that
  // this is the slider's own release, so the press is not ended twice.
  m_inButtonUp = true;
  ReleaseCapture();
  m_inButtonUp = false;
  // The callback runs before the flags are cleared, so the owner can read m_bDragging and m_bMoved
  // to see whether the press moved the thumb.
  if (m_bClickSeek) Report(WM_LBUTTONUP, flags, pt);
  if (m_bDragging) {
    m_bDragging = 0;
    m_bMoved = 0;
  }
}

void CPlsySlider::OnCaptureChanged() {
  // The release of our own button-up is not a loss; any other end of the
  // capture in the middle of a press finishes the press as a release would.
  if (m_inButtonUp || !m_bDragging) return;
  // The report uses the last point seen, because the loss of capture carries no point of its own.
  if (m_bClickSeek) Report(WM_LBUTTONUP, 0, m_lastPoint);
  m_bDragging = 0;
  m_bMoved = 0;
}

bool CPlsySlider::OnTrackbarKey(UINT vk) {
  const std::optional<int> to = bitmapslider::TrackbarKeyTarget(vk, m_pos, m_min, m_max, m_page);
  if (!to) return false;
  // A recognised key is swallowed even when it cannot move the thumb, so it never reaches the
  // control underneath.
  if (!m_bClickSeek || m_bDragging || !IsWindowEnabled()) return true;
  const int before = m_pos;
  SetPos(*to);
  if (m_pos == before) return true;
  // The owner acts on a release that ends a press which moved the thumb.
  m_bDragging = 1;
  m_bMoved = 1;
  const RECT thumb = GetThumbRect();
  // Reports the thumb's centre as the release point.
  Report(WM_LBUTTONUP, 0, POINT{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2});
  m_bDragging = 0;
  m_bMoved = 0;
  return true;
}

BOOL CPlsySlider::PreTranslateMessage(vyx::ui::MSG* msg) {
  // The keys never reach the template's slider underneath, whose own
  // position nothing reads.
  if (msg->message == WM_KEYDOWN && OnTrackbarKey(static_cast<UINT>(msg->wParam))) return TRUE;
  if (msg->message == WM_KEYUP && bitmapslider::TrackbarKeyTarget(static_cast<UINT>(msg->wParam), 0, 0, 0, 0))
    return TRUE;
  return vyx::ui::Wnd::PreTranslateMessage(msg);
}

void CPlsySlider::OnKillFocus() {
  if (m_bDragging) {
    // If ReleaseCapture raises its own capture change, that call finds m_bDragging already cleared
    // only after the explicit call below, so the press is reported once.
    ReleaseCapture();
    OnCaptureChanged();
  }
}

BOOL CPlsySlider::OnEraseBkgnd(HDC) { return TRUE; }

void CPlsySlider::OnPaint(HDC dc) {
  if (dc) PaintTo(dc);
}

void CPlsySlider::PaintTo(HDC dc) {
  const SIZE s = ClientSize();
  dc->fillRect(RECT{0, 0, s.cx, s.cy}, kSliderBack);
  const RECT ch = GetChannelRect();
  // With no spans, the whole channel shows as recorded.
  if (m_spans.empty()) {
    dc->fillRect(ch, kSliderRecorded);
  } else {
    const int width = ch.Width();
    uint32_t sum = 0;
    int left = ch.left;
    size_t i = 0;
    for (const auto& node : m_spans) {
      sum += node->length;
      // Each span's right edge comes from the running total of lengths, so rounding errors do not
      // add up from span to span.
      int right = ch.left + Scaled(width, m_max, sum);
      // The last span runs 5 pixels past the channel's end, so rounding can never leave its tail
      // unpainted.
      if (++i == m_spans.size()) right = ch.right + 5;
      dc->fillRect(RECT{left, ch.top, right, ch.bottom}, node->recorded ? kSliderRecorded : kSliderMissing);
      left = right;
    }
  }
  dc->fillRect(GetThumbRect(), kSliderThumb);
}
