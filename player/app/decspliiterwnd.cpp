/*
 * Holds the video panes and arranges them in stored grids. CreatePanes makes the panes; AddLayout
 * computes and stores a grid for a pane count over the layout rectangle, and ShowLayoutN moves the
 * first n panes into that grid and hides the rest, with SetLayout choosing among 1, 4, 6, 9 or 16.
 * A double-click toggles one pane filling the layout area, tracked by m_Step and m_pEnlarged. Pane
 * state lives in each pane's video window and is read and written only for indexes below 16.
 */
#include "player/app/decspliiterwnd.h"

#include "platform/gdi/dc.h"
#include "player/app/resource.h"

CDecSpliiterWnd::CDecSpliiterWnd() = default;

CDecSpliiterWnd::~CDecSpliiterWnd() {
  // Pane windows are destroyed before the list that owns them is cleared.
  for (auto& pane : m_panes) pane->DestroyWindow();
  m_panes.clear();
  m_layouts.clear();
  DestroyWindow();
}

BOOL CDecSpliiterWnd::Create(vyx::ui::Wnd* parent, UINT id) {
  return CreateEx(parent, id, RECT{}, true) ? TRUE : FALSE;
}

bool CDecSpliiterWnd::CreatePanes(int count, int ownerValue, int left, int top, int right, int bottom) {
  m_rcCreate = RECT{left, top, right, bottom};
  m_rcLayout = GetClientRect();
  m_nPaneCount = count;
  m_nOwnerValue = ownerValue;
  // A count below 1 records the values but creates no panes and keeps any existing ones.
  if (count < 1) return true;
  m_panes.clear();
  for (int i = 0; i < count; ++i) {
    auto pane = std::make_unique<CShowWindow>(this);
    pane->SetSplitter(this);
    pane->SetIndex(i);
    pane->Create(IDD_SHOWWINDOW, this);
    pane->ShowWindow(SW_SHOW);
    m_panes.push_back(std::move(pane));
  }
  m_nCreated = count;
  SelectPane(m_panes[0].get());
  return true;
}

void CDecSpliiterWnd::AddLayout(int count) {
  LayoutEntry entry;
  entry.count = count;
  // The entry remembers the rectangle and gap it was computed for, so RefreshLayouts can recompute
  // it later.
  entry.rc = m_rcLayout;
  entry.gap = m_nGap;
  PaneLayout calc;
  calc.SetGap(entry.gap);
  // A count PaneLayout cannot lay out is not stored, so FindLayout returns null for it.
  if (!calc.Layout(count, m_rcLayout.left, m_rcLayout.top, m_rcLayout.right, m_rcLayout.bottom, entry.records)) return;
  m_layouts.push_back(std::move(entry));
}

const LayoutEntry* CDecSpliiterWnd::FindLayout(int count) const {
  for (const auto& e : m_layouts)
    if (e.count == count) return &e;
  return nullptr;
}

CShowWindow* CDecSpliiterWnd::GetPane(int index) const {
  return index >= 0 && index < static_cast<int>(m_panes.size()) ? m_panes[static_cast<size_t>(index)].get() : nullptr;
}

int CDecSpliiterWnd::SetLayout(int count) {
  const int previous = m_nLayout;
  switch (count) {
    case 1: ShowLayout1(true); break;
    case 4: ShowLayout4(true); break;
    case 6: ShowLayout6(true); break;
    case 9: ShowLayout9(true); break;
    // Any other count, 0 or 2 for instance, shows the 16-pane layout; the return is the layout
    // shown before the call.
    default: ShowLayout16(true); break;
  }
  return previous;
}

void CDecSpliiterWnd::ShowLayout1(bool force) { ShowLayoutN(1, force); }
void CDecSpliiterWnd::ShowLayout4(bool force) { ShowLayoutN(4, force); }
void CDecSpliiterWnd::ShowLayout6(bool force) { ShowLayoutN(6, force); }
void CDecSpliiterWnd::ShowLayout9(bool force) { ShowLayoutN(9, force); }
void CDecSpliiterWnd::ShowLayout16(bool force) { ShowLayoutN(16, force); }
void CDecSpliiterWnd::ReapplyLayout() {
  // While a pane is enlarged it is only resized to the current layout area; the grid stays hidden.
  if (m_Step == 9 && m_pEnlarged && m_pEnlarged->IsWindowVisible()) {
    RefreshLayouts();
    m_pEnlarged->MoveWindow(m_rcLayout, true);
    return;
  }
  ShowLayoutN(m_nLayout, true);
}

void CDecSpliiterWnd::RefreshLayouts() {
  for (auto& e : m_layouts) {
    e.rc = m_rcLayout;
    PaneLayout calc;
    calc.SetGap(e.gap);
    calc.Layout(e.count, m_rcLayout.left, m_rcLayout.top, m_rcLayout.right, m_rcLayout.bottom, e.records);
  }
  // Pane indexes are renumbered to match their list positions.
  for (size_t i = 0; i < m_panes.size(); ++i) m_panes[i]->SetIndex(static_cast<int>(i));
}

void CDecSpliiterWnd::ShowLayoutN(int n, bool force) {
  // Without force, asking for the layout already shown does nothing.
  if (!force && m_nLayout == n) return;
  RefreshLayouts();
  const LayoutEntry* entry = FindLayout(n);
  // With no stored grid for n, only the count is remembered and the panes stay where they are.
  if (!entry) {
    m_nLayout = n;
    return;
  }
  // All panes are hidden first, then the first n placed and shown; a grid with fewer records than
  // n shows only as many panes as it has records.
  for (auto& pane : m_panes) pane->ShowWindow(SW_HIDE);
  for (int i = 0; i < n && i < static_cast<int>(m_panes.size()) && i < static_cast<int>(entry->records.size()); ++i) {
    CShowWindow* pane = m_panes[static_cast<size_t>(i)].get();
    pane->MoveWindow(entry->records[static_cast<size_t>(i)].rc, true);
    pane->ShowWindow(SW_SHOW);
  }
  m_nLayout = n;
  m_pEnlarged = nullptr;
  // The border depends on the layout (none with one pane).
  for (auto& pane : m_panes) pane->Invalidate();
}

void CDecSpliiterWnd::SetLayoutRect(int left, int top, int right, int bottom) {
  m_rcLayout = RECT{left, top, right, bottom};
}

void CDecSpliiterWnd::SetScreenRect(int left, int top, int right, int bottom) {
  m_rcScreen = RECT{left, top, right, bottom};
}

void CDecSpliiterWnd::ArrangeInRect(int left, int top, int right, int bottom) {
  const int n = m_nLayout;
  // Only counts PaneLayout accepts are arranged; others leave the panes as they are.
  if (!PaneLayout::IsLayoutCount(n)) return;
  const LayoutEntry* entry = FindLayout(n);
  PaneLayout calc;
  // The cells are computed afresh with a gap of 10 over the given rectangle; the stored entry only
  // maps each pane to its cell.
  calc.SetGap(10);
  std::vector<PaneRect> cells;
  calc.Layout(n, left, top, right, bottom, cells);
  for (int i = 0; i < n && i < static_cast<int>(m_panes.size()); ++i) {
    CShowWindow* pane = m_panes[static_cast<size_t>(i)].get();
    // A single pane fills the whole rectangle.
    if (n == 1) {
      pane->MoveWindow(RECT{left, top, right, bottom}, true);
    } else {
      // Pane i goes to the cell its record names; without a record it stays.
      if (!entry || static_cast<size_t>(i) >= entry->records.size()) continue;
      const uint32_t cell = entry->records[static_cast<size_t>(i)].cell;
      if (cell >= cells.size()) continue;
      pane->MoveWindow(cells[cell].rc, true);
    }
    pane->Invalidate();
    pane->ShowWindow(SW_SHOW);
  }
  m_nLayout = n;
  m_pEnlarged = nullptr;
}

void CDecSpliiterWnd::ArrangeInScreenRect() {
  ArrangeInRect(m_rcScreen.left, m_rcScreen.top, m_rcScreen.right, m_rcScreen.bottom);
}

void CDecSpliiterWnd::ClearSelection() {
  for (auto& pane : m_panes) {
    pane->SetSelected(false);
    pane->DrawNormalBorder();
  }
}

void CDecSpliiterWnd::SelectPane(CShowWindow* pane) {
  ClearSelection();
  m_pSelected = pane;
  // A null pane clears every border and sets the selection index to -1.
  m_nSelected = pane ? pane->GetIndex() : -1;
  if (pane) {
    pane->DrawBorder(kPaneSelectedBorder);
    pane->SetSelected(true);
  }
}

void CDecSpliiterWnd::OnPaneDoubleClick(CShowWindow* pane) {
  if (!pane) return;
  // m_Step 1 means the grid is shown: the pane is enlarged to the layout area and m_Step becomes
  // 9; any other value restores the grid and sets it back to 1.
  if (m_Step == 1) {
    for (auto& p : m_panes) p->ShowWindow(SW_HIDE);
    pane->MoveWindow(m_rcLayout, true);
    pane->ShowWindow(SW_SHOW);
    m_pEnlarged = pane;
    m_Step = 9;
  } else {
    ShowLayoutN(m_nLayout, true);
    m_Step = 1;
  }
}

int CDecSpliiterWnd::FindFreePane() const {
  // The first pane not busy among at most 16; -1 when every pane is busy or none exists.
  for (int i = 0; i < 16 && i < static_cast<int>(m_panes.size()); ++i)
    if (GetPaneState(i) != kPaneBusy) return i;
  return -1;
}

int CDecSpliiterWnd::CountBusyPanes() const {
  int n = 0;
  // All 16 indexes are checked; indexes past the pane count read as state 0 through GetPaneState.
  for (int i = 0; i < 16; ++i)
    if (GetPaneState(i) == kPaneBusy) ++n;
  return n;
}

void CDecSpliiterWnd::SetPaneState(int pane, int state) {
  // Indexes outside 0..15 or past the pane count are ignored.
  if (CShowWindow* p = (pane >= 0 && pane < 16) ? GetPane(pane) : nullptr) p->m_videoWnd.SetState(state);
}

int CDecSpliiterWnd::GetPaneState(int pane) const {
  const CShowWindow* p = (pane >= 0 && pane < 16) ? GetPane(pane) : nullptr;
  return p ? p->m_videoWnd.GetState() : 0;
}

BOOL CDecSpliiterWnd::OnEraseBkgnd(HDC dc) {
  // Paints the splitter's background black behind and between the panes.
  if (dc) dc->fillRect(GetClientRect(), RGB(0, 0, 0));
  return TRUE;
}
