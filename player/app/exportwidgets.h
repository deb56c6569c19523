#pragma once
// The standard controls the clip and conversion dialogs need beyond the
// template kinds: date-time pickers and progress bars. The template gives a
// placeholder (a custom control) with the id; it is replaced by the control.
#include <cstdint>
#include <ctime>

#include "player/app/oledatetime.h"
#include "platform/ui/wnd.h"

class QDateTimeEdit;
class QProgressBar;
class QString;

QDateTimeEdit* MakeDateTimeControl(vyx::ui::Wnd* dialog, UINT id);
QProgressBar* MakeProgressControl(vyx::ui::Wnd* dialog, UINT id);

// A table time (seconds since 1970) as a local calendar time, and back
// (-1 for a date-time that does not exist).
COleDateTime DateTimeFromTime(time_t t);
time_t TimeFromDateTime(const COleDateTime& d);
// 00:00:00 on the zero date (1899-12-30).
COleDateTime ZeroDateTime();

COleDateTime GetDateTime(const QDateTimeEdit* edit);
void SetDateTime(QDateTimeEdit* edit, const COleDateTime& d);

// The text with a line break allowed after every separator of a path ("/",
// "_", ".", "-"), so that a label wraps a long file name instead of cutting it.
QString BreakablePath(const QString& text);
