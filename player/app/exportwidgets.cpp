/*
 * Builds Qt controls in place of a dialog's placeholder items, and converts between COleDateTime
 * fields, time_t and the picker's QDateTime. Replace moves the placeholder's parent, geometry,
 * enabled and visible state and accessible name onto the new control, tags it with the id, then
 * deletes the placeholder.
 */
#include "player/app/exportwidgets.h"

#include <QDateTimeEdit>
#include <QProgressBar>
#include <QString>
#include <QWidget>

namespace {

// Takes ownership of `made`: when the dialog or the placeholder is missing it is deleted and null
// is returned, so callers must check the result.
template <class W>
W* Replace(vyx::ui::Wnd* dialog, UINT id, W* made) {
  QWidget* old = dialog ? dialog->GetDlgItem(id) : nullptr;
  if (!old) {
    delete made;
    return nullptr;
  }
  made->setParent(old->parentWidget());
  made->setGeometry(old->geometry());
  made->setProperty("vyxCtrlId", id);
  made->setEnabled(old->isEnabled());
  // isHidden rather than isVisible, so a control in a dialog not yet shown keeps the placeholder's
  // own shown state.
  made->setVisible(!old->isHidden());
  made->setAccessibleName(old->accessibleName());
  delete old;
  return made;
}

}  // namespace

QDateTimeEdit* MakeDateTimeControl(vyx::ui::Wnd* dialog, UINT id) {
  auto* edit = new QDateTimeEdit();
  edit->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
  // The earliest date the picker accepts is the zero date that ZeroDateTime returns.
  edit->setMinimumDateTime(QDateTime(QDate(1899, 12, 30), QTime(0, 0, 0)));
  return Replace(dialog, id, edit);
}

QProgressBar* MakeProgressControl(vyx::ui::Wnd* dialog, UINT id) {
  auto* bar = new QProgressBar();
  bar->setRange(0, 100);
  bar->setValue(0);
  return Replace(dialog, id, bar);
}

COleDateTime DateTimeFromTime(time_t t) {
  struct tm tmv {};
  COleDateTime d;
  // When localtime_r fails, the default-constructed date is returned unchanged.
  if (!localtime_r(&t, &tmv)) return d;
  d.year = tmv.tm_year + 1900;
  d.month = tmv.tm_mon + 1;
  d.day = tmv.tm_mday;
  d.hour = tmv.tm_hour;
  d.minute = tmv.tm_min;
  d.second = tmv.tm_sec;
  return d;
}

time_t TimeFromDateTime(const COleDateTime& d) {
  struct tm tmv {};
  tmv.tm_year = d.year - 1900;
  tmv.tm_mon = d.month - 1;
  tmv.tm_mday = d.day;
  tmv.tm_hour = d.hour;
  tmv.tm_min = d.minute;
  tmv.tm_sec = d.second;
  tmv.tm_isdst = -1;  // the system decides daylight saving
  return mktime(&tmv);
}

COleDateTime ZeroDateTime() { return COleDateTime{1899, 12, 30, 0, 0, 0}; }

COleDateTime GetDateTime(const QDateTimeEdit* edit) {
  COleDateTime d;
  if (!edit) return d;
  const QDateTime v = edit->dateTime();
  d.year = v.date().year();
  d.month = v.date().month();
  d.day = v.date().day();
  d.hour = v.time().hour();
  d.minute = v.time().minute();
  d.second = v.time().second();
  return d;
}

void SetDateTime(QDateTimeEdit* edit, const COleDateTime& d) {
  if (edit) edit->setDateTime(QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second)));
}

QString BreakablePath(const QString& text) {
  static const QChar kZeroWidthSpace(0x200B);
  QString out;
  // Reserves for the worst case, a separator after every character.
  out.reserve(text.size() * 2);
  for (const QChar c : text) {
    out += c;
    if (c == '/' || c == '_' || c == '.' || c == '-') out += kZeroWidthSpace;
  }
  return out;
}
