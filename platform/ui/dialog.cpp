/*
 * Builds dialogs from registered templates and turns Qt widget signals into Win32-style WM_COMMAND
 * messages. RegisterDialogTemplate stores one builder per id; Build runs that builder, makes a
 * plain child widget or a DialogWidget, adds one Qt control per ControlSpec, binds the widget to
 * the Dialog and dispatches WM_CREATE, then WM_INITDIALOG. DoModal builds, runs exec, destroys the
 * window and returns the result EndDialog stored; Create builds a modeless dialog instead. The
 * helpers at the end read and set control state by widget type and do nothing on a mismatch.
 */
#include "platform/ui/dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <map>
#include <mutex>

#include "platform/gdi/dc.h"
#include "platform/ui/app.h"

namespace vyx::ui {

namespace {

// Guards the map that Templates returns; that map is a function-local static made on first use.
std::mutex g_templatesMutex;
std::map<UINT, TemplateBuilder>& Templates() {
  static std::map<UINT, TemplateBuilder> t;
  return t;
}
// Set through SetModalHook and read by DoModal with no lock.
std::function<void(Dialog&)> g_modalHook;

// A pop-up dialog's widget: Esc and the close box reach the dialog as
// IDCANCEL, Enter as the default button's click.
class DialogWidget : public QDialog {
 public:
  // m_owner is not owned; it is only asked for its handle.
  DialogWidget(QWidget* parent, Dialog* owner) : QDialog(parent), m_owner(owner) {}
  void reject() override {
    // Does not call QDialog::reject, so the dialog stays open until the WM_COMMAND handling ends
    // it; with no handle nothing happens.
    if (HWND h = m_owner->GetSafeHwnd()) DispatchWindowMessage(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  void accept() override {
    if (HWND h = m_owner->GetSafeHwnd()) DispatchWindowMessage(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  // A hide that only re-makes the window (full screen on or off) must not end
  // the modal loop, as QDialog's own hide would.
  void setVisible(bool visible) override {
    if (!visible && property(kRemakingWindowProperty).toBool()) {
      QWidget::setVisible(false);
      return;
    }
    QDialog::setVisible(visible);
  }

 private:
  Dialog* m_owner;
};

// lParam carries the control's handle, or null when the control is not bound to a Wnd; nothing is
// sent once the dialog has no handle.
void SendCommand(Dialog* dlg, UINT id, QWidget* control) {
  HWND h = dlg->GetSafeHwnd();
  if (!h) return;
  Wnd* c = Wnd::FromWidget(control);
  DispatchWindowMessage(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(c ? c->GetSafeHwnd() : nullptr));
}

// radioGroup is carried across calls, so radio buttons made one after another share a group until
// a spec starts a new one.
QWidget* MakeControl(Dialog* dlg, QWidget* parent, const ControlSpec& spec, QButtonGroup*& radioGroup) {
  const QString text = FromUtf8(spec.text);
  QWidget* w = nullptr;
  switch (spec.kind) {
    case ControlKind::Static: {
      auto* l = new QLabel(text, parent);
      l->setWordWrap(true);
      Qt::Alignment a = spec.alignRight ? Qt::AlignRight : spec.centred ? Qt::AlignHCenter : Qt::AlignLeft;
      l->setAlignment(a | Qt::AlignVCenter);
      w = l;
      break;
    }
    case ControlKind::Picture: {
      auto* l = new QLabel(parent);
      // The text holds the icon's id in decimal; empty text stands for id 0.
      QIcon icon = LoadIconResource(static_cast<UINT>(std::stoul(spec.text.empty() ? "0" : spec.text)));
      if (!icon.isNull()) l->setPixmap(icon.pixmap(32, 32));
      w = l;
      break;
    }
    case ControlKind::Button:
    case ControlKind::DefButton: {
      auto* b = new QPushButton(text, parent);
      // Only a DefButton becomes default, so Enter never goes to a button merely because it has
      // focus.
      b->setAutoDefault(false);
      b->setDefault(spec.kind == ControlKind::DefButton);
      const UINT id = spec.id;
      // The button is the connection's context, so the connection ends when the button is deleted.
      QObject::connect(b, &QPushButton::clicked, b, [dlg, id, b] { SendCommand(dlg, id, b); });
      w = b;
      break;
    }
    case ControlKind::Edit:
    case ControlKind::ReadOnlyEdit: {
      auto* e = new QLineEdit(text, parent);
      e->setReadOnly(spec.kind == ControlKind::ReadOnlyEdit);
      w = e;
      break;
    }
    case ControlKind::CheckBox: {
      auto* c = new QCheckBox(text, parent);
      const UINT id = spec.id;
      QObject::connect(c, &QCheckBox::clicked, c, [dlg, id, c] { SendCommand(dlg, id, c); });
      w = c;
      break;
    }
    case ControlKind::RadioButton: {
      auto* r = new QRadioButton(text, parent);
      // A new group starts at groupStart or at the first radio button when no group exists yet.
      if (spec.groupStart || !radioGroup) radioGroup = new QButtonGroup(parent);
      radioGroup->addButton(r);
      const UINT id = spec.id;
      QObject::connect(r, &QRadioButton::clicked, r, [dlg, id, r] { SendCommand(dlg, id, r); });
      w = r;
      break;
    }
    case ControlKind::ComboBox: w = new QComboBox(parent); break;
    case ControlKind::TrackBar: {
      auto* s = new QSlider(Qt::Horizontal, parent);
      s->setTickPosition(QSlider::NoTicks);
      w = s;
      break;
    }
    case ControlKind::GroupBox: {
      auto* g = new QGroupBox(text, parent);
      w = g;
      break;
    }
    case ControlKind::Custom: w = new QWidget(parent); break;
  }
  // Ids of 0 are not stored as a property.
  if (spec.id) w->setProperty("vyxCtrlId", spec.id);
  w->setGeometry(spec.rc.left, spec.rc.top, spec.rc.Width(), spec.rc.Height());
  w->setEnabled(!spec.disabled);
  // Lowered under its siblings so it does not cover the controls drawn inside its frame.
  if (spec.kind == ControlKind::GroupBox) w->lower();
  w->setVisible(!spec.hidden);
  return w;
}

}  // namespace

void RegisterDialogTemplate(UINT id, TemplateBuilder builder) {
  std::lock_guard<std::mutex> lk(g_templatesMutex);
  Templates()[id] = std::move(builder);
}

bool HasDialogTemplate(UINT id) {
  std::lock_guard<std::mutex> lk(g_templatesMutex);
  return Templates().count(id) != 0;
}

// Copies the builder under the lock and runs it after releasing it, so a builder may itself
// register or query templates without deadlocking on the non-recursive mutex; an unknown id yields
// an empty template.
DialogTemplate BuildDialogTemplate(UINT id) {
  TemplateBuilder b;
  {
    std::lock_guard<std::mutex> lk(g_templatesMutex);
    auto it = Templates().find(id);
    if (it == Templates().end()) return {};
    b = it->second;
  }
  return b();
}

Dialog::Dialog(UINT templateId, Wnd* parent)
    : m_templateId(templateId), m_parentWnd(parent), m_background(RGB(240, 240, 240)) {}

Dialog::~Dialog() { DestroyWindow(); }

void Dialog::SetModalHook(std::function<void(Dialog&)> hook) { g_modalHook = std::move(hook); }

// Fails when a window already exists or no template is registered for m_templateId.
bool Dialog::Build(Wnd* parent, bool modal) {
  if (IsWindowCreated() || !HasDialogTemplate(m_templateId)) return false;
  App::Ensure();
  const DialogTemplate t = BuildDialogTemplate(m_templateId);
  QWidget* parentWidget = parent ? parent->widget() : nullptr;
  QWidget* w = nullptr;
  // A child template gets a plain widget only when there is a parent; without one it becomes a
  // pop-up DialogWidget.
  if (t.child && parentWidget) {
    w = new QWidget(parentWidget);
  } else {
    auto* d = new DialogWidget(parentWidget, this);
    d->setModal(modal);
    d->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    w = d;
  }
  w->setWindowTitle(FromUtf8(t.caption));
  w->resize(t.size.cx, t.size.cy);
  if (!t.font.empty()) {
    QFont f = w->font();
    f.setFamily(FromUtf8(t.font));
    w->setFont(f);
  }
  QButtonGroup* radioGroup = nullptr;
  for (const ControlSpec& spec : t.controls) MakeControl(this, w, spec, radioGroup);
  m_modal = modal;
  // On a failed bind the widget, and the controls parented to it, are deleted.
  if (!Bind(w, 0, true)) {
    delete w;
    return false;
  }
  // WindowProc routes WM_INITDIALOG to OnInitDialog, after WM_CREATE has run.
  DispatchWindowMessage(GetSafeHwnd(), WM_CREATE, 0, 0);
  DispatchWindowMessage(GetSafeHwnd(), WM_INITDIALOG, 0, 0);
  return true;
}

// Returns -1 when the build fails or the widget is not a QDialog, as with a child template.
intptr_t Dialog::DoModal() {
  if (!Build(m_parentWnd, true)) return -1;
  auto* d = qobject_cast<QDialog*>(widget());
  if (!d) {
    DestroyWindow();
    return -1;
  }
  // Stays IDCANCEL if exec ends without EndDialog storing a result.
  m_result = IDCANCEL;
  CancelMouseMode();
  if (g_modalHook) {
    auto hook = g_modalHook;
    // A 0 ms single-shot timer runs the hook once exec's loop has started; parenting it to d drops
    // it if d is gone.
    QTimer::singleShot(0, d, [this, hook] { hook(*this); });
  }
  // The WM_CREATE or WM_INITDIALOG handlers may already have destroyed the window.
  if (IsWindowCreated()) d->exec();
  DestroyWindow();
  return m_result;
}

BOOL Dialog::Create(UINT templateId, Wnd* parent) {
  m_templateId = templateId;
  m_parentWnd = parent;
  return Build(parent, false) ? TRUE : FALSE;
}

// The result is stored first so DoModal returns it even when no widget exists.
void Dialog::EndDialog(int result) {
  m_result = result;
  QWidget* w = widget();
  if (!w) return;
  // A modal dialog ends exec through done; a modeless one is only hidden.
  if (auto* d = qobject_cast<QDialog*>(w); d && m_modal) {
    d->done(result);
  } else {
    w->hide();
  }
}

LRESULT Dialog::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) return OnInitDialog();
  return Wnd::WindowProc(msg, wp, lp);
}

BOOL Dialog::OnCommand(WPARAM wp, LPARAM lp) {
  // The base handling gets the command first; IDOK and IDCANCEL reach OnOK and OnCancel only when
  // it declines.
  if (Wnd::OnCommand(wp, lp)) return TRUE;
  switch (LOWORD(wp)) {
    case IDOK: OnOK(); return TRUE;
    case IDCANCEL: OnCancel(); return TRUE;
    default: return FALSE;
  }
}

void Dialog::OnClose() { OnCancel(); }

void Dialog::SetBackgroundColor(COLORREF c) {
  m_background = c;
  Invalidate();
}

// Reports the background erased even when there is no dc.
BOOL Dialog::OnEraseBkgnd(HDC dc) {
  if (dc) dc->fillRect(RECT{0, 0, dc->width(), dc->height()}, m_background);
  return TRUE;
}

int GetCheck(QWidget* control) {
  auto* b = qobject_cast<QAbstractButton*>(control);
  // Returns only 1 or 0; 0 also for a widget that is not a button.
  return b && b->isChecked() ? 1 : 0;
}

void SetCheck(QWidget* control, int state) {
  if (auto* b = qobject_cast<QAbstractButton*>(control)) b->setChecked(state != 0);
}

int ComboGetCurSel(QWidget* combo) {
  auto* c = qobject_cast<QComboBox*>(combo);
  // -1 for a widget that is not a combo box, the same value Qt uses for no selection.
  return c ? c->currentIndex() : -1;
}

void ComboSetCurSel(QWidget* combo, int index) {
  if (auto* c = qobject_cast<QComboBox*>(combo)) c->setCurrentIndex(index);
}

void ComboAddString(QWidget* combo, const std::string& text) {
  if (auto* c = qobject_cast<QComboBox*>(combo)) c->addItem(FromUtf8(text));
}

int TrackBarGetPos(QWidget* trackBar) {
  auto* s = qobject_cast<QSlider*>(trackBar);
  return s ? s->value() : 0;
}

void TrackBarSetPos(QWidget* trackBar, int pos) {
  if (auto* s = qobject_cast<QSlider*>(trackBar)) s->setValue(pos);
}

void TrackBarSetRange(QWidget* trackBar, int lo, int hi) {
  if (auto* s = qobject_cast<QSlider*>(trackBar)) s->setRange(lo, hi);
}

}  // namespace vyx::ui
