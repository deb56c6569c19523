// The two block-file dialogs inside the main dialog with the real playback
// engine, on Qt's offscreen platform, over a generated 4-channel disk: what
// plays keeps its own spans and blocks, so a new search or a rescan while
// the panes play frees nothing they use (this test also runs under
// AddressSanitizer), and the panes keep playing. Over a disk with a damaged
// index and a copy of it: the lists say which disk each block is on, show
// every column whole and say how many index entries could not be read.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "player/app/tests/dialogfixture.h"
#include "platform/base/bytes.h"

namespace {

using apptest::PumpUntil;

// The note's text without the zero-width spaces that let a line break inside
// a folder name.
std::string Visible(std::string text) {
  for (size_t at; (at = text.find("\u200B")) != std::string::npos;) text.erase(at, 3);
  return text;
}

class BlockDialogs : public apptest::DiskDialogTest {
 protected:
  BlockDialogs() : DiskDialogTest(4) {}
  static void Pump(int ms = 20) { vyx::ui::App::ProcessEvents(ms); }
  CPlayCtrl& Bar() { return dlg->m_playCtrl; }
  uint32_t Now(int slot) { return VYXP_GetCurTime(Bar().GetHandle(slot)); }
  // The panes' current times all past `after` and within a second of each other.
  bool PanesPlayTogetherPast(int count, uint32_t after) {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (int i = 0; i < count; ++i) {
      if (!Bar().IsPlaying(i)) return false;
      lo = std::min(lo, Now(i));
      hi = std::max(hi, Now(i));
    }
    return lo > after && hi - lo <= 1;
  }
};

}  // namespace

TEST_F(BlockDialogs, ASecondSearchWhileFourPanesPlayTheFirstFreesNothingTheyUse) {
  dlg->SendMessage(WM_COMMAND, ID_SYNC_PLAYBACK, 0);
  DisksRead();
  ASSERT_TRUE(dlg->m_pPlayBackDlg);
  CBlockFilePlayBackDlg& pb = *dlg->m_pPlayBackDlg;
  EXPECT_TRUE(pb.IsWindowVisible());
  EXPECT_EQ(GlobalTeam::Instance().BlockCount(), 8u) << "showing scans the disks";
  pb.ShowMonth(day.year, day.month);
  EXPECT_EQ(pb.BoldDays(day.year, day.month), 1u << (day.day - 1));

  // Longer than three days: refused, nothing listed.
  pb.SetRange(day, 0, vyxdisk::LocalDateOf(t0 + 4 * 86400), 0);
  pb.Search();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "时间跨度不能超过三天！");
  EXPECT_EQ(pb.TreeList().GetItemCount(), 0);

  pb.SetRange(day, 10 * 3600 + 30, 10 * 3600 + 90);  // across both blocks of each channel
  pb.Search();
  CBlockTreeList& tree = pb.TreeList();
  ASSERT_EQ(tree.GetItemCount(), 4);
  EXPECT_EQ(tree.GetItemText(2, 1), "通道3");
  EXPECT_EQ(tree.GetChildCount(tree.GetItem(2)), 2);
  std::string path;
  pb.GetBlockFilePath(2, t0 + 60, path);
  EXPECT_NE(path.find("ch03"), std::string::npos) << path;

  pb.SendMessage(WM_COMMAND, IDOK, 0);  // nothing selected: every span plays
  EXPECT_FALSE(pb.IsWindowVisible());
  EXPECT_EQ(dlg->m_bDiskReplay, 1);
  EXPECT_EQ(dlg->m_wndSplitter.GetLayout(), 4);
  ASSERT_NE(Bar().PositionSpans(), nullptr);
  EXPECT_EQ(Bar().PositionSpans()->GetChannel(), 3) << "the slider shows the last span opened";
  ASSERT_TRUE(PumpUntil([&] { return PanesPlayTogetherPast(4, t0 + 30); })) << Now(0) << " " << Now(3);
  const CTimeSpanRec* played = Bar().SlotSpan(3);
  ASSERT_NE(played, nullptr);
  EXPECT_NE(played, pb.CurrentSpans()->at(3));

  // A new search frees the list the panes were opened from.
  pb.SetRange(day, 10 * 3600, 10 * 3600 + 119);
  pb.Search();
  const uint32_t searchedAt = Now(0);
  for (int i = 0; i < 4; ++i) dlg->m_wndSplitter.GetPane(i)->OnPaneLButtonDown();
  Pump();
  EXPECT_EQ(Bar().PositionSpans()->GetChannel(), 3);
  EXPECT_EQ(Bar().PositionSpans()->Blocks().size(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return PanesPlayTogetherPast(4, searchedAt + 2); })) << "the panes keep playing together";
  pb.ReloadList();  // a new showing's reload searches again
  EXPECT_EQ(tree.GetItemCount(), 4);
  ASSERT_TRUE(PumpUntil([&] { return PanesPlayTogetherPast(4, searchedAt + 3); }));
}

// The block list opened during play by time scans a disk: the bar goes on
// telling what the selected pane does, not that the disk's files were
// analysed; with nothing playing it tells the scan.
TEST_F(BlockDialogs, TheBarTellsWhatThePanesDoWhileTheBlockListScansADisk) {
  dlg->SendMessage(WM_COMMAND, ID_SYNC_PLAYBACK, 0);
  DisksRead();
  ASSERT_TRUE(dlg->m_pPlayBackDlg);
  CBlockFilePlayBackDlg& pb = *dlg->m_pPlayBackDlg;
  pb.SetRange(day, 10 * 3600, 10 * 3600 + 119);
  pb.Search();
  pb.SendMessage(WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(PumpUntil([&] { return PanesPlayTogetherPast(4, t0 + 1); }));
  const struct {
    const char* what;
    std::function<void()> act;
    const char* status;
  } steps[] = {
      {"playing", [] {}, "播放"},
      {"faster", [&] { Bar().SendMessage(WM_COMMAND, IDC_FAST, 0); }, "快放X(2)"},
      {"paused", [&] { Bar().SendMessage(WM_COMMAND, IDC_PAUSE, 0); }, "暂停"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_EQ(Bar().StatusText(), step.status);
    dlg->SendMessage(WM_COMMAND, ID_FILE_LIST, 0);
    DisksRead();
    ASSERT_TRUE(dlg->m_pBlockFileListDlg);
    dlg->m_pBlockFileListDlg->SelectPartition(root);
    EXPECT_EQ(Bar().StatusText(), step.status);
    dlg->m_pBlockFileListDlg->SendMessage(WM_COMMAND, IDCANCEL, 0);
  }
  Bar().StopAll();
  Pump();
  dlg->m_pBlockFileListDlg->SelectPartition(root);
  EXPECT_EQ(Bar().StatusText(), "文件分析完毕");
}

TEST_F(BlockDialogs, ARescanWithABadRangeClearsTheRowsAndThePlayingPanesKeepTheirBlocks) {
  dlg->SendMessage(WM_COMMAND, ID_FILE_LIST, 0);
  DisksRead();
  ASSERT_TRUE(dlg->m_pBlockFileListDlg);
  CBlockFileListDlg& list = *dlg->m_pBlockFileListDlg;
  const auto parts = list.Partitions();
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.front(), root) << "the recorder disk is offered first";
  EXPECT_EQ(list.CurrentRoot(), root) << "and selected";
  list.SelectPartition(root);
  EXPECT_EQ(Bar().StatusText(), "文件分析完毕");
  list.SetRange(day, 0, 86399);
  list.FillList(true);
  CBlockTreeList& tree = list.TreeList();
  ASSERT_EQ(tree.GetItemCount(), 8);
  list.SelectChannelEntry(3);  // "通道3"
  list.FillList(false);
  ASSERT_EQ(tree.GetItemCount(), 2);
  EXPECT_EQ(tree.GetItemText(1, 2), "3");

  list.SelectChannelEntry(0);
  list.FillList(false);
  // Rows 5, 2 and 7 (numbers 6, 3, 8) play in row order.
  for (int r : {5, 2, 7}) tree.SelectItem(tree.GetItem(r));
  std::vector<const void*> rowBlocks;
  for (int r : {2, 5, 7}) rowBlocks.push_back(reinterpret_cast<const void*>(tree.GetItemData(r)));
  list.PlayVideo();
  EXPECT_EQ(dlg->m_wndSplitter.GetLayout(), 4);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(Bar().SlotBlock(i), nullptr);
    EXPECT_NE(static_cast<const void*>(Bar().SlotBlock(i)), rowBlocks[static_cast<size_t>(i)]) << "a copy";
    EXPECT_EQ(Bar().SlotBlock(i)->name, static_cast<const TBlockFileTable*>(rowBlocks[static_cast<size_t>(i)])->name);
  }
  ASSERT_TRUE(PumpUntil([&] { return Bar().IsPlaying(0) && Now(0) > Bar().Info(0).start; }));

  // A range that is no range, then the partition again: the table is
  // refilled, the rows are gone before the range is refused.
  list.SetRange(day, 3600, 3600);
  list.SelectPartition(root);
  EXPECT_EQ(tree.GetItemCount(), 0);
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "选择时间段有误，请重新选择！");
  const uint32_t at = Now(0);
  ASSERT_TRUE(PumpUntil([&] { return Now(0) > at + 1; })) << "the panes keep playing";
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Bar().IsPlaying(i));
    EXPECT_EQ(Bar().SlotBlock(i)->path.rfind(root, 0), 0u);
  }
  list.PlayVideo();  // nothing selected: the panes stop and the user is told
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "请选择要播放的块！");
  EXPECT_FALSE(Bar().IsPlaying(0));
}

// Disks are listed as their reads answer: a recorder disk that answers after
// the list opened on another disk is shown, unless the user picked that one.
std::vector<std::string> g_listedRoots;
TEST_F(BlockDialogs, ARecorderDiskThatAnswersLateIsShownUnlessTheUserPickedAnother) {
  dlg->SendMessage(WM_COMMAND, ID_FILE_LIST, 0);
  DisksRead();
  ASSERT_TRUE(dlg->m_pBlockFileListDlg);
  CBlockFileListDlg& list = *dlg->m_pBlockFileListDlg;
  list.SetRootLister([] { return g_listedRoots; });
  const std::string other = std::filesystem::path(root).parent_path().string();
  for (bool picked : {false, true}) {
    SCOPED_TRACE(picked ? "the user picked the other disk" : "nothing picked");
    g_listedRoots = {other};  // the recorder disk not answered yet
    list.CheckDrives();
    ASSERT_EQ(list.CurrentRoot(), other);
    if (picked) list.SelectPartition(other);
    g_listedRoots = {root, other};  // its read answers
    list.CheckDrives();
    EXPECT_EQ(list.Partitions().front(), root);
    EXPECT_EQ(list.CurrentRoot(), picked ? other : root);
  }
  list.SetRootLister([] { return GlobalTeam::Instance().AnsweredRoots(); });
}

// A disk's read answering lists it and reads nothing more: a listed folder
// that is no recorder disk was read again at each answer, without end, and
// the window never got to the user's clicks.
TEST_F(BlockDialogs, AnAnsweredReadStartsNoOther) {
  static std::atomic<int> reads{0};
  const std::string plain = dir.file("plain");
  std::filesystem::create_directories(plain);
  GlobalTeam& team = GlobalTeam::Instance();
  team.SetRootLister([roots = std::vector<std::string>{root, plain}] { return roots; });
  team.SetRootReader([](const std::string& r) {
    ++reads;
    return GlobalTeam::ReadRoot(r);
  });
  dlg->SendMessage(WM_COMMAND, ID_FILE_LIST, 0);
  DisksRead();
  ASSERT_TRUE(dlg->m_pBlockFileListDlg && dlg->m_pBlockFileListDlg->IsWindowVisible());
  const int before = reads.load();
  for (int i = 0; i < 5; ++i) {
    dlg->SendMessage(WM_DISK_READ, 0, 0);
    DisksRead();
  }
  EXPECT_EQ(reads.load(), before);
  EXPECT_EQ(dlg->m_pBlockFileListDlg->Partitions(), (std::vector<std::string>{root, plain}));
  // The once-a-second look does read the folder again: it may have become a disk.
  dlg->m_pBlockFileListDlg->CheckDrives();
  DisksRead();
  EXPECT_EQ(reads.load(), before + 1);
  team.SetRootReader(nullptr);
  team.SetRootLister(nullptr);
}

namespace {

// A two-channel disk whose index has the name of its fourth entry (channel
// 2, 10:01) overwritten, and an undamaged copy of the disk beside it.
class DamagedDiskAndCopy : public apptest::DiskDialogTest {
 protected:
  DamagedDiskAndCopy() : DiskDialogTest(2) {}
  void BeforeStart() override {
    copy = dir.file("copy");
    std::filesystem::copy(root, copy, std::filesystem::copy_options::recursive);
    std::vector<uint8_t> index = vyx::testing::ReadFileBytes(root + "/INDEX01.RQM");
    for (size_t k = 0; k < 16; ++k) index.at(0x100000 + 12 + 3 * 100 + 64 + k) = static_cast<uint8_t>(0x9B + 37 * k);
    ASSERT_TRUE(vyx::testing::WriteFileBytes(root + "/INDEX01.RQM", index));
    setenv("VYX_RECORDER_ROOTS", (root + ":" + copy).c_str(), 1);
  }
  // Every shown column lies inside the rows' area, and the widest text of
  // `column` fits its column.
  static void ExpectColumnsWhole(CBlockTreeList& tree, int column, const std::string& widest) {
    ASSERT_TRUE(PumpUntil([&] { return tree.ColumnsWidth() <= tree.RowsWidget()->width(); }))
        << tree.ColumnsWidth() << " > " << tree.RowsWidget()->width();
    EXPECT_GE(tree.GetColumnWidth(column),
              QFontMetrics(tree.RowsWidget()->font()).horizontalAdvance(QString::fromStdString(widest)));
  }
  std::string copy;
};

}  // namespace

TEST_F(DamagedDiskAndCopy, ListsShowEachBlocksDiskWholeAndTellOfUnreadableIndexEntries) {
  const std::string note = root + "：1个索引条目无法读取，其录像未列出";
  dlg->SendMessage(WM_COMMAND, ID_SYNC_PLAYBACK, 0);
  DisksRead();
  ASSERT_TRUE(dlg->m_pPlayBackDlg);
  CBlockFilePlayBackDlg& pb = *dlg->m_pPlayBackDlg;
  EXPECT_EQ(Visible(pb.GetDlgItemText(IDC_BF_INDEX_NOTE)), note);
  EXPECT_TRUE(pb.GetDlgItem(IDC_BF_INDEX_NOTE)->isVisible());
  pb.SetRange(day, 10 * 3600, 10 * 3600 + 119);
  pb.Search();
  CBlockTreeList& tree = pb.TreeList();
  ASSERT_EQ(tree.GetItemCount(), 2);
  // Channel 2: both minutes of the copy, the first of the damaged disk.
  CTreeListItem* channel2 = tree.GetItem(1);
  ASSERT_EQ(tree.GetChildCount(channel2), 3);
  std::vector<std::string> disks;
  std::string widestName;
  for (CTreeListItem* row = tree.GetChildItem(channel2); row; row = tree.GetNextItem(row, TLGN_NEXT)) {
    disks.push_back(row->GetText(7));
    if (row->GetText(6).size() > widestName.size()) widestName = row->GetText(6);
  }
  std::sort(disks.begin(), disks.end());
  EXPECT_EQ(disks, (std::vector<std::string>{copy, copy, root}));
  tree.Expand(channel2);
  ExpectColumnsWhole(tree, 7, copy);
  ExpectColumnsWhole(tree, 6, widestName);
  EXPECT_LE(pb.GetWindowRect().right, 1920) << "the dialog stays on the screen";

  dlg->SendMessage(WM_COMMAND, ID_FILE_LIST, 0);

  DisksRead();
  ASSERT_TRUE(dlg->m_pBlockFileListDlg);
  CBlockFileListDlg& list = *dlg->m_pBlockFileListDlg;
  list.SetRange(day, 0, 86399);
  list.SelectPartition(root);
  EXPECT_EQ(list.TreeList().GetItemCount(), 3);
  EXPECT_EQ(Visible(list.GetDlgItemText(IDC_BF_INDEX_NOTE)), note);
  list.SelectPartition(copy);
  ASSERT_EQ(list.TreeList().GetItemCount(), 4);
  EXPECT_EQ(list.GetDlgItemText(IDC_BF_INDEX_NOTE), "");
  EXPECT_FALSE(list.GetDlgItem(IDC_BF_INDEX_NOTE)->isVisible());
  ExpectColumnsWhole(list.TreeList(), 7, list.TreeList().GetItemText(0, 7));
}

namespace {

// Three copies of a disk under long folder names, each with one damaged
// index entry: the play-by-time dialog's note has a line for each of them.
class ThreeDamagedDisks : public apptest::DiskDialogTest {
 protected:
  explicit ThreeDamagedDisks(std::string folder = "recorder-disk-taken-out-of-the-second-cabinet-")
      : DiskDialogTest(2), folder_(std::move(folder)) {}
  void BeforeStart() override {
    std::string roots;
    for (int i = 1; i <= 3; ++i) {
      const std::string copy = dir.file(folder_ + std::to_string(i));
      std::filesystem::copy(root, copy, std::filesystem::copy_options::recursive);
      std::vector<uint8_t> index = vyx::testing::ReadFileBytes(copy + "/INDEX01.RQM");
      for (size_t k = 0; k < 16; ++k) index.at(0x100000 + 12 + 3 * 100 + 64 + k) = 0xFF;
      ASSERT_TRUE(vyx::testing::WriteFileBytes(copy + "/INDEX01.RQM", index));
      copies.push_back(copy);
      roots += (roots.empty() ? "" : ":") + copy;
    }
    setenv("VYX_RECORDER_ROOTS", roots.c_str(), 1);
  }
  void NoteShowsEveryLine();
  std::vector<std::string> copies;

 private:
  std::string folder_;
};

// The same with folder names of 120 characters and no point a line could
// break at.
class ThreeDamagedDisksWithUnbrokenNames : public ThreeDamagedDisks {
 protected:
  ThreeDamagedDisksWithUnbrokenNames() : ThreeDamagedDisks(std::string(119, 'D')) {}
};

}  // namespace

// Every line of the note shows: the dialog grows as far as the screen lets
// it, and on a screen too low for that the note scrolls to its last line.
// No line runs past the note's right edge, however long its folder name.
void ThreeDamagedDisks::NoteShowsEveryLine() {
  for (const int screenHeight : {1080, 640}) {
    SCOPED_TRACE(screenHeight);
    vyx::ui::SetScreenSize(SIZE{1920, screenHeight});
    dlg->SendMessage(WM_COMMAND, ID_SYNC_PLAYBACK, 0);
    DisksRead();
    ASSERT_TRUE(dlg->m_pPlayBackDlg);
    CBlockFilePlayBackDlg& pb = *dlg->m_pPlayBackDlg;
    std::string lines;
    for (const std::string& c : copies)
      lines += (lines.empty() ? "" : "\n") + c + "：1个索引条目无法读取，其录像未列出";
    ASSERT_EQ(Visible(pb.GetDlgItemText(IDC_BF_INDEX_NOTE)), lines);
    const auto* note = qobject_cast<const QLabel*>(pb.GetDlgItem(IDC_BF_INDEX_NOTE));
    ASSERT_TRUE(note);
    ASSERT_TRUE(note->isVisible());
    // Laid out as the label lays it out, wrapped to its width.
    const QRect laidOut = note->fontMetrics().boundingRect(QRect(0, 0, note->width(), 100000),
                                                           Qt::AlignLeft | Qt::TextWordWrap, note->text());
    EXPECT_LE(laidOut.width(), note->width()) << "a line runs past the right edge";
    // The part of the dialog the note shows in: the note itself, or the
    // scroll area it lies in.
    const QAbstractScrollArea* scroll = nullptr;
    for (const QWidget* w = note; w && w != pb.widget(); w = w->parentWidget())
      if (auto* a = qobject_cast<const QAbstractScrollArea*>(w)) scroll = a;
    const QWidget* area = scroll ? static_cast<const QWidget*>(scroll) : note;
    EXPECT_LE(note->mapTo(pb.widget(), QPoint(note->width(), 0)).x(),
              area->mapTo(pb.widget(), QPoint(area->width(), 0)).x());
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    EXPECT_GE(note->height(), laidOut.height());
    if (screenHeight == 1080) {
      ASSERT_TRUE(PumpUntil([&] { return note->height() <= area->height(); }))
          << note->height() << " > " << area->height();
      EXPECT_EQ(note->mapTo(pb.widget(), QPoint(0, 0)).y(), area->mapTo(pb.widget(), QPoint(0, 0)).y())
          << "not scrolled: the first line shows";
    } else {
      ASSERT_TRUE(scroll);
      ASSERT_TRUE(PumpUntil([&] { return scroll->verticalScrollBar()->isVisible(); }));
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), note->height() - scroll->viewport()->height())
          << "scrolls to the last line";
    }
    EXPECT_LE(area->mapTo(pb.widget(), QPoint(0, area->height())).y(), pb.GetClientRect().Height())
        << "inside the dialog";
    EXPECT_LE(pb.GetWindowRect().bottom, screenHeight) << "the dialog stays on the screen";
    pb.SendMessage(WM_CLOSE, 0, 0);
    dlg->m_pPlayBackDlg.reset();
  }
  vyx::ui::SetScreenSize(SIZE{0, 0});
}

TEST_F(ThreeDamagedDisks, TheIndexNoteShowsEveryLine) { NoteShowsEveryLine(); }

TEST_F(ThreeDamagedDisksWithUnbrokenNames, TheIndexNoteShowsEveryLine) { NoteShowsEveryLine(); }

namespace {

// A table-layout disk of five channels whose index gives them the numbers
// 0, 16, 31, 255 and 4294967295 (the block files keep the names the disk
// writer gave them, ch01_... to ch05_..., which say otherwise).
class BigChannelDisk : public apptest::DiskDialogTest {
 protected:
  BigChannelDisk() : DiskDialogTest(5) {}
  CPlayCtrl& Bar() { return dlg->m_playCtrl; }
  void BeforeStart() override {
    std::vector<uint8_t> index = vyx::testing::ReadFileBytes(root + "/INDEX01.RQM");
    const uint32_t channels[] = {0, 16, 31, 255, 0xFFFFFFFF};
    for (size_t slot = 0; slot < 10; ++slot) vyx::WriteLE32(&index.at(0x100000 + 12 + slot * 100), channels[slot / 2]);
    ASSERT_TRUE(vyx::testing::WriteFileBytes(root + "/INDEX01.RQM", index));
  }
};

}  // namespace

TEST_F(BigChannelDisk, ListsAndPanesShowEachChannelsNumber) {
  dlg->SendMessage(WM_COMMAND, ID_SYNC_PLAYBACK, 0);
  DisksRead();
  ASSERT_TRUE(dlg->m_pPlayBackDlg);
  CBlockFilePlayBackDlg& pb = *dlg->m_pPlayBackDlg;
  EXPECT_EQ(pb.GetDlgItemText(IDC_BF_INDEX_NOTE), "");
  pb.SetRange(day, 10 * 3600, 10 * 3600 + 119);
  pb.Search();
  CBlockTreeList& spans = pb.TreeList();
  ASSERT_EQ(spans.GetItemCount(), 5);
  std::set<std::string> shown;
  for (int r = 0; r < 5; ++r) shown.insert(spans.GetItemText(r, 1));
  EXPECT_EQ(shown, (std::set<std::string>{"通道1", "通道17", "通道32", "通道256", "通道4294967296"}));
  // Nothing selected: every span plays, each pane captioned with its channel.
  pb.Play();
  WaitOpens();
  std::set<std::string> captions;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Bar().IsPlaying(i)) << i;
    const std::string caption = dlg->m_wndSplitter.GetPane(i)->GetCaption();
    captions.insert(caption.substr(0, caption.find_first_of(" _")));
  }
  EXPECT_EQ(captions, shown);

  dlg->SendMessage(WM_COMMAND, ID_FILE_LIST, 0);

  DisksRead();
  ASSERT_TRUE(dlg->m_pBlockFileListDlg);
  CBlockFileListDlg& list = *dlg->m_pBlockFileListDlg;
  list.SetRange(day, 0, 86399);
  list.SelectPartition(root);
  CBlockTreeList& blocks = list.TreeList();
  ASSERT_EQ(blocks.GetItemCount(), 10);
  std::multiset<std::string> numbers;
  for (int r = 0; r < 10; ++r) numbers.insert(blocks.GetItemText(r, 2));
  EXPECT_EQ(numbers,
            (std::multiset<std::string>{"1", "1", "17", "17", "32", "32", "256", "256", "4294967296", "4294967296"}));
  list.SelectChannelEntry(16);  // "通道16": channel 15, which this disk has not
  list.FillList(false);
  EXPECT_EQ(blocks.GetItemCount(), 0);
}
