/*
 * Builds the shared layout of the two block-file dialogs and the behaviour of their common base
 * dialog. InitCommon runs once from each dialog's init: it creates the date and time pickers, the
 * calendar, the scrollable index note, the styled buttons, the tree-list and the channel list,
 * then lays them out. Layout runs again on every resize. Calendar selection writes both date
 * pickers, while page changes and channel or partition choices go to virtual handlers the derived
 * dialogs supply. RefreshDayMarks bolds the days holding blocks, and ShowIndexDamage and
 * ShowAllColumns enlarge the window through GrowOnScreen, bounded by the screen.
 */
#include "player/app/blockdlg.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTimeEdit>

#include "platform/ui/app.h"
#include "player/app/msgbox.h"
#include "player/disk/globalteam.h"
#include "player/app/resource.h"
#include "player/app/vyxplaydlg.h"

using vyx::ui::ControlKind;
using vyx::ui::ControlSpec;
using vyx::ui::DialogTemplate;

namespace {

// Same colour as the calendar's day grid background in the style sheet set in InitCommon.
constexpr COLORREF kDialogBack = RGB(215, 223, 242);  // 0xF2DFD7
constexpr int kGroupLeft = 8;
constexpr int kGroupWidth = 240;
// The index note lies under the buttons and takes the rest of the group.
constexpr int kNoteTop = 504;
constexpr int kNoteLeft = 18;
constexpr int kNoteMinHeight = 46;

// The rectangle is built from origin and size: Ctl(0, Static, "", 18, 24, 80, 24) gives {18, 24,
// 98, 48}.
ControlSpec Ctl(UINT id, ControlKind kind, const char* text, int x, int y, int w, int h) {
  ControlSpec c;
  c.id = id;
  c.kind = kind;
  c.text = text;
  c.rc = RECT{x, y, x + w, y + h};
  return c;
}

DialogTemplate BlockTemplate(const char* caption, const char* okText) {
  DialogTemplate t{caption, {900, 560}, false, "", {}};
  // From y 4 down to 552; Layout stretches it further when the client area is taller.
  t.controls.push_back(Ctl(IDC_BF_GROUP, ControlKind::GroupBox, "", kGroupLeft, 4, kGroupWidth, 548));
  t.controls.push_back(Ctl(0, ControlKind::Static, "选择通道：", 18, 24, 80, 24));
  t.controls.push_back(Ctl(IDC_BF_CHANNEL, ControlKind::ComboBox, "", 98, 24, 140, 24));
  t.controls.push_back(Ctl(0, ControlKind::Static, "选择分区：", 18, 56, 80, 24));
  t.controls.push_back(Ctl(IDC_BF_PARTITION, ControlKind::ComboBox, "", 98, 56, 140, 24));
  // These labels only name rows; InitCommon creates the pickers beside them at y 316/346 and
  // 384/414, and the calendar at y 90.
  t.controls.push_back(Ctl(0, ControlKind::Static, "开始时间：", 18, 316, 80, 24));
  t.controls.push_back(Ctl(0, ControlKind::Static, "结束时间：", 18, 384, 80, 24));
  t.controls.push_back(Ctl(IDC_BF_SEARCH, ControlKind::Button, "检索", 28, 470, 90, 30));
  t.controls.push_back(Ctl(IDOK, ControlKind::DefButton, okText, 138, 470, 90, 30));
  // 220 wide, starting 4 px under the buttons, whose bottom is 470 + 30 = 500.
  t.controls.push_back(
      Ctl(IDC_BF_INDEX_NOTE, ControlKind::Static, "", kNoteLeft, kNoteTop, kGroupWidth - 20, kNoteMinHeight));
  return t;
}

QDate ToQDate(const vyxdisk::LocalDate& d) { return QDate(d.year, d.month, d.day); }
vyxdisk::LocalDate FromQDate(const QDate& d) { return {d.year(), d.month(), d.day()}; }
// For example 3725 seconds gives 01:02:05; 86400 or more gives an hour past 23, which QTime treats
// as invalid.
QTime TimeOfDay(int seconds) { return QTime(seconds / 3600, seconds / 60 % 60, seconds % 60); }

// The first and last day the calendar shows for its page: six weeks, the
// first row always holding at least one day of the month before.
void ShownRange(const QCalendarWidget* cal, QDate* first, QDate* last) {
  const QDate one(cal->yearShown(), cal->monthShown(), 1);
  // For a month starting on Wednesday with Monday as first day, offset is (3 - 1 + 7) % 7 = 2; a
  // month starting on the first weekday gives 0, bumped to 7 so a whole week of the previous month
  // shows.
  int offset = (one.dayOfWeek() - static_cast<int>(cal->firstDayOfWeek()) + 7) % 7;
  if (offset < 1) offset += 7;
  *first = one.addDays(-offset);
  *last = first->addDays(41);
}

}  // namespace

void RegisterBlockFileTemplates() {
  // Both dialogs share one layout and differ only in caption and OK text.
  vyx::ui::RegisterDialogTemplate(IDD_BLOCKFILELIST, [] { return BlockTemplate("块文件列表", "显示"); });
  vyx::ui::RegisterDialogTemplate(IDD_PLAYBACK, [] { return BlockTemplate("指定时间播放", "播放"); });
}

void CBlockTreeList::OnLButtonDblClk(UINT flags, POINT pt) {
  CTreeListCtrl::OnRButtonDown(flags, pt);
  // The point is packed with x in the low 16 bits and y in the high; m_user is handed back
  // unchanged.
  if (m_callback) m_callback(flags, MAKELPARAM(pt.x, pt.y), m_user);
}

CBlockDlgBase::CBlockDlgBase(UINT templateId, CPlayCtrl* bar) : vyx::ui::Dialog(templateId), m_pPlayCtrl(bar) {}

CBlockDlgBase::~CBlockDlgBase() { DestroyWindow(); }

void CBlockDlgBase::InitCommon(const std::vector<std::pair<const char*, int>>& columns) {
  SetBackgroundColor(kDialogBack);
  QWidget* self = widget();
  auto place = [&](QWidget* w, UINT id, int x, int y, int width, int height) {
    w->setProperty("vyxCtrlId", id);
    w->setGeometry(x, y, width, height);
    w->show();
  };
  // Start and end days come from the calendar; the times are typed.
  m_startDate = new QDateEdit(self);
  m_endDate = new QDateEdit(self);
  m_startTime = new QTimeEdit(self);
  m_endTime = new QTimeEdit(self);
  // Disabled: the days change only through the calendar or SetRange.
  for (QDateEdit* d : {m_startDate, m_endDate}) {
    d->setDisplayFormat("yyyy-MM-dd");
    d->setDate(QDate::currentDate());
    d->setEnabled(false);
  }
  for (QTimeEdit* t : {m_startTime, m_endTime}) t->setDisplayFormat("HH:mm:ss");
  // The default range covers the whole current day.
  m_startTime->setTime(QTime(0, 0, 0));
  m_endTime->setTime(QTime(23, 59, 59));
  place(m_startDate, IDC_BF_START_DATE, 98, 316, 140, 26);
  place(m_startTime, IDC_BF_START_TIME, 98, 346, 140, 26);
  place(m_endDate, IDC_BF_END_DATE, 98, 384, 140, 26);
  place(m_endTime, IDC_BF_END_TIME, 98, 414, 140, 26);

  m_calendar = new QCalendarWidget(self);
  m_calendar->setGridVisible(false);
  m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  m_calendar->setStyleSheet(
      "QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: rgb(30,144,255); }"
      "QCalendarWidget QToolButton { color: rgb(255,0,0); background: transparent; }"
      "QCalendarWidget QAbstractItemView { background-color: rgb(215,223,242); color: black;"
      " selection-background-color: rgb(30,144,255); }"
      "QCalendarWidget QAbstractItemView:disabled { color: rgb(169,169,169); }");
  const QSize cal = m_calendar->minimumSizeHint();
  // The width is capped at 220 so the calendar stays inside the group; the height follows the size
  // hint.
  place(m_calendar, IDC_BF_CALENDAR, 18, 90, std::min(cal.width(), kGroupWidth - 20), cal.height());
  // A picked day becomes both start and end day; the times are left as typed. A range over several
  // days needs SetRange.
  QObject::connect(m_calendar, &QCalendarWidget::selectionChanged, m_calendar, [this] {
    const QDate d = m_calendar->selectedDate();
    m_startDate->setDate(d);
    m_endDate->setDate(d);
  });
  QObject::connect(m_calendar, &QCalendarWidget::currentPageChanged, m_calendar,
                   [this](int, int) { OnCalendarPage(); });

  // If the note is not a QLabel, m_noteArea stays null and Layout and ShowIndexDamage leave the
  // note alone.
  if (auto* note = qobject_cast<QLabel*>(GetDlgItem(IDC_BF_INDEX_NOTE))) {
    note->setStyleSheet("QLabel { color: rgb(200,0,0); background: transparent; }");
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A note of many disks scrolls rather than lose lines.
    m_noteArea = new QScrollArea(self);
    m_noteArea->setGeometry(note->geometry());
    m_noteArea->setFrameShape(QFrame::NoFrame);
    m_noteArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_noteArea->setWidgetResizable(true);
    // The scroll area takes over the label and sits where the label was.
    m_noteArea->setWidget(note);
    m_noteArea->viewport()->setAutoFillBackground(false);
    // Hidden until ShowIndexDamage has text to show.
    m_noteArea->hide();
  }

  m_btnSearch.SubclassDlgItem(IDC_BF_SEARCH, this);
  StylePlayerButton(m_btnSearch);
  m_btnOK.SubclassDlgItem(IDOK, this);
  StylePlayerButton(m_btnOK);

  m_tree.SetStyle(m_tree.GetStyle() | TLC_MULTIPLESELECT | TLC_SHOWSELALWAYS | TLC_GRIDROWS);
  // Starts at a 10x10 placeholder; Layout gives it its real place.
  m_tree.Create(TLC_WS_VISIBLE, RECT{0, 0, 10, 10}, this, IDC_BF_TREELIST);
  for (const auto& [title, width] : columns) m_tree.InsertColumn(title, TLF_LEFT, width);
  // The dialog passes itself as the user value, so the captureless callback can reach
  // OnTreeDoubleClick.
  m_tree.SetCallback([](UINT, LPARAM, void* user) { static_cast<CBlockDlgBase*>(user)->OnTreeDoubleClick(); }, this);
  m_tree.SetColumnsFitted([this] { ShowAllColumns(); });

  m_channel = qobject_cast<QComboBox*>(GetDlgItem(IDC_BF_CHANNEL));
  m_partition = qobject_cast<QComboBox*>(GetDlgItem(IDC_BF_PARTITION));
  if (m_channel) {
    m_channel->addItem(QString::fromUtf8("全部通道"));
    // Index 0 is all channels, indexes 1 to 16 are channels 1 to 16; RefreshDayMarks sends index -
    // 1, so all channels becomes -1.
    for (int i = 1; i <= 16; ++i) m_channel->addItem(QString::fromUtf8("通道%1").arg(i));
    m_channel->setCurrentIndex(0);
    // activated fires only on a user's choice, so SelectChannelEntry calls no OnChannelChange.
    QObject::connect(m_channel, &QComboBox::activated, m_channel, [this](int) { OnChannelChange(); });
  }
  if (m_partition)
    QObject::connect(m_partition, &QComboBox::activated, m_partition, [this](int) { OnPartitionChange(); });
  Layout();
}

void CBlockDlgBase::Layout() {
  // OnSize can arrive before InitCommon has created the tree; nothing is placed until then.
  if (!m_tree.IsWindowCreated()) return;
  const RECT c = GetClientRect();
  // The group and the note under its buttons reach down to the bottom.
  if (QWidget* group = GetDlgItem(IDC_BF_GROUP))
    group->setGeometry(kGroupLeft, 4, kGroupWidth, std::max(548, static_cast<int>(c.Height()) - 12));
  if (m_noteArea)
    m_noteArea->setGeometry(kNoteLeft, kNoteTop, kGroupWidth - 20,
                            std::max(kNoteMinHeight, static_cast<int>(c.Height()) - 10 - kNoteTop));
  // The tree starts at x 258, 10 px right of the group, and takes the remaining width less 6.
  const int left = kGroupLeft + kGroupWidth + 10;
  m_tree.MoveWindow(left, 4, std::max(0, static_cast<int>(c.Width()) - left - 6),
                    std::max(0, static_cast<int>(c.Height()) - 10));
}

void CBlockDlgBase::ShowAllColumns() {
  const QWidget* rows = m_tree.RowsWidget();
  if (!rows) return;
  // For columns 760 wide in rows 600 wide the dialog grows by 160.
  const int missing = m_tree.ColumnsWidth() - rows->width();
  if (missing > 0) GrowOnScreen(missing, 0);
}

void CBlockDlgBase::GrowOnScreen(int wider, int taller) {
  const RECT wr = GetWindowRect();
  const SIZE screen = vyx::ui::GetScreenSize();
  // Capped at the screen width unless the window is already wider. For a 900-wide window on a 1280
  // screen, growing by 500 gives min(1400, 1280) = 1280.
  const int width = std::min<int>(static_cast<int>(wr.Width()) + wider, std::max<int>(wr.Width(), screen.cx));
  const int height = std::min<int>(static_cast<int>(wr.Height()) + taller, std::max<int>(wr.Height(), screen.cy));
  // No growth in either direction means no move.
  if (width <= wr.Width() && height <= wr.Height()) return;
  // Kept on the screen: a dialog that would pass its right or bottom edge
  // moves left or up.
  const int left = width > wr.Width() ? std::max(0, std::min<int>(wr.left, screen.cx - width)) : wr.left;
  const int top = height > wr.Height() ? std::max(0, std::min<int>(wr.top, screen.cy - height)) : wr.top;
  MoveWindow(left, top, width, height);
}

void CBlockDlgBase::OnSize(UINT type, int cx, int cy) {
  vyx::ui::Dialog::OnSize(type, cx, cy);
  Layout();
}

void CBlockDlgBase::GetRange(uint32_t* start, uint32_t* end) const {
  auto at = [](const QDateEdit* d, const QTimeEdit* t) {
    const QTime tm = t->time();
    // Each end joins its day with its time through vyxdisk::LocalTimeOf; either pointer may be
    // null to skip that end.
    return vyxdisk::LocalTimeOf(FromQDate(d->date()), tm.hour(), tm.minute(), tm.second());
  };
  if (start) *start = at(m_startDate, m_startTime);
  if (end) *end = at(m_endDate, m_endTime);
}

void CBlockDlgBase::SetRange(const vyxdisk::LocalDate& day, int startSeconds, int endSeconds) {
  SetRange(day, startSeconds, day, endSeconds);
}

void CBlockDlgBase::SetRange(const vyxdisk::LocalDate& startDay, int startSeconds, const vyxdisk::LocalDate& endDay,
                             int endSeconds) {
  if (!m_calendar) return;
  // Must come before the two setDate calls: a changed selection fires selectionChanged, which
  // writes endDay into both pickers, and the next line puts the start day back.
  m_calendar->setSelectedDate(ToQDate(endDay));
  m_startDate->setDate(ToQDate(startDay));
  m_endDate->setDate(ToQDate(endDay));
  m_startTime->setTime(TimeOfDay(startSeconds));
  m_endTime->setTime(TimeOfDay(endSeconds));
}

// A combo with no current entry (-1), or no combo at all, reads as 0, all channels.
int CBlockDlgBase::GetChannelEntry() const { return m_channel ? std::max(0, m_channel->currentIndex()) : 0; }

void CBlockDlgBase::SelectChannelEntry(int entry) {
  if (m_channel) m_channel->setCurrentIndex(entry);
}

void CBlockDlgBase::ShowMonth(int year, int month) {
  if (m_calendar) m_calendar->setCurrentPage(year, month);
}

uint32_t CBlockDlgBase::BoldDays(int year, int month) const {
  uint32_t mask = 0;
  if (!m_calendar) return mask;
  const QDate one(year, month, 1);
  for (int d = 1; d <= one.daysInMonth(); ++d)
    if (m_calendar->dateTextFormat(QDate(year, month, d)).fontWeight() == QFont::Bold) mask |= 1u << (d - 1);
  return mask;
}

void CBlockDlgBase::RefreshDayMarks(const std::string& root) {
  if (!m_calendar) return;
  QDate first, last;
  ShownRange(m_calendar, &first, &last);
  // Queries all six shown weeks, from midnight of the first day to midnight of the last day. An
  // empty root passes null, covering every disk.
  auto spans = GlobalTeam::Instance().QueryTimeSpans(vyxdisk::LocalMidnight(FromQDate(first)),
                                                     vyxdisk::LocalMidnight(FromQDate(last)), GetChannelEntry() - 1,
                                                     root.empty() ? nullptr : root.c_str());
  const vyxdisk::DayMarks marks = vyxdisk::MarkDays(FromQDate(first), vyxdisk::BlockStarts(*spans));
  // A null date clears every day's format, so marks from the previous page or channel go before
  // new ones are set.
  m_calendar->setDateTextFormat(QDate(), QTextCharFormat());
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  for (int d = 1; d <= 31; ++d)
    if (marks.mask & (1u << (d - 1))) m_calendar->setDateTextFormat(QDate(marks.year, marks.month, d), bold);
}

namespace {

// A folder name with no space or dash in it is one word to the note's line
// breaking and would run past the dialog's edge: a zero-width space between
// its characters lets a line break anywhere in it and shows nothing.
std::string BreakableAnywhere(const std::string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the zero-width space goes only
    // before a character's first byte and never splits one: "ab" becomes "a", zero-width space,
    // "b".
    if (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out += "\u200B";
    out += s[i];
  }
  return out;
}

}  // namespace

void CBlockDlgBase::ShowIndexDamage(const std::vector<vyxdisk::IndexDamage>& damage,
                                    const std::vector<std::string>& reading) {
  // A disk not answering yet: its rows come once it does.
  auto note = [&](bool breakable) {
    // A copy, so `damage` keeps the real roots.
    std::vector<vyxdisk::IndexDamage> shown = damage;
    if (breakable)
      for (vyxdisk::IndexDamage& d : shown) d.root = BreakableAnywhere(d.root);
    std::string text = vyxdisk::IndexDamageText(shown);
    for (const std::string& root : reading)
      text += (text.empty() ? "" : "\n") + std::string("磁盘读取中，尚未响应：") + (breakable ? BreakableAnywhere(root) : root);
    return text;
  };
  // The plain text, without zero-width spaces, decides visibility and serves as tooltip; the label
  // gets the breakable text.
  const std::string text = note(false);
  SetDlgItemText(IDC_BF_INDEX_NOTE, note(true));
  if (QWidget* note = GetDlgItem(IDC_BF_INDEX_NOTE)) note->setToolTip(vyx::ui::FromUtf8(text));
  if (!m_noteArea) return;
  // Empty text hides the area, and the window keeps its size.
  m_noteArea->setVisible(!text.empty());
  if (!text.empty()) FitIndexNote();
}

void CBlockDlgBase::FitIndexNote() {
  const QWidget* note = m_noteArea->widget();
  // Measured beside a scroll bar: the lines must fit whether it shows or not.
  const int width = m_noteArea->contentsRect().width() - m_noteArea->verticalScrollBar()->sizeHint().width();
  const int needed = note->heightForWidth(width);
  // For a note needing 120 in a 46-high area the dialog grows by 74; the resize then runs Layout,
  // which makes the note area taller.
  const int missing = needed - m_noteArea->height();
  if (missing > 0) GrowOnScreen(0, missing);
}

void CBlockDlgBase::Notice(const std::string& text, vyx::ui::Wnd* over) {
  // Without a main dialog the message is dropped.
  if (g_pMainDlg) g_pMainDlg->GetMsgBox().ShowMessage(text, over);
}
