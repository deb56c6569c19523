// VYXPlay on a display, clipping and converting as a user would: the play
// bar's scissors open the clip dialog with the playing recording's range, a
// range is set and cut, the clip-progress list shows the clip reach 100 %
// and the clip dialog "剪辑完成", and the clip holds exactly the source's
// frames of that range. A clip into a folder that cannot be made is told.
// Recordings and .nvm files convert to AVI files that ffprobe reads, and
// closing the program in the middle of a conversion leaves no file behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QImage>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/base/clock.h"
#include "platform/base/fileutil.h"
#include "platform/base/regstore.h"
#include "platform/ui/app.h"
#include "player/disk/export/clipplan.h"
#include "player/disk/recordfile.h"
#include "player/disk/tests/export/aviprobe.h"
#include "player/app/resource.h"
#include "player/app/templates.h"
#include "testing/nvm/nvmgen.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"
#include "player/app/decspliiterwnd.h"
#include "player/app/exportwidgets.h"
#include "player/app/vyxplaydlg.h"

namespace {

// A display of the test's own, so that windows of other tests on a shared
// display never cover or take the input of these (and these not theirs).
class OwnDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !vyx::testing::HaveProgram("Xvfb")) return;
    // Display numbers are tried in turn; Xvfb's lock file makes a number
    // taken by another server fail at once.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int display = 200 + (static_cast<int>(::getpid()) * 7 + attempt * 13) % 700;
      if (Start(display)) {
        setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
        return;
      }
    }
  }
  // Starts a server on `display`; true once its socket is there. A number
  // another server holds makes this one exit at once.
  bool Start(int display) {
    m_pid = ::fork();
    if (m_pid == 0) {
      const std::string name = ":" + std::to_string(display);
      ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (m_pid < 0) return false;
    bool exited = false;
    const bool up = vyx::testing::WaitUntil([&] {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return exited = true;  // it gave up
      // Up when the lock names this server and its socket takes connections.
      std::ifstream lock("/tmp/.X" + std::to_string(display) + "-lock");
      long owner = 0;
      return (lock >> owner) && owner == m_pid && Listening(display);
    });
    if (up && !exited) return true;
    if (!exited) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    return false;
  }
  // True when the display's socket accepts a connection.
  static bool Listening(int display) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  void TearDown() override {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
};
const auto* const kOwnDisplay = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

namespace rec = vyx::testing::recorder;
namespace nvm = vyx::testing::nvm;
using namespace aviprobe;

// A press and release of the left button in the middle of the widget.
void Click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  vyx::ui::App::ProcessEvents(50);
}

// Waits for state that moves on the UI thread, processing its events; the
// bound (never under the shared one) only ends a hung test.
bool WaitFor(const std::function<bool()>& done, int seconds) {
  return vyx::testing::WaitUntil(
      done, [] { vyx::ui::App::ProcessEvents(50); }, seconds * 1000);
}

void Shoot(QWidget* w, const std::string& name) {
  if (w) w->grab().save(QString::fromStdString(vyx::testing::BuildDir() + "/" + name));
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::string out;
  vyx::testing::RunCommand("ls -1 '" + folder + "' 2>/dev/null", &out);
  std::vector<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

class ExportOnADisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    recording = dir.file("ch01_1700000000.rqm");
    rec::BlockSpec spec;
    spec.startDisk = 1700000000;
    spec.seconds = 30;
    spec.width = 160;
    spec.height = 120;
    spec.fps = 8;
    spec.fullAudio = true;
    ASSERT_GT(rec::WriteBlockFile(recording, spec).fileSize, 0u);
    clips = dir.path() + "/out/clips";  // neither folder exists yet
    std::ofstream(dir.file("Config.ini")) << "[LocalParam]\nClipPath=" << clips << "\n";
  }

  void Start() {
    program = "VYXPlay";
    argv = {program.data(), const_cast<char*>(recording.c_str()), nullptr};
    argc = 2;
    app = std::make_unique<vyx::ui::App>(argc, argv.data());
    RegisterPlayerTemplates();
    vyx::SetRegistryStorePath(dir.file("registry.ini"));
    dlg = std::make_unique<CVYXPlayDlg>(nullptr, PlayerConfig(dir.file("Config.ini"), dir.path()));
    ASSERT_TRUE(dlg->Create(IDD_VYXPLAY_DIALOG, nullptr));
    dlg->ShowWindow(SW_SHOW);
    ASSERT_TRUE(WaitFor([&] { return dlg->m_playCtrl.IsPlaying(0); }, 10));
  }

  void TearDown() override {
    if (dlg) dlg->DestroyWindow();
    dlg.reset();
    vyx::SetRegistryStorePath("");
  }

  std::string Notice() { return dlg->GetMsgBox().IsWindowCreated() ? dlg->GetMsgBox().GetText() : ""; }

  vyx::testing::TempDir dir;
  std::string recording, clips, program;
  std::vector<char*> argv;
  int argc = 0;
  std::unique_ptr<vyx::ui::App> app;
  std::unique_ptr<CVYXPlayDlg> dlg;
};

TEST_F(ExportOnADisplay, ClipOfThePlayingRecording) {
  Start();
  Click(dlg->m_playCtrl.Button(IDC_CLIP)->widget());
  CClipDlg& clip = *dlg->m_pClipDlg;
  ASSERT_TRUE(clip.IsWindowVisible());
  // The range is the recording's, in table time; only the selected channel.
  const time_t t0 = 1700000000 - 28800;
  EXPECT_EQ(TimeFromDateTime(clip.m_rangeStart), t0);
  EXPECT_EQ(TimeFromDateTime(clip.m_rangeEnd), t0 + 30);
  EXPECT_EQ(clip.GetChannelChoice(), 1);
  EXPECT_FALSE(clip.IsChannelChoiceEnabled());
  EXPECT_EQ(clip.GetDlgItemText(IDC_CLIP_FOLDER), clips);

  // A range outside the recording is refused.
  clip.SetClipRange(DateTimeFromTime(t0 + 5), DateTimeFromTime(t0 + 40));
  Click(clip.GetDlgItem(IDOK));
  EXPECT_EQ(Notice(), "请选择正确的起止时间！");
  EXPECT_EQ(dlg->m_pDownloadDlg->m_list.GetItemCount(), 0);
  EXPECT_NE(clip.GetStatus(), "开始剪辑") << "nothing started";

  clip.SetClipRange(DateTimeFromTime(t0 + 5), DateTimeFromTime(t0 + 15));
  Shoot(clip.widget(), "export_e2e_clipdlg.png");
  Click(clip.GetDlgItem(IDOK));
  CDownloadDlg& progress = *dlg->m_pDownloadDlg;
  ASSERT_TRUE(WaitFor([&] { return progress.m_list.GetItemCount() == 1; }, 5));
  dlg->ShowDownloadDlg();
  ASSERT_TRUE(WaitFor([&] { return progress.m_list.GetItemData(0, false) == 0; }, 20)) << "the clip is retired";
  EXPECT_EQ(progress.m_list.GetItemText(0, 0), "1");
  EXPECT_EQ(progress.m_list.GetItemText(0, 3), "100%");
  EXPECT_EQ(progress.m_list.GetProgressPos(0, 3), 100);
  EXPECT_EQ(clip.GetStatus(), "剪辑完成");
  EXPECT_EQ(clip.GetProgress(), 100);
  vyx::ui::App::ProcessEvents(150);
  Shoot(progress.widget(), "export_e2e_progress.png");
  Shoot(clip.widget(), "export_e2e_clipdone.png");

  // The clip holds exactly the source's frames of [t0 + 5, t0 + 15]: from the
  // key picture at its start to the last picture of its last second.
  const std::vector<std::string> made = FilesIn(clips);
  ASSERT_EQ(made.size(), 1u);
  vyxdisk::CRecordFile src, out;
  ASSERT_TRUE(src.Open(recording));
  ASSERT_TRUE(out.Open(clips + "/" + made[0])) << out.Error();
  vyxdisk::FrameSelection sel;
  ASSERT_TRUE(src.SelectHandOver(1700000005, 1700000015, 1700000005000LL, 1700000016000LL, &sel));
  ASSERT_EQ(src.Index()[static_cast<size_t>(sel.first)].time, 1700000005u) << "a key picture every second";
  const uint64_t n = sel.Bytes();
  ASSERT_EQ(out.Head().EndOfFrames() - out.Head().FirstFrameOffset(), n);
  std::vector<uint8_t> a(n), b(n);
  ASSERT_TRUE(src.ReadAt(sel.begin, a.data(), n));
  ASSERT_TRUE(out.ReadAt(out.Head().FirstFrameOffset(), b.data(), n));
  EXPECT_TRUE(a == b) << "the clip's frames are the source's";
  EXPECT_EQ(out.Info().StartTime(), 1700000005u);
}

// The clip dialog is filled from pane 0; the user then clicks the other
// pane, which plays a recording of another hour, and presses OK: the clip
// is still cut from pane 0's recording.
TEST_F(ExportOnADisplay, ClipCutsTheRecordingTheDialogWasFilledFrom) {
  Start();
  const std::string other = dir.file("ch02_1700003600.rqm");
  rec::BlockSpec spec;
  spec.startDisk = 1700003600;
  spec.seconds = 30;
  spec.width = 160;
  spec.height = 120;
  spec.fps = 8;
  ASSERT_GT(rec::WriteBlockFile(other, spec).fileSize, 0u);
  dlg->OpenFiles({other});
  ASSERT_TRUE(WaitFor([&] { return dlg->m_playCtrl.IsPlaying(1); }, 10));
  // The open posts a click to the pane it opened in: it is handled before
  // the user's clicks below.
  vyx::ui::App::ProcessEvents(0);
  CShowWindow* first = dlg->m_wndSplitter.GetPane(0);
  CShowWindow* second = dlg->m_wndSplitter.GetPane(1);
  Click(first->m_videoWnd.widget());
  ASSERT_EQ(dlg->m_playCtrl.GetCurrentSlot(), 0);
  Click(dlg->m_playCtrl.Button(IDC_CLIP)->widget());
  CClipDlg& clip = *dlg->m_pClipDlg;
  ASSERT_TRUE(clip.IsWindowVisible());
  const time_t t0 = 1700000000 - 28800;
  clip.SetClipRange(DateTimeFromTime(t0 + 5), DateTimeFromTime(t0 + 15));
  Click(second->m_videoWnd.widget());
  ASSERT_EQ(dlg->m_playCtrl.GetCurrentSlot(), 1) << "the other pane is current when OK is pressed";
  Click(clip.GetDlgItem(IDOK));
  CDownloadDlg& progress = *dlg->m_pDownloadDlg;
  ASSERT_TRUE(WaitFor([&] { return progress.m_list.GetItemCount() == 1; }, 5)) << Notice();
  ASSERT_TRUE(WaitFor([&] { return progress.m_list.GetItemData(0, false) == 0; }, 20));
  EXPECT_EQ(progress.m_list.GetItemText(0, 3), "100%");
  const std::vector<std::string> made = FilesIn(clips);
  ASSERT_EQ(made.size(), 1u);
  vyxdisk::CRecordFile out;
  ASSERT_TRUE(out.Open(clips + "/" + made[0])) << out.Error();
  EXPECT_EQ(out.Info().StartTime(), 1700000005u) << "cut from pane 0's recording";
}

TEST_F(ExportOnADisplay, ClipIntoAFolderThatCannotBeMade) {
  vyx::testing::WriteFileBytes(dir.file("blocker"), {1});
  std::ofstream(dir.file("Config.ini")) << "[LocalParam]\nClipPath=" << dir.file("blocker") << "/clips\n";
  Start();
  Click(dlg->m_playCtrl.Button(IDC_CLIP)->widget());
  Click(dlg->m_pClipDlg->GetDlgItem(IDOK));
  ASSERT_TRUE(WaitFor([&] { return !Notice().empty(); }, 5));
  EXPECT_EQ(Notice(), "创建剪辑文件夹失败：" + dir.file("blocker") + "/clips");
  EXPECT_EQ(dlg->m_pDownloadDlg->m_list.GetItemCount(), 0);
  Shoot(dlg->GetMsgBox().widget(), "export_e2e_foldernotice.png");
}

// A folder that exists but takes no file (as root, /proc): the clip fails,
// the user is told "创建文件失败：<path>", and the row says why.
TEST_F(ExportOnADisplay, ClipWhoseFileCannotBeCreated) {
  if (!vyxexport::EnsureClipFolder("/proc", nullptr)) GTEST_SKIP() << "needs a folder that looks writable";
  std::ofstream(dir.file("Config.ini")) << "[LocalParam]\nClipPath=/proc\n";
  Start();
  Click(dlg->m_playCtrl.Button(IDC_CLIP)->widget());
  Click(dlg->m_pClipDlg->GetDlgItem(IDOK));
  CDownloadDlg& progress = *dlg->m_pDownloadDlg;
  ASSERT_TRUE(
      WaitFor([&] { return progress.m_list.GetItemCount() == 1 && progress.m_list.GetItemData(0, false) == 0; }, 20));
  ASSERT_TRUE(WaitFor([&] { return Notice().rfind("创建文件失败：/proc/", 0) == 0; }, 5)) << Notice();
  EXPECT_EQ(progress.m_list.GetItemText(0, 3), "失败：创建文件失败");
  EXPECT_EQ(progress.m_list.GetProgressPos(0, 3), 0);
  EXPECT_EQ(dlg->m_pClipDlg->GetStatus(), "剪辑失败：" + Notice());
  dlg->ShowDownloadDlg();
  vyx::ui::App::ProcessEvents(150);
  Shoot(progress.widget(), "export_e2e_failedclip.png");
}

TEST_F(ExportOnADisplay, ConvertRecorderAndMediaFiles) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  Start();
  // The playing recording goes to the conversion dialog.
  dlg->SendMessage(WM_COMMAND, MAKEWPARAM(ID_VIDEO_CONVERT, 0), 0);
  CConvertDlg& conv = *dlg->m_pConvertDlg;
  ASSERT_TRUE(conv.IsWindowVisible());
  EXPECT_EQ(conv.GetDlgItemText(IDC_CONVERT_SOURCE), recording);
  EXPECT_EQ(DefaultOutputName(recording), "ch01_1700000000");
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  EXPECT_EQ(Notice(), "请选择AVI文件保存路径！");

  const std::string avi = dir.file("ch01");
  conv.SetOutputFile(avi);  // as chosen in the save dialog, without extension
  EXPECT_EQ(conv.GetDlgItemText(IDC_CONVERT_OUTPUT), avi + ".AVI");
  conv.SetDlgItemText(IDC_CONVERT_OUTPUT, avi);  // as typed into the field
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  ASSERT_TRUE(WaitFor([&] { return !conv.IsBusy() && Notice() == "转换完毕！"; }, 30)) << Notice();
  vyx::ui::App::ProcessEvents(100);
  EXPECT_EQ(conv.GetProgress(), 0) << "the bar is back at 0 for the next conversion";
  EXPECT_EQ(conv.GetDlgItemText(IDC_CONVERT_OUTPUT), avi + ".AVI") << "a typed name gets the extension too";
  Shoot(conv.widget(), "export_e2e_convert.png");
  auto s = Probe(avi + ".AVI");
  EXPECT_EQ(s["video"]["codec_name"], "h264");
  EXPECT_EQ(s["video"]["nb_read_frames"], "240");
  EXPECT_EQ(s["video"]["width"], "160");
  EXPECT_EQ(s["video"]["height"], "120");
  EXPECT_EQ(s["audio"]["sample_rate"], "16000");
  EXPECT_EQ(s["audio"]["channels"], "1");
  ExpectSameDuration(avi + ".AVI", 0.05);

  // A source that cannot be read: the failure is told and the timer stops.
  conv.SetSourceFile(dir.file("gone.RQM"));
  conv.SetOutputFile(dir.file("gone.AVI"));
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  ASSERT_TRUE(WaitFor([&] { return !conv.IsBusy() && Notice() != "转换完毕！"; }, 30)) << Notice();
  ASSERT_TRUE(WaitFor([&] { return !conv.HasTimer(CONVERT_TIMER); }, 5));
  EXPECT_EQ(Notice().rfind("转换失败：无法读取原始文件！", 0), 0u) << Notice();
  struct stat st;
  EXPECT_NE(::stat(dir.file("gone.AVI").c_str(), &st), 0) << "no file is left";

  // A .nvm file picked as the source.
  nvm::FileSpec f;
  f.tag = 99;
  const auto& pictures = rec::EncodedSecond(rec::Codec::H265, 160, 120, 10);
  int64_t t = 1700000000000;
  for (int second = 0; second < 3; ++second) {
    for (size_t i = 0; i < pictures.size(); ++i, t += 100) {
      f.chunks.push_back({i == 0 ? 34 : 35, pictures[i], t, {}, 0});
      if (i % 2 == 1) continue;  // 1600 A-law samples every 200 ms
      f.chunks.push_back({8, std::vector<uint8_t>(1600, 0xD5), t, {}, 0});
    }
  }
  const std::string media = dir.file("cam.nvm");
  ASSERT_TRUE(nvm::WriteFile(media, f));
  conv.SetSourceFile(media);
  conv.SetOutputFile(dir.file("cam.AVI"));
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  ASSERT_TRUE(WaitFor([&] { return !conv.IsBusy(); }, 30));
  vyx::ui::App::ProcessEvents(100);
  s = Probe(dir.file("cam.AVI"));
  EXPECT_EQ(s["video"]["codec_name"], "hevc");
  EXPECT_EQ(s["video"]["nb_read_frames"], "30");
  EXPECT_EQ(s["video"]["width"], "160");
  EXPECT_EQ(s["video"]["height"], "120");
  EXPECT_EQ(s["video"]["r_frame_rate"], "10/1");
  ExpectSameDuration(dir.file("cam.AVI"), 0.05);
}

// The playing recording typed as its own AVI file (through "./"): refused
// with a notice that says so; nothing starts, the recording stays as it was
// and plays on.
TEST_F(ExportOnADisplay, ConversionOntoItsSourceIsRefused) {
  Start();
  const std::vector<uint8_t> before = vyx::testing::ReadFileBytes(recording);
  const std::vector<std::string> names = FilesIn(dir.path());
  dlg->SendMessage(WM_COMMAND, MAKEWPARAM(ID_VIDEO_CONVERT, 0), 0);
  CConvertDlg& conv = *dlg->m_pConvertDlg;
  ASSERT_TRUE(conv.IsWindowVisible());
  conv.SetDlgItemText(IDC_CONVERT_OUTPUT, dir.path() + "/./" + vyx::FileNameOf(recording));
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  EXPECT_EQ(Notice(), vyxexport::kOutputIsSource);
  EXPECT_FALSE(conv.IsBusy());
  EXPECT_FALSE(conv.HasTimer(CONVERT_TIMER));
  EXPECT_EQ(vyx::testing::ReadFileBytes(recording), before);
  EXPECT_EQ(FilesIn(dir.path()), names) << "nothing made, nothing removed";
  vyx::ui::App::ProcessEvents(200);
  EXPECT_TRUE(dlg->m_playCtrl.IsPlaying(0));
  Shoot(dlg->GetMsgBox().widget(), "export_e2e_convertontosource.png");
}

// The answers the user gives: the save chooser's file, and yes or no to a
// question (each question kept).
struct Answers : vyx::ui::CommonDialogs {
  std::optional<std::string> SaveFile(vyx::ui::Wnd*, const std::string&, const std::string&) override { return saved; }
  bool Ask(vyx::ui::Wnd*, const std::string& text, const std::string&) override {
    asked.push_back(text);
    return yes;
  }
  std::optional<std::string> saved;
  bool yes = false;
  std::vector<std::string> asked;
};

// Another recording typed as the output is replaced only when the user says
// yes to the question the chooser would have asked; a file the chooser gave
// is not asked about twice. A folder, or a path ending in "/", is refused
// with a notice and nothing is made in it.
TEST_F(ExportOnADisplay, TypedPathsThatExistAreAskedAboutAndFoldersRefused) {
  Start();
  Answers answers;
  vyx::ui::SetCommonDialogs(&answers);
  dlg->SendMessage(WM_COMMAND, MAKEWPARAM(ID_VIDEO_CONVERT, 0), 0);
  CConvertDlg& conv = *dlg->m_pConvertDlg;
  ASSERT_TRUE(conv.IsWindowVisible());
  const std::string other = dir.file("other.AVI");  // a copy of another recording
  vyx::testing::WriteFileBytes(other, {'k', 'e', 'e', 'p'});

  conv.SetDlgItemText(IDC_CONVERT_OUTPUT, other);
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  EXPECT_EQ(answers.asked, std::vector<std::string>{vyxexport::ReplaceQuestion(other)});
  EXPECT_FALSE(conv.IsBusy()) << "no: nothing starts";
  EXPECT_EQ(vyx::testing::ReadFileBytes(other), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

  answers.yes = true;
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  ASSERT_TRUE(WaitFor([&] { return !conv.IsBusy() && Notice() == "转换完毕！"; }, 30)) << Notice();
  EXPECT_EQ(answers.asked.size(), 2u);
  const std::vector<uint8_t> avi = vyx::testing::ReadFileBytes(other);
  ASSERT_GT(avi.size(), 4u);
  EXPECT_EQ(std::string(avi.begin(), avi.begin() + 4), "RIFF") << "yes: replaced by the AVI file";

  // Chosen in the save chooser, which asked itself: no second question.
  answers.saved = other;
  Click(conv.GetDlgItem(IDC_CONVERT_PICK_OUTPUT));
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  ASSERT_TRUE(WaitFor([&] { return !conv.IsBusy(); }, 30));
  EXPECT_EQ(answers.asked.size(), 2u);

  ASSERT_EQ(::mkdir(dir.file("my.dir").c_str(), 0755), 0);
  for (const std::string& typed : {dir.file("my.dir/"), dir.file("my.dir"), dir.file("new.dir/")}) {
    SCOPED_TRACE(typed);
    const std::vector<std::string> names = FilesIn(dir.path());
    conv.SetDlgItemText(IDC_CONVERT_OUTPUT, typed);
    Click(conv.GetDlgItem(IDC_CONVERT_START));
    EXPECT_EQ(Notice(), vyxexport::kOutputIsFolder);
    EXPECT_FALSE(conv.IsBusy());
    EXPECT_EQ(FilesIn(dir.path()), names);
    EXPECT_EQ(FilesIn(dir.file("my.dir")), std::vector<std::string>{}) << "no hidden .AVI made in the folder";
    vyx::ui::App::ProcessEvents(50);
  }
  EXPECT_EQ(answers.asked.size(), 2u);
  vyx::ui::SetCommonDialogs(nullptr);
}

// A notice box already open that the conversion dialog has come over is
// brought to the front when it tells something new.
TEST_F(ExportOnADisplay, ANoticeShownAgainComesToTheFront) {
  Start();
  dlg->SendMessage(WM_COMMAND, MAKEWPARAM(ID_VIDEO_CONVERT, 0), 0);
  CConvertDlg& conv = *dlg->m_pConvertDlg;
  ASSERT_TRUE(conv.IsWindowVisible());
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  ASSERT_EQ(Notice(), "请选择AVI文件保存路径！");
  QWidget* box = dlg->GetMsgBox().widget();
  // The conversion dialog comes over the open notice (as a click on it does).
  conv.widget()->move(box->geometry().center() - QPoint(conv.widget()->width() / 2, conv.widget()->height() / 2));
  conv.widget()->raise();
  conv.widget()->activateWindow();
  const QPoint middle = box->geometry().center();
  ASSERT_TRUE(WaitFor([&] { return QApplication::topLevelAt(middle) == conv.widget(); }, 5));

  conv.SetDlgItemText(IDC_CONVERT_OUTPUT, recording);
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  EXPECT_EQ(Notice(), vyxexport::kOutputIsSource);
  EXPECT_TRUE(WaitFor([&] { return QApplication::topLevelAt(middle) == box; }, 5)) << "the notice is in front";
  Shoot(dlg->widget(), "export_e2e_noticefront.png");
}

TEST_F(ExportOnADisplay, ClosingMidConversionLeavesNoFile) {
  // A recording large enough to be in the middle of its conversion.
  rec::BlockSpec big;
  big.startDisk = 1700000000;
  big.seconds = 120;
  big.width = 640;
  big.height = 480;
  big.fps = 25;
  big.noisy = true;
  const std::string source = dir.file("big.rqm");
  ASSERT_GT(rec::WriteBlockFile(source, big).fileSize, 0u);
  Start();
  const std::vector<std::string> before = FilesIn(dir.path());
  CConvertDlg& conv = *dlg->m_pConvertDlg;
  conv.SetSourceFile(source);
  conv.SetOutputFile(dir.file("big.AVI"));
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  EXPECT_TRUE(conv.IsBusy());
  Click(conv.GetDlgItem(IDC_CONVERT_START));
  if (conv.IsBusy()) {
    EXPECT_EQ(Notice(), "正在转换！");
  }
  dlg->SendMessage(WM_CLOSE, 0, 0);
  // The conversion dialog goes with the window: `conv` is not used after this.
  dlg->DestroyWindow();
  dlg.reset();
  // Cancelled: the half-written file is gone, under its own name and the
  // output's (a conversion that had already ended would have left a
  // complete one).
  std::vector<std::string> after = FilesIn(dir.path());
  struct stat st;
  if (::stat(dir.file("big.AVI").c_str(), &st) == 0) {
    EXPECT_EQ(Probe(dir.file("big.AVI"))["video"]["nb_read_frames"], "3000");
    after.erase(std::find(after.begin(), after.end(), "big.AVI"));
  }
  EXPECT_EQ(after, before) << "nothing left behind";
}

}  // namespace
