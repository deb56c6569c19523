#pragma once
// Dialogs built from templates.
//
// A dialog template is identified by a number, as in the resource files the
// dialogs were designed with: one builder per template id gives the caption,
// the size, whether the dialog is a child window, and its controls (ids,
// kinds, texts; the layout is ours). Dialog::DoModal runs a dialog modally,
// Dialog::Create makes it modeless. OnInitDialog runs once the controls exist.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

namespace vyx::ui {

enum class ControlKind {
  Static,     // text label
  Picture,    // icon/bitmap label (text = resource id as text)
  Button,     // push button
  DefButton,  // default push button
  Edit,
  ReadOnlyEdit,
  CheckBox,
  RadioButton,  // auto radio button
  ComboBox,     // drop-down list
  TrackBar,
  GroupBox,
  Custom,  // an empty child widget for a window class of the program
};

struct ControlSpec {
  UINT id = 0;
  ControlKind kind = ControlKind::Static;
  std::string text;
  RECT rc;  // in pixels, client coordinates
  bool hidden = false;
  bool disabled = false;
  bool groupStart = false;  // radio buttons: starts a group
  bool alignRight = false;  // static text
  bool centred = false;     // static text
};

struct DialogTemplate {
  std::string caption;
  SIZE size{200, 100};
  bool child = false;  // a child window (no frame), not a pop-up dialog
  std::string font;    // family name, "" for the default
  std::vector<ControlSpec> controls;
};

using TemplateBuilder = std::function<DialogTemplate()>;
// Registers the builder of a template id (a later registration replaces it).
void RegisterDialogTemplate(UINT id, TemplateBuilder builder);
bool HasDialogTemplate(UINT id);
DialogTemplate BuildDialogTemplate(UINT id);

class Dialog : public Wnd {
 public:
  explicit Dialog(UINT templateId = 0, Wnd* parent = nullptr);
  ~Dialog() override;

  // Runs the dialog modally; returns the EndDialog result (-1 when the
  // template does not exist).
  intptr_t DoModal();
  // Makes the dialog modeless (hidden until shown unless the template is a
  // visible child). FALSE when the template does not exist.
  BOOL Create(UINT templateId, Wnd* parent = nullptr);
  // Ends a modal dialog with `result`; hides a modeless one.
  void EndDialog(int result);
  UINT GetTemplateId() const { return m_templateId; }
  bool IsModal() const { return m_modal; }

  // Used when a test or a hook closes a modal dialog: called once the dialog
  // is shown modally, before its loop starts.
  static void SetModalHook(std::function<void(Dialog&)> hook);

  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  // Fills the dialog's background (the default dialog face) and tells the
  // static controls' colours. Dialogs of the player override the colour.
  void SetBackgroundColor(COLORREF c);
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnClose() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  bool Build(Wnd* parent, bool modal);
  UINT m_templateId = 0;
  Wnd* m_parentWnd = nullptr;
  bool m_modal = false;
  int m_result = 0;
  COLORREF m_background;
};

// Values of the standard controls a template made.
int GetCheck(QWidget* control);
void SetCheck(QWidget* control, int state);
int ComboGetCurSel(QWidget* combo);
void ComboSetCurSel(QWidget* combo, int index);
void ComboAddString(QWidget* combo, const std::string& text);
int TrackBarGetPos(QWidget* trackBar);
void TrackBarSetPos(QWidget* trackBar, int pos);
void TrackBarSetRange(QWidget* trackBar, int lo, int hi);

}  // namespace vyx::ui
