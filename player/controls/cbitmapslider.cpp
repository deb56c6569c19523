/*
 * Wraps the window-free slider core in a window. Mouse, key and capture-loss events go to m_core.
 * m_core may return a notice, which Post sends to the parent with the control id and position.
 * Repaint invalidates only once the window exists, so setters can run before creation. Bitmaps
 * load by id through LoadSliderBitmap into m_bitmaps. OnPaint draws them through an off-screen
 * context, reusing m_memory from one paint to the next.
 */
#include "player/controls/cbitmapslider.h"

#include <QWidget>

#include "player/controls/ctlresource.h"
#include "player/controls/memdc.h"
#include "platform/ui/app.h"

namespace {

// Bitmaps by id: the window layer's resources, then the controls' own.
std::optional<bitmapslider::Pixels> LoadSliderBitmap(UINT id) {
  // Window-layer resources are tried first. Only when that finds nothing is the id turned into a
  // resource name for the controls' own loader.
  if (const vyx::Picture* p = vyx::ui::LoadBitmapResource(id)) return CBitmap::FromPicture(p->view());
  return LoadBitmapResource(ResName(id));
}

}  // namespace

CBitmapSlider::CBitmapSlider() {
  // The key in wParam decides the dialog code, so Tab alone is left to the dialog.
  OnMessage(WM_GETDLGCODE, [](WPARAM wp, LPARAM) { return static_cast<LRESULT>(DlgCode(static_cast<UINT>(wp))); });
  // Losing capture or being cancelled mid-drag ends the drag through the core, which may send a
  // final position. Outside a drag both messages are ignored.
  auto lost = [this](WPARAM, LPARAM) {
    if (m_core.IsDragging()) {
      Post(m_core.CaptureLost());
      Repaint();
    }
    return LRESULT{0};
  };
  OnMessage(WM_CAPTURECHANGED, lost);
  OnMessage(WM_CANCELMODE, lost);
}

CBitmapSlider::~CBitmapSlider() { DestroyWindow(); }

UINT CBitmapSlider::DlgCode(UINT key) { return key == VK_TAB ? 0u : DLGC_WANTALLKEYS; }

int CBitmapSlider::OnCreate() {
  // Strong focus lets both clicks and Tab give the slider the keyboard.
  if (QWidget* w = widget()) w->setFocusPolicy(Qt::StrongFocus);
  return 0;
}

void CBitmapSlider::Repaint() {
  // Before the window is created, changes are only stored in the core.
  if (IsWindowCreated()) Invalidate();
}

void CBitmapSlider::SetRangeMax(int v, bool redraw) {
  m_core.SetRangeMax(v);
  if (redraw) Repaint();
}

void CBitmapSlider::SetRangeMin(int v, bool redraw) {
  m_core.SetRangeMin(v);
  if (redraw) Repaint();
}

void CBitmapSlider::SetRange(int lo, int hi, bool redraw) {
  // The minimum is set without a redraw so that a requested repaint happens once, after both ends
  // are set.
  SetRangeMin(lo, false);
  SetRangeMax(hi, redraw);
}

void CBitmapSlider::SetPos(int pos) {
  m_core.SetPos(pos);
  Repaint();
}

void CBitmapSlider::SetMargin(int left, int top, int right, int bottom) { m_core.SetMargin(left, top, right, bottom); }

void CBitmapSlider::Enable(bool enable) {
  // The core's result decides whether a drag was running; only then is the mouse capture given up.
  if (m_core.Enable(enable)) ReleaseCapture();
  Repaint();
}

void CBitmapSlider::DrawFocusRect(bool draw, bool redraw) {
  m_drawFocusRect = draw;
  if (redraw) Repaint();
}

BOOL CBitmapSlider::SetBitmapChannel(UINT id, UINT activeId, BOOL transparent, COLORREF key, int x, int y) {
  if (!bitmapslider::SetChannelBitmaps(m_core, m_bitmaps, LoadSliderBitmap, id, activeId, transparent != 0, key, x, y))
    return FALSE;
  if (id != 0 && IsWindowCreated()) {
    // The window takes the channel's size where it stands.
    const RECT w = GetWindowRect();
    POINT at{w.left, w.top};
    if (Wnd* parent = GetParent()) parent->ScreenToClient(&at);
    MoveWindow(at.x, at.y, m_bitmaps.channel.px.width, m_bitmaps.channel.px.height);
  }
  return TRUE;
}

BOOL CBitmapSlider::SetBitmapThumb(UINT id, UINT activeId, BOOL transparent, COLORREF key, int x, int y) {
  // Without a channel bitmap the channel is the client area as it is now.
  const RECT client = GetClientRect();
  // The client size is taken now, so a channel bitmap set later does not change the size given
  // here.
  return bitmapslider::SetThumbBitmaps(m_core, m_bitmaps, LoadSliderBitmap, id, activeId, transparent != 0, key, x, y,
                                       SIZE{client.Width(), client.Height()})
             ? TRUE
             : FALSE;
}

// Nothing is erased here; OnPaint draws the client area through the off-screen context.
BOOL CBitmapSlider::OnEraseBkgnd(HDC) { return TRUE; }

void CBitmapSlider::OnPaint(HDC dc) {
  if (!dc) return;
  const RECT client = GetClientRect();
  // The channel's transparency flag is passed on so the off-screen copy can keep what lies behind
  // a transparent channel.
  CMemDC mem(dc, &client, m_bitmaps.channel.transparent);
  bitmapslider::PaintSlider(mem.dc(), m_core, m_bitmaps, m_drawFocusRect, m_hasFocus, &m_memory);
}

void CBitmapSlider::Post(const std::optional<bitmapslider::Post>& post) {
  if (!post) return;
  // The notice is posted, not sent, so the parent handles it after this handler returns. Without a
  // parent it is dropped.
  if (Wnd* parent = GetParent())
    ::PostMessage(parent->GetSafeHwnd(), post->msg, GetDlgCtrlID(), static_cast<LPARAM>(post->pos));
}

void CBitmapSlider::OnLButtonDown(UINT, POINT pt) {
  if (!m_core.IsEnabled()) return;
  // Capture is taken before the core sees the press, so moves and the release outside the window
  // still arrive here.
  SetCapture();
  SetFocus();
  Post(m_core.LButtonDown(pt.x));
  Repaint();
}

void CBitmapSlider::OnMouseMove(UINT, POINT pt) {
  if (!m_core.IsDragging()) return;
  const std::optional<bitmapslider::Post> post = m_core.MouseMove(pt.x);
  // The core returns a notice only when the thumb reached another pixel, so other moves neither
  // repaint nor post.
  if (post) Repaint();
  Post(post);
}

void CBitmapSlider::OnLButtonUp(UINT, POINT) {
  if (!m_core.IsEnabled()) return;
  // The drag is over before the capture goes, so losing the capture here
  // reports nothing of its own.
  const std::optional<bitmapslider::Post> post = m_core.LButtonUp();
  ReleaseCapture();
  Repaint();
  Post(post);
}

void CBitmapSlider::OnKeyDown(UINT key, UINT, UINT) {
  const std::optional<bitmapslider::Post> post = m_core.KeyDown(key);
  if (post) Repaint();
  Post(post);
}

BOOL CBitmapSlider::PreTranslateMessage(vyx::ui::MSG* msg) {
  // Keys pressed on the slider reach it unless its dialog code leaves them
  // to the dialog (Tab).
  if (msg->hwnd != GetSafeHwnd() || msg->message != WM_KEYDOWN) return FALSE;
  // The slider's own dialog code is asked through the message, so a handler installed in the
  // constructor decides. Tab then falls through to the dialog.
  if (!(SendMessage(WM_GETDLGCODE, msg->wParam, 0) & DLGC_WANTALLKEYS)) return FALSE;
  SendMessage(WM_KEYDOWN, msg->wParam, 0);
  // TRUE consumes the key, so the dialog never acts on it as well.
  return TRUE;
}

void CBitmapSlider::OnSetFocus() {
  m_hasFocus = true;
  Repaint();
}

void CBitmapSlider::OnKillFocus() {
  m_hasFocus = false;
  Repaint();
}

void CBitmapSlider::OnDestroy() {
  // The bitmaps and the paint memory are cleared so a window created again starts without the old
  // images.
  for (bitmapslider::SliderBitmap* b :
       {&m_bitmaps.channel, &m_bitmaps.activeChannel, &m_bitmaps.thumb, &m_bitmaps.activeThumb})
    b->clear();
  m_memory = bitmapslider::PaintMemory();
}
