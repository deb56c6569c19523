#pragma once
// CToolBarEx: the main dialog's toolbar. A row of image buttons on a dark
// background RGB(16, 16, 16): each button shows its image from the normal
// image list, or from the hot list while the mouse is over it, tells the
// owner its command (WM_COMMAND) when clicked, and shows a tooltip whose text
// the owner gives by button index.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"
#include "platform/window/picture.h"

#define TBSTYLE_FLAT 0x0800u
#define TBSTYLE_TRANSPARENT 0x8000u
#define TBBS_BUTTON 0x0000u
#define TBBS_SEPARATOR 0x0001u
#define AFX_IDW_TOOLBAR 0xE800u

inline constexpr COLORREF kToolBarBackground = RGB(16, 16, 16);

// A list of equally sized images (an image list).
struct ImageList {
  SIZE size{0, 0};
  COLORREF background = RGB(0, 0, 0);
  std::vector<vyx::Picture> images;
  int Add(const vyx::Picture& picture);
};

class CToolBarEx : public vyx::ui::Wnd {
 public:
  CToolBarEx();
  ~CToolBarEx() override;

  // A child of `parent` along its top edge.
  BOOL CreateEx(vyx::ui::Wnd* parent, DWORD toolBarStyle, UINT id = AFX_IDW_TOOLBAR);
  // Buttons for these command ids (0 makes a separator).
  BOOL SetButtons(const UINT* ids, int count);
  void SetButtonInfo(int index, UINT id, UINT style, int image);
  void SetButtonText(int index, const std::string& text);
  void SetSizes(SIZE button, SIZE image);
  void SetImageList(const ImageList& normal) { m_normal = normal; }
  void SetHotImageList(const ImageList& hot) { m_hot = hot; }
  int GetButtonCount() const { return static_cast<int>(m_buttons.size()); }
  UINT GetItemID(int index) const;
  int GetImageIndex(int index) const;
  int CommandToIndex(UINT id) const;
  RECT GetItemRect(int index) const;
  SIZE GetButtonSize() const { return m_buttonSize; }
  void EnableToolTips(bool on) { m_tips = on; }
  // Text of the tooltip of a button index (the owner's lookup).
  void SetToolTipSource(std::function<std::string(int index)> source) { m_tipSource = std::move(source); }
  std::string ToolTipText(int index) const;
  // Index of the button under a client point, -1 for none.
  int HitTest(POINT pt) const;
  int HotItem() const { return m_hot_index; }

 protected:
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnPaint(HDC dc) override;
  void OnMouseMove(UINT flags, POINT pt) override;
  void OnMouseLeave() override;
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;

 private:
  struct Button {
    UINT id = 0;
    UINT style = TBBS_BUTTON;
    int image = -1;
    std::string text;
  };
  void SetHot(int index);

  std::vector<Button> m_buttons;
  SIZE m_buttonSize{29, 28};
  SIZE m_imageSize{22, 22};
  ImageList m_normal;
  ImageList m_hot;
  bool m_tips = false;
  std::function<std::string(int)> m_tipSource;
  int m_hot_index = -1;
  int m_pressed = -1;
};
