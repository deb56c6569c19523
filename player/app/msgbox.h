#pragma once
// CMsgBox: the player's notice window, a small modeless dialog "提醒" with
// one text and "确定". Showing a notice does not wait; a new notice replaces
// the shown one, moves the box over the window that asks and brings it to
// the front. The box takes the width its text needs. A notice the program
// gives on its own (a disk found gone) is added under one still open instead.
#include <string>

#include "player/controls/btnst.h"
#include "platform/ui/dialog.h"

class CMsgBox : public vyx::ui::Dialog {
 public:
  explicit CMsgBox(vyx::ui::Wnd* parent = nullptr);
  ~CMsgBox() override;

  // Centres the notice over `over`, sets the text and shows it in front of
  // the other windows (also when it was open already); returns at once.
  void ShowMessage(const std::string& text, vyx::ui::Wnd* over);
  // As ShowMessage, but a notice still open (not yet dismissed) keeps its
  // text and `text` comes on a line under it: for notices nobody asked for,
  // which must not wipe out one the user has not read yet (a conversion's
  // result, say). A line already shown is not added twice.
  void AddMessage(const std::string& text, vyx::ui::Wnd* over);
  std::string GetText() const;

  BOOL OnInitDialog() override;

 private:
  // Sizes the box to the text: one line where it fits, "确定" centred.
  void FitToText(const std::string& text);
  CButtonST m_btnOK;
};
