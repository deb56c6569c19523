// The camera client against a real RTSP camera: GStreamer's RTSP server
// (gstcamera.py beside this file) on a loopback address of this process,
// sending its video from another address than the one dialled, as servers
// bound to every address do. The camera's commands and notifications come
// from the fake camera on the same address (GStreamer serves only RTSP).
//
// The video must arrive byte-identical to what the server's payloader sent,
// decode with ffmpeg, replay in QORPlay, and show in the framework host
// through the camera plug-in, which tears the session down at its end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "QORPlay/qorplay.h"
#include "camera/aiqor.h"
#include "outside/fakecamera/fakecamera.h"
#include "platform/base/bytes.h"
#include "platform/window/window.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

extern char** environ;

namespace {

using vyx::testing::WaitUntil;

constexpr int kFrames = 75;  // three seconds at 25 frames a second
constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kRate = 25;

// Starts a program with stdin from /dev/null, stdout into outFd (-1: to
// /dev/null) and stderr into errPath; -1 with the reason when it cannot.
pid_t Spawn(std::vector<std::string> args, int outFd, const std::string& errPath, std::string* why) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *why = "cannot start " + args[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// Ends a program Spawn started: asked first, then killed.
void EndProcess(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  int status = 0;
  if (!WaitUntil([&] { return waitpid(*pid, &status, WNOHANG) == *pid; })) {
    kill(*pid, SIGKILL);
    waitpid(*pid, &status, 0);
  }
  *pid = -1;
}

// GStreamer's RTSP server run by gstcamera.py, ended at destruction.
class GstCamera {
 public:
  // frames: the clip's length; sessionTimeout: seconds the server announces
  // and enforces (0: its default, not enforced).
  // extra: more options of gstcamera.py.
  GstCamera(std::string address, std::string dir, int frames, int sessionTimeout,
            std::vector<std::string> extra = {})
      : m_address(std::move(address)),
        m_dir(std::move(dir)),
        m_frames(frames),
        m_sessionTimeout(sessionTimeout),
        m_extra(std::move(extra)) {}
  ~GstCamera() { Stop(); }
  GstCamera(const GstCamera&) = delete;
  GstCamera& operator=(const GstCamera&) = delete;

  // Starts the server on port 554; false with the reason. *unavailable: this
  // machine lacks GStreamer, its RTSP server or an element it needs.
  bool Start(std::string* why, bool* unavailable) {
    *unavailable = false;
    const std::string python = "/usr/bin/python3";  // the one GStreamer's bindings are made for
    if (access(python.c_str(), X_OK) != 0) {
      *unavailable = true;
      *why = python + " is missing";
      return false;
    }
    const std::string script = vyx::testing::SourceDir() + "/camera/tests/gstcamera.py";
    std::vector<std::string> args = {python,      script,
                                     "--address", m_address,
                                     "--clip",    m_dir + "/clip.mkv",
                                     "--frames",  std::to_string(m_frames),
                                     "--fps",     std::to_string(kRate),
                                     "--width",   std::to_string(kWidth),
                                     "--height",  std::to_string(kHeight),
                                     "--dump",    m_dir + "/sent",
                                     "--log",     RequestLog()};
    if (m_sessionTimeout > 0) {
      args.push_back("--session-timeout");
      args.push_back(std::to_string(m_sessionTimeout));
    }
    args.insert(args.end(), m_extra.begin(), m_extra.end());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      *why = "no pipe";
      return false;
    }
    const std::string errPath = m_dir + "/server.err";
    m_pid = Spawn(args, out[1], errPath, why);
    close(out[1]);
    if (m_pid < 0) {
      close(out[0]);
      return false;
    }
    // "ready" once it listens; the end of its output when it could not start.
    std::string said;
    char buf[256];
    bool ready = WaitUntil([&] {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return false;
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) return true;
      said.append(buf, static_cast<size_t>(n));
      return said.find("ready\n") != std::string::npos;
    });
    close(out[0]);
    if (ready && said.find("ready\n") != std::string::npos) return true;
    if (!ready) {
      *why = "the server did not get ready";
      Stop();
      return false;
    }
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    *unavailable = WIFEXITED(status) && WEXITSTATUS(status) == 3;
    *why = vyx::testing::ReadFileText(errPath);
    return false;
  }

  void Stop() { EndProcess(&m_pid); }

  // The RTSP requests so far, "METHOD url" each.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream in(RequestLog());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // How many requests of this method the server has had.
  int Heard(const std::string& method) const {
    int n = 0;
    for (const auto& r : Requests())
      if (r.rfind(method + " ", 0) == 0) ++n;
    return n;
  }

  // What the payloader of the first media sent, joined into frames at each
  // packet with the marker bit.
  std::vector<std::vector<uint8_t>> SentFrames() const {
    const std::vector<uint8_t> dump = vyx::testing::ReadFileBytes(m_dir + "/sent.1");
    std::vector<std::vector<uint8_t>> frames(1);
    size_t pos = 0;
    while (pos + 5 <= dump.size()) {
      const bool marker = dump[pos] != 0;
      const size_t n = vyx::ReadLE32(dump.data() + pos + 1);
      pos += 5;
      if (n > dump.size() - pos) break;
      frames.back().insert(frames.back().end(), dump.begin() + static_cast<long>(pos),
                           dump.begin() + static_cast<long>(pos + n));
      pos += n;
      if (marker) frames.emplace_back();
    }
    frames.pop_back();  // the part after the last marker
    return frames;
  }

 private:
  std::string RequestLog() const { return m_dir + "/requests.log"; }

  const std::string m_address, m_dir;
  const int m_frames, m_sessionTimeout;
  const std::vector<std::string> m_extra;
  pid_t m_pid = -1;
};

// The camera's commands and notifications (GStreamer serves only RTSP).
std::unique_ptr<vyx::fakecam::FakeCamera> CommandSide(const std::string& address) {
  vyx::fakecam::CameraConfig cfg;
  cfg.address = address;
  cfg.rtspPort = 0;  // port 554 is GStreamer's
  cfg.loopFrames = 1;
  auto cam = std::make_unique<vyx::fakecam::FakeCamera>(cfg);
  std::string err;
  if (!cam->Start(&err)) {
    ADD_FAILURE() << "fake camera on " << address << ": " << err;
    return nullptr;
  }
  return cam;
}

// Whether an MPEG-4 frame holds an intra-coded picture.
bool IsKeyFrame(const std::vector<uint8_t>& f) {
  for (size_t i = 0; i + 4 < f.size(); ++i)
    if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] == 0xB6) return (f[i + 4] >> 6) == 0;
  return false;
}

// What ffmpeg makes of frames from a key frame on behind the head's
// configuration: the pictures, and their size from its listing ("352x288").
struct Decoded {
  int pictures = 0;
  std::string dimensions;
};
void DecodeWithFfmpeg(const STREAM_HEAD& head, const std::vector<std::vector<uint8_t>>& frames, size_t from,
                      const std::string& path, Decoded* out) {
  std::vector<uint8_t> elementary(head.config, head.config + sizeof head.config);
  for (size_t i = from; i < frames.size(); ++i) elementary.insert(elementary.end(), frames[i].begin(), frames[i].end());
  ASSERT_TRUE(vyx::testing::WriteFileBytes(path, elementary));
  ASSERT_TRUE(vyx::testing::HaveProgram("ffmpeg"));
  std::string md5s;
  ASSERT_EQ(vyx::testing::RunCommand("ffmpeg -v error -f m4v -i " + path + " -fps_mode passthrough -f framemd5 -", &md5s), 0);
  // One line a picture, after the comment lines ("#dimensions 0: 352x288").
  std::istringstream lines(md5s);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#dimensions 0: ", 0) == 0) out->dimensions = line.substr(15);
    out->pictures += !line.empty() && line[0] != '#';
  }
}

// The frames that arrived (the records without their heads), decoded by
// ffmpeg from the first key frame on behind the head's configuration;
// *pictures: how many pictures those frames hold.
void DecodeArrivedFromTheFirstKeyFrame(const STREAM_HEAD& head, const std::vector<std::vector<uint8_t>>& records,
                                       const std::string& path, Decoded* decoded, int* pictures) {
  std::vector<std::vector<uint8_t>> got;
  for (const auto& r : records) got.emplace_back(r.begin() + 12, r.end());
  size_t firstKey = 0;
  while (firstKey < got.size() && !IsKeyFrame(got[firstKey])) ++firstKey;
  ASSERT_LT(firstKey, got.size()) << "no key frame arrived";
  ASSERT_NO_FATAL_FAILURE(DecodeWithFfmpeg(head, got, firstKey, path, decoded));
  *pictures = 0;
  for (size_t i = firstKey; i < got.size(); ++i) {
    const auto& f = got[i];
    for (size_t k = 0; k + 4 <= f.size(); ++k) *pictures += f[k] == 0 && f[k + 1] == 0 && f[k + 2] == 1 && f[k + 3] == 0xB6;
  }
}

// What reaches the frame callback: whole records, in order.
struct Records {
  std::mutex m;
  std::vector<std::vector<uint8_t>> list;
  std::atomic<int> count{0};
  size_t Size() {
    std::lock_guard<std::mutex> lk(m);
    return list.size();
  }
};
Records g_records;
std::atomic<int> g_online{0};

void OnEvent(int code, int, int, const ALARM_INFO*, int, int) {
  if (code == NOTIFY_DEVICE_ONLINE) ++g_online;
}

void OnFrame(int, int, int, const STREAM_FRAME* f, int len, unsigned, unsigned, int) {
  const auto* p = reinterpret_cast<const uint8_t*>(f);
  std::lock_guard<std::mutex> lk(g_records.m);
  g_records.list.emplace_back(p, p + len);
  ++g_records.count;
}

// The camera's commands and notifications from the fake camera, its video
// from GStreamer's RTSP server, both on a loopback address of the test's own.
class GstRtspCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lk(g_records.m);
      g_records.list.clear();
      g_records.count = 0;
    }
    g_online = 0;
    static int next = 61;
    address = vyx::testing::LoopbackAddress(next++);
    commands = CommandSide(address);
    ASSERT_TRUE(commands);
    gst = std::make_unique<GstCamera>(address, dir.path(), Frames(), SessionTimeout(), Options());
    std::string why;
    bool unavailable = false;
    if (!gst->Start(&why, &unavailable)) {
      if (unavailable) GTEST_SKIP() << "no GStreamer peer: " << why;
      FAIL() << "GStreamer's RTSP server did not start: " << why;
    }
  }

  virtual int Frames() const { return kFrames; }
  virtual int SessionTimeout() const { return 0; }
  virtual std::vector<std::string> Options() const { return {}; }

  // Logs in to the camera, waits until it is online and opens the stream of
  // channel 1.
  void OpenChannelOne(int* id, int* stream) {
    AIQOR_Init();
    *id = AIQOR_Connect(address.c_str(), 80, "admin", "admin", OnEvent, 0);
    ASSERT_EQ(*id, 1);
    ASSERT_TRUE(WaitUntil([] { return g_online.load() == 1; }));
    *stream = AIQOR_OpenStream(*id, 1, OnFrame, 0);
    ASSERT_GE(*stream, 1);
  }

  // The head as the host reads it after the open: the clip's size and rate
  // and the video's configuration.
  STREAM_HEAD ExpectTheClipsHead(int id) {
    STREAM_HEAD head{};
    EXPECT_EQ(AIQOR_GetHeadStream(id, 1, &head), 1);
    EXPECT_EQ(head.width, kWidth);
    EXPECT_EQ(head.height, kHeight);
    EXPECT_EQ(head.framerate, kRate);
    EXPECT_EQ(head.configLength, 58);
    const uint8_t vos[4] = {0, 0, 1, 0xB0};
    EXPECT_EQ(std::memcmp(head.config, vos, 4), 0) << "not the video's MPEG-4 configuration";
    return head;
  }

  vyx::testing::TempDir dir;
  std::string address;
  std::unique_ptr<vyx::fakecam::FakeCamera> commands;
  std::unique_ptr<GstCamera> gst;
};

// The same camera forgetting a session that no request names for a short
// time-out, as servers that clean up expired sessions do.
class GstRtspCameraWithTimeout : public GstRtspCamera {
 protected:
  static constexpr int kTimeout = 2;                           // seconds
  static constexpr int kThreeTimeouts = 3 * kTimeout * kRate;  // frames
  int Frames() const override { return kThreeTimeouts + 3 * kRate; }
  int SessionTimeout() const override { return kTimeout; }

  // Plays for three time-outs; one session throughout, its frames one run
  // of the clip.
  void KeepAlivesHoldTheSession(int threeTimeouts, int waitMs) {
    int id = 0, stream = 0;
    ASSERT_NO_FATAL_FAILURE(OpenChannelOne(&id, &stream));
    // A session left to expire stops its video: the run of frames breaks and
    // the client's watchdog sets up another session.
    EXPECT_TRUE(WaitUntil([&] { return g_records.count >= threeTimeouts || gst->Heard("SETUP") > 1; }, waitMs))
        << g_records.count << " frames arrived";
    EXPECT_EQ(AIQOR_CloseStream(id, 1, stream), 1);
    EXPECT_EQ(AIQOR_DisConnect(id), 0);
    AIQOR_UnInit();
    EXPECT_EQ(gst->Heard("SETUP"), 1) << "the session expired and was set up again";
    EXPECT_GE(gst->Heard("GET_PARAMETER"), 3);

    // One run of the clip, byte-identical, from the first frame delivered.
    std::vector<std::vector<uint8_t>> got;
    for (const auto& r : g_records.list) got.emplace_back(r.begin() + 12, r.end());
    ASSERT_GE(got.size(), static_cast<size_t>(threeTimeouts));
    const auto sent = gst->SentFrames();
    const auto first = std::find(sent.begin(), sent.end(), got.front());
    ASSERT_NE(first, sent.end()) << "the first frame delivered was never sent";
    ASSERT_GE(sent.end() - first, threeTimeouts);
    EXPECT_TRUE(std::equal(first, first + threeTimeouts, got.begin())) << "the run of frames has a gap";
  }
};

// The same with a time-out of fifty seconds: a keep-alive every 25 s over
// 150 s of video. Run by hand.
class GstRtspCameraWithLongTimeout : public GstRtspCameraWithTimeout {
 protected:
  static constexpr int kLongTimeout = 50;
  static constexpr int kThreeLongTimeouts = 3 * kLongTimeout * kRate;
  int Frames() const override { return kThreeLongTimeouts + 3 * kRate; }
  int SessionTimeout() const override { return kLongTimeout; }
};

// The same server with sound described before the video, neither rate nor
// size described, and a clip with two B-pictures between reference pictures
// (their timestamps come out of order).
class GstRtspCameraWithSoundAndBPictures : public GstRtspCamera {
 protected:
  std::vector<std::string> Options() const override { return {"--sound-first", "--bare", "--b-pictures", "2"}; }
};

}  // namespace

TEST_F(GstRtspCameraWithSoundAndBPictures, TheHeadIsTheVideosAndItsPicturesDecode) {
  int id = 0, stream = 0;
  ASSERT_NO_FATAL_FAILURE(OpenChannelOne(&id, &stream));
  const STREAM_HEAD head = ExpectTheClipsHead(id);
  EXPECT_TRUE(WaitUntil([&] { return g_records.count >= kFrames / 2; })) << g_records.count << " frames arrived";
  EXPECT_EQ(AIQOR_CloseStream(id, 1, stream), 1);
  EXPECT_EQ(AIQOR_DisConnect(id), 0);
  AIQOR_UnInit();
  // Only the video was set up, at its own control URL.
  std::vector<std::string> setups;
  for (const auto& r : gst->Requests())
    if (r.rfind("SETUP ", 0) == 0) setups.push_back(r);
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_NE(setups[0].find("stream=1"), std::string::npos) << setups[0];

  // ffmpeg decodes what arrived behind the head's configuration, at the
  // clip's size. (GStreamer's payloader puts small pictures, B-pictures,
  // together in one packet: a frame may hold more than one.)
  Decoded decoded;
  int pictures = 0;
  ASSERT_NO_FATAL_FAILURE(
      DecodeArrivedFromTheFirstKeyFrame(head, g_records.list, dir.file("arrived.m4v"), &decoded, &pictures));
  // All but the (at most two) B-pictures sent right after the first key
  // picture: they lean on a picture sent before it.
  EXPECT_GE(decoded.pictures, pictures - 2);
  EXPECT_LE(decoded.pictures, pictures);
  EXPECT_EQ(decoded.dimensions, std::to_string(kWidth) + "x" + std::to_string(kHeight));
}

TEST_F(GstRtspCamera, VideoArrivesAsSentDecodesAndReplays) {
  int id = 0, stream = 0;
  ASSERT_NO_FATAL_FAILURE(OpenChannelOne(&id, &stream));
  const STREAM_HEAD head = ExpectTheClipsHead(id);

  // All but the frame of the very first datagram, which only names the
  // source. On a slow machine the first frames may come before the stream
  // has its subscriber; the clip then ends short of that count, and the
  // client's watchdog ends the silent session (and starts another).
  EXPECT_TRUE(WaitUntil([&] { return g_records.count >= kFrames - 1 || gst->Heard("TEARDOWN") > 0; }))
      << g_records.count << " frames arrived";
  const int teardowns = gst->Heard("TEARDOWN");
  EXPECT_EQ(AIQOR_CloseStream(id, 1, stream), 1);
  EXPECT_TRUE(WaitUntil([&] { return gst->Heard("TEARDOWN") > teardowns; })) << "the released session sent no TEARDOWN";
  EXPECT_EQ(AIQOR_DisConnect(id), 0);
  AIQOR_UnInit();

  // The first session's frames: byte-identical to what the server sent,
  // from the first frame delivered to the last of the clip, none left out.
  std::vector<std::vector<uint8_t>> got;
  for (const auto& r : g_records.list) {
    ASSERT_GE(r.size(), 12u);
    ASSERT_EQ(vyx::ReadLE32(r.data()), r.size() - 12);
    got.emplace_back(r.begin() + 12, r.end());
  }
  ASSERT_FALSE(got.empty());
  const auto sent = gst->SentFrames();
  const auto first = std::find(sent.begin(), sent.end(), got.front());
  ASSERT_NE(first, sent.end()) << "the first frame delivered was never sent";
  const size_t run = static_cast<size_t>(sent.end() - first);
  ASSERT_GE(got.size(), run) << got.size() << " frames arrived, the clip had " << run << " more to send";
  EXPECT_TRUE(std::equal(first, sent.end(), got.begin())) << "not the run of the " << sent.size() << " sent";
  EXPECT_GE(run, 50u) << "the stream began late in the clip";
  got.resize(run);  // a watchdog's new session may have begun the clip again
  std::vector<std::vector<uint8_t>> records(g_records.list.begin(), g_records.list.begin() + static_cast<long>(run));
  size_t firstKey = 0;
  while (firstKey < got.size() && !IsKeyFrame(got[firstKey])) ++firstKey;
  ASSERT_LT(firstKey, got.size()) << "no key frame arrived";
  const int pictures = static_cast<int>(got.size() - firstKey);

  // ffmpeg decodes what arrived, behind the head's configuration.
  Decoded decoded;
  ASSERT_NO_FATAL_FAILURE(DecodeWithFfmpeg(head, got, firstKey, dir.file("arrived.m4v"), &decoded));
  EXPECT_EQ(decoded.pictures, pictures);

  // QORPlay shows it live, records it and replays the recording.
  ASSERT_EQ(QOR_PLAY_Init(), 1);
  vyx::MemoryWindow window(kWidth, kHeight, true);
  const int live = QOR_PLAY_OpenStream(window.hwnd(), &head, TRUE);
  ASSERT_GE(live, 1);
  const std::string recording = dir.file("arrived.qor");
  ASSERT_EQ(QOR_PLAY_RecordStream(live, recording.c_str()), 1);
  for (const auto& r : records) QOR_PLAY_InputData(live, r.data(), static_cast<int>(r.size()));
  EXPECT_EQ(window.presentCount(), pictures);
  EXPECT_EQ(QOR_PLAY_StopRecordStream(live), 1);
  EXPECT_EQ(QOR_PLAY_CloseStream(live), 1);
  const int shownLive = window.presentCount();
  const int file = QOR_PLAY_OpenFile(window.hwnd(), recording.c_str());
  ASSERT_GE(file, 1);
  ASSERT_EQ(QOR_PLAY_Play(file), 1);
  EXPECT_TRUE(window.waitForPresents(shownLive + pictures, vyx::testing::kWaitBoundMs))
      << window.presentCount() - shownLive << " of " << pictures << " pictures replayed";
  EXPECT_EQ(QOR_PLAY_CloseFile(file), 1);
  QOR_PLAY_UnInit();
}

TEST_F(GstRtspCamera, FrameworkHostShowsThePicturesAndTearsDown) {
  // The host's live view of channel 0 for two seconds, through Ven_QORS and
  // Dec_QORS; it prints what arrived and what was shown.
  std::string out;
  const std::string host = vyx::testing::BuildDir() + "/bin/adapterhost";
  ASSERT_EQ(vyx::testing::RunCommand(host + " " + address + " 2 0 admin admin", &out), 0) << out;
  int online = 0, pictures = 0;
  size_t heads = 0, units = 0;
  ASSERT_EQ(
      std::sscanf(out.c_str() + out.find("online reports"),
                  "online reports %d, heads %zu, frames %zu, pictures shown %d", &online, &heads, &units, &pictures),
      4)
      << out;
  EXPECT_GE(online, 1) << out;
  EXPECT_EQ(heads, 1u) << out;
  EXPECT_GT(units, 10u) << out;
  EXPECT_GT(pictures, 10u) << out;
  EXPECT_TRUE(WaitUntil([&] { return gst->Heard("TEARDOWN") > 0; })) << "no TEARDOWN when the host ended";
}

TEST_F(GstRtspCameraWithTimeout, KeepAlivesHoldTheSessionForThreeTimeouts) {
  KeepAlivesHoldTheSession(kThreeTimeouts, vyx::testing::kWaitBoundMs);
}

TEST_F(GstRtspCameraWithLongTimeout, DISABLED_KeepAlivesHoldTheSessionForThreeTimeouts) {
  KeepAlivesHoldTheSession(kThreeLongTimeouts, (3 * kLongTimeout + 30) * 1000);
}

namespace {

// VLC's RTSP server (Debian's vlc-bin with vlc-plugin-base) serving an MPEG-4
// part 2 clip made by ffmpeg, looped, on port 554 of the address: its
// description gives neither frame rate nor size, it sets the video up only at
// the stream's control URL, and it lists a clip's sound before its video.
// VLC refuses to run as root: there it runs as nobody, allowed to bind the
// port.
class VlcCamera {
 public:
  VlcCamera(std::string address, std::string dir) : m_address(std::move(address)), m_dir(std::move(dir)) {
    // Its settings and caches go to a home of its own.
    const std::string home = m_dir + "/home";
    mkdir(home.c_str(), 0777);
    chmod(home.c_str(), 0777);
    if (geteuid() == 0) {
      m_prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                  "--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service"};
    }
    m_prefix.insert(m_prefix.end(), {"/usr/bin/env", "HOME=" + home, "/usr/bin/cvlc"});
  }
  ~VlcCamera() { EndProcess(&m_pid); }
  VlcCamera(const VlcCamera&) = delete;
  VlcCamera& operator=(const VlcCamera&) = delete;

  // The modules serving a clip needs that this VLC lacks (all of them when
  // it does not run at all): vlc-bin alone has none.
  std::vector<std::string> Lacks(bool withSound) const {
    std::vector<std::string> wanted = {"dummy", "mp4", "mpeg4video", "stream_out_rtp"};
    if (withSound) wanted.push_back("mpeg4audio");
    std::string command;
    for (const auto& a : m_prefix) command += a + " ";
    std::string listing;
    vyx::testing::RunCommand(command + "--list 2>/dev/null", &listing);
    std::vector<std::string> lacking;
    for (const auto& name : wanted) {
      if (listing.find("\n  " + name + " ") == std::string::npos) lacking.push_back(name);
    }
    return lacking;
  }

  bool Start(const std::string& clip, bool withSound, std::string* why) {
    std::vector<std::string> args = m_prefix;
    args.insert(args.end(), {"-I", "dummy", "--loop", "--sout-keep", clip,
                             "--sout=#rtp{sdp=rtsp://" + m_address + ":554/pelmora/1/}"});
    if (!withSound) args.push_back("--no-audio");
    const std::string errPath = m_dir + "/vlc.err";
    m_pid = Spawn(args, -1, errPath, why);
    if (m_pid < 0) return false;
    // Ready once it describes the stream: it listens before its input runs,
    // answering 500 until then, and on a loaded machine its start takes
    // long. It can only fail by ending; the bound only ends a hang.
    bool ended = false;
    const bool ready = WaitUntil(
        [&] {
          int status = 0;
          ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
          return ended || Describes();
        },
        kStartBoundMs);
    if (ready && !ended) return true;
    if (ended) m_pid = -1;
    *why = std::string(ended ? "VLC ended" : "VLC did not describe the stream") + " on " + m_address +
           ":554: " + vyx::testing::ReadFileText(errPath);
    return false;
  }

 private:
  static constexpr int kStartBoundMs = 90000;

  bool Describes() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(554);
    inet_pton(AF_INET, m_address.c_str(), &a.sin_addr);
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string describe = "DESCRIBE rtsp://" + m_address + "/pelmora/1/ RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    char reply[16] = {};
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    send(fd, describe.data(), describe.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(describe.size()) &&
                    recv(fd, reply, sizeof reply - 1, MSG_WAITALL) > 0 && std::strncmp(reply, "RTSP/1.0 200", 12) == 0;
    close(fd);
    return ok;
  }

  const std::string m_address, m_dir;
  std::vector<std::string> m_prefix;  // how cvlc is run
  pid_t m_pid = -1;
};

// The clip VLC serves: video only, or with sound (which VLC describes first).
class VlcRtspCamera : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(VlcRtspCamera, PlaysWithThePicturesRealSizeAndRate) {
  const bool withSound = GetParam();
  if (!vyx::testing::HaveProgram("cvlc")) GTEST_SKIP() << "cvlc is not installed (Debian's vlc-bin)";
  ASSERT_TRUE(vyx::testing::HaveProgram("ffmpeg"));
  vyx::testing::TempDir dir;
  chmod(dir.path().c_str(), 0755);  // VLC may run as nobody
  const std::string address = vyx::testing::LoopbackAddress(withSound ? 65 : 64);
  VlcCamera vlc(address, dir.path());
  const std::vector<std::string> lacking = vlc.Lacks(withSound);
  if (!lacking.empty()) {
    std::string names;
    for (const auto& n : lacking) names += " " + n;
    GTEST_SKIP() << "VLC cannot serve the clip here, it lacks:" << names << " (Debian's vlc-plugin-base)";
  }
  const std::string clip = dir.file("clip.mp4");
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  ASSERT_EQ(vyx::testing::RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=" + size + ":rate=" +
                                     std::to_string(kRate) +
                                     (withSound ? " -f lavfi -i sine=frequency=440:sample_rate=48000 -c:a aac" : "") +
                                     " -c:v mpeg4 -g 25 -t 10 " + clip),
            0);
  chmod(clip.c_str(), 0644);
  auto commands = CommandSide(address);
  ASSERT_TRUE(commands);
  std::string why;
  ASSERT_TRUE(vlc.Start(clip, withSound, &why)) << why;
  {
    std::lock_guard<std::mutex> lk(g_records.m);
    g_records.list.clear();
    g_records.count = 0;
  }
  g_online = 0;
  AIQOR_Init();
  const int id = AIQOR_Connect(address.c_str(), 80, "admin", "admin", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_online.load() == 1; }));
  const int stream = AIQOR_OpenStream(id, 1, OnFrame, 0);
  ASSERT_GE(stream, 1);
  // The head the framework host reads after the open: the size from the
  // configuration, the rate from the first frames' timestamps.
  STREAM_HEAD head;
  ASSERT_EQ(AIQOR_GetHeadStream(id, 1, &head), 1);
  EXPECT_EQ(head.width, kWidth);
  EXPECT_EQ(head.height, kHeight);
  EXPECT_EQ(head.framerate, kRate);
  const uint8_t vos[4] = {0, 0, 1, 0xB0};
  EXPECT_EQ(std::memcmp(head.config, vos, 4), 0) << "no MPEG-4 video configuration in the head";
  EXPECT_TRUE(WaitUntil([&] { return g_records.count >= 3 * kRate; })) << g_records.count << " frames arrived";
  EXPECT_EQ(AIQOR_CloseStream(id, 1, stream), 1);
  EXPECT_EQ(AIQOR_DisConnect(id), 0);
  AIQOR_UnInit();

  // ffmpeg decodes what arrived at that size.
  Decoded decoded;
  int pictures = 0;
  ASSERT_NO_FATAL_FAILURE(
      DecodeArrivedFromTheFirstKeyFrame(head, g_records.list, dir.file("arrived.m4v"), &decoded, &pictures));
  EXPECT_EQ(decoded.pictures, pictures);
  EXPECT_EQ(decoded.dimensions, std::to_string(kWidth) + "x" + std::to_string(kHeight));
}

INSTANTIATE_TEST_SUITE_P(Clips, VlcRtspCamera, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithSound" : "VideoOnly");
                         });
