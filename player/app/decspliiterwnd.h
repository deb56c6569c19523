#pragma once
// CDecSpliiterWnd: the video area of the main dialog. It owns the 16 panes,
// arranges them in layouts of 1, 4, 6, 9 or 16 panes, keeps the selected pane
// and the panes' busy state, and enlarges a double-clicked pane.
#include <list>
#include <memory>
#include <vector>

#include "player/app/panelayout.h"
#include "platform/ui/wnd.h"
#include "player/app/showwindow.h"

inline constexpr int kPaneBusy = 2;
inline constexpr int kPaneFree = 0;

class CDecSpliiterWnd : public vyx::ui::Wnd {
 public:
  CDecSpliiterWnd();
  ~CDecSpliiterWnd() override;

  BOOL Create(vyx::ui::Wnd* parent, UINT id);
  void SetGap(int gap) { m_nGap = gap; }
  bool CreatePanes(int count, int ownerValue, int left, int top, int right, int bottom);
  void AddLayout(int count);
  int SetLayout(int count);
  void ShowLayout1(bool force);
  void ShowLayout4(bool force);
  void ShowLayout6(bool force);
  void ShowLayout9(bool force);
  void ShowLayout16(bool force);
  // The layout again over a new layout rectangle; a pane enlarged by a
  // double click stays enlarged over the whole of it.
  void ReapplyLayout();
  int GetLayout() const { return m_nLayout; }
  void SetLayoutRect(int left, int top, int right, int bottom);
  RECT GetLayoutRect() const { return m_rcLayout; }
  void SetScreenRect(int left, int top, int right, int bottom);
  void ArrangeInRect(int left, int top, int right, int bottom);
  void ArrangeInScreenRect();
  void SelectPane(CShowWindow* pane);
  void ClearSelection();
  int GetSelectedPane() const { return m_nSelected; }
  void OnPaneDoubleClick(CShowWindow* pane);
  int GetStep() const { return m_Step; }
  int FindFreePane() const;
  int CountBusyPanes() const;
  void SetPaneState(int pane, int state);
  int GetPaneState(int pane) const;

  int GetPaneCount() const { return m_nCreated; }
  CShowWindow* GetPane(int index) const;
  const LayoutEntry* FindLayout(int count) const;

 protected:
  BOOL OnEraseBkgnd(HDC dc) override;

 private:
  void ShowLayoutN(int n, bool force);
  void RefreshLayouts();

  RECT m_rcCreate;
  RECT m_rcLayout;
  RECT m_rcScreen;
  int m_nPaneCount = 0;
  int m_Step = 1;
  int m_nOwnerValue = 0;
  int m_nCreated = 0;
  std::list<LayoutEntry> m_layouts;
  int m_nGap = 10;
  int m_nSelected = -1;
  int m_nLayout = 1;
  CShowWindow* m_pSelected = nullptr;
  CShowWindow* m_pEnlarged = nullptr;
  std::vector<std::unique_ptr<CShowWindow>> m_panes;
};
