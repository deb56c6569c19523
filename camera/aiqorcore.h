#pragma once
// The inside of the camera client: device sessions with their notification
// threads, live-video sessions with their receive threads, the release worker
// and the module state behind the AIQOR_* functions.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QORPlay/swmrg.h"
#include "camera/aiqor.h"
#include "camera/netsock.h"
#include "platform/base/sync.h"
#include "camera/protocol.h"

namespace aiqor {

// Ports and waits of the protocol. Tests may change them before they connect.
struct Tuning {
  std::atomic<int> httpPort{80};
  std::atomic<int> rtspPort{554};
  std::atomic<int> ioTimeoutMs{5000};          // connect, send and each reply read
  std::atomic<int> notifySilenceSec{20};       // online without a block for longer: offline
  std::atomic<int> notifyRetryMs{10500};       // after a failed notification connect
  std::atomic<int> notifyPauseMs{500};         // after each read of the notification stream
  std::atomic<int> brokenRetryFirstMs{500};    // first pause after a stream broke before any block
  std::atomic<int> brokenRetryMaxMs{10000};    // the pause doubles up to this while it keeps breaking
  std::atomic<int> watchdogSec{6};             // no frame for this long: reconnect the stream
  std::atomic<int> restartRetryMs{5000};       // after a failed stream restart
  std::atomic<int> rtpReceiveBuffer{8 << 20};  // bytes asked for the RTP socket
  // How long an open waits for the frame rate a camera's timestamps tell: six
  // frames at five a second, and the first one's way.
  std::atomic<int> timestampRateWaitMs{2000};
};
Tuning& GetTuning();

// The wake-up of AIQOR_UnInit and of the library's end: every exchange with a
// camera begun before the end of their run ends at once. An exchange holds
// the one current when it began; each run wakes that one for good and at its
// end puts a fresh one in its place, so however late an exchange looks, its
// wake-up is still there.
std::shared_ptr<const net::Waker> EndingWaker();
// Test hook: runs on the thread of every command exchange (the login's too)
// once it holds its wake-up, before it dials the camera.
void SetCommandStartHook(void (*hook)());
// Test hook: runs in AIQOR_Connect once the camera accepted the login, before
// the device is entered in the table.
void SetLoginDoneHook(void (*hook)());

int64_t NowSeconds();
// AIQOR_OpenStream calls counted as in progress (the refused ones are not).
int OpensInProgress();
// FailedConnects() of device nID; -1 when there is no such device.
int FailedNotificationConnects(int nID);
// RefusedDatagrams() of the session of device nID and channel nCh; -1 when
// there is no such session.
int64_t RefusedDatagrams(int nID, int nCh);

class CDeviceAIQOR {
 public:
  CDeviceAIQOR() = default;
  ~CDeviceAIQOR();
  CDeviceAIQOR(const CDeviceAIQOR&) = delete;
  CDeviceAIQOR& operator=(const CDeviceAIQOR&) = delete;

  // Stores the login data and runs the login command; true when accepted.
  bool Login(const char* user, const char* password, const char* address, int port, MSGCallBack cb, int context);
  // Starts the notification thread; false when it cannot be created.
  bool StartNotifications();
  // Clears the callbacks (waiting for one that runs on another thread), then
  // tells the notification thread to end. No event follows its return.
  void Disconnect();
  // Waits for the notification thread; false when called on that thread.
  bool Join();

  int Arm(int nCh, int bArm);
  int SetUpdateMode(int bEnable, int nTimeBetweenUpdates, int nCh);
  void SetManualTracking(int nCh, int bEnable);
  void Move(int nType, int nCh, float fSpeed, int nPreset);
  void StartTrack(int nCh, float fX, float fY);
  void StopTrack(int nCh);
  void Reset();

  // One command on a connection of its own; the reply, or empty.
  std::string RunCommand(const Command& cmd);

  const std::string& Address() const { return m_address; }
  bool Online() const { return m_online.load(); }
  // Notification connects that failed so far (each followed by the retry pause).
  int FailedConnects() const { return m_failedConnects.load(); }
  int m_nID = 0;

 private:
  void NotifyLoop();
  // The pause before reconnecting after a loss; failures counts the
  // connections in a row that broke before they carried a block.
  static int ReconnectPauseMs(int failures);
  void Emit(int code, int ch, const ALARM_INFO* info, int len);
  void SetActive(bool on);

  std::string m_user, m_password, m_address;
  uint16_t m_port = 0;
  int m_context = 0;
  std::recursive_mutex m_cbLock;  // held while a callback runs
  MSGCallBack m_active = nullptr;
  MSGCallBack m_saved = nullptr;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_online{false};
  std::atomic<int> m_failedConnects{0};
  std::atomic<int64_t> m_lastActivity{0};
  net::Waker m_waker;
  std::thread m_thread;
};

class Video {
 public:
  Video(const std::string& address, int port, int nID, int nCh);
  ~Video();
  Video(const Video&) = delete;
  Video& operator=(const Video&) = delete;

  // RTSP start and the session thread; true at once when already started.
  bool Start();
  // Tells the session thread to end (it sends TEARDOWN on its way out)
  // without waiting for it, so that many sessions can end side by side.
  void RequestStop();
  // Ends the session thread (with TEARDOWN) and the receive thread.
  void Stop();
  // nStreamID, or -1 when none is free. owner: the device it was opened
  // through.
  int AddSubscriber(RealDataCallBack cb, int context, int owner);
  // Removes one subscriber (0: all); returns how many are left. Does not wait
  // for a delivery in progress: WaitDelivery does.
  int RemoveSubscriber(int nStreamID);
  // Removes the subscribers opened through device owner; returns how many
  // are left, *removed whether there were any.
  int RemoveSubscribersOf(int owner, bool* removed);
  // The call runs on the receive thread, inside a subscriber's callback.
  bool OnReceiveThread() const { return m_rtpThreadId.load() == std::this_thread::get_id(); }
  const std::string& Address() const { return m_address; }
  // Returns once no delivery that began before the call is running (at once
  // on the receive thread itself).
  void WaitDelivery();
  int SubscriberCount();
  // The second in which the last subscriber left; only a session that has
  // been empty since an earlier second is released.
  void SetEmptySince(int64_t t) { m_emptySince = t; }
  int64_t EmptySince() const { return m_emptySince.load(); }
  bool Started() const { return m_started.load(); }
  bool GetHead(STREAM_HEAD* head);
  // Returns once the head's rate is known where the RTP timestamps are to
  // tell it (a few frames), the session stops or waitMs have passed; then
  // the head takes the rate the pictures that came tell.
  void WaitForTimestampRate(int waitMs);
  int NID() const { return m_nID; }
  uint64_t DroppedFrames() const { return m_dropped.load(); }
  // Datagrams on the video port that were not the camera's video.
  uint64_t RefusedDatagrams() const { return m_refused.load(); }
  // The session thread has ended (Stop then returns at once).
  bool Ended() const { return m_ended.load(); }

 private:
  struct Subscriber {
    int id;
    RealDataCallBack cb;
    int context;
    int owner;  // nID of the device it was opened through
  };
  bool RtspStart();
  // Sends a request and reads its reply (the one after any late answers to
  // requests given up on), within waitMs (-1: the I/O limit). A request not
  // answered in time is given up on: its late answer is skipped.
  bool Exchange(const std::string& request, int cseq, std::string* reply, const net::Waker* ending, int waitMs = -1);
  // Notes whether the camera's Public list names GET_PARAMETER.
  void NotePublic(const std::string& reply);
  void Teardown();
  enum class KeepAliveResult { kDone, kUnanswered, kSessionGone };
  // One keep-alive of the session on its RTSP connection and its reply.
  KeepAliveResult KeepAlive();
  // Whether frames still arrive (one comes before the video has paused longer
  // than a few pictures last): the camera streams the session whatever its
  // answers say.
  bool VideoStillArrives();
  // The head takes the rate the pictures so far tell while it is not settled.
  void TakeRateSoFar();
  void CloseRtp();
  void CloseTcp();
  void SessionLoop();
  // estimateRate: the description gave no frame rate; the timestamps tell it.
  void RtpLoop(int fd, RtpSourceFilter filter, bool estimateRate);
  void Deliver(uint8_t* record, size_t n);

  const std::string m_address;
  const int m_nID, m_nCh;
  const std::string m_url;
  std::mutex m_headLock;
  STREAM_HEAD m_head;
  std::string m_setupUrl;  // where the video is set up: the stream's control URL
  std::string m_session;   // the id the camera gave, without its parameters
  // The rate the RTP timestamps gave, kept for the restarts of a camera that
  // describes none (0: not known yet).
  std::atomic<int> m_timestampRate{0};
  std::atomic<bool> m_estimatingRate{false};
  std::atomic<int> m_rateSoFar{0};  // while estimating: what the pictures so far tell
  // The mean time between the pictures that arrive (0: not two yet), and
  // when the receiver of this session's video began.
  std::atomic<int64_t> m_pictureGapMs{0};
  std::atomic<int64_t> m_videoSinceMs{0};
  // Keep-alives: every half of the session's time-out, OPTIONS, or
  // GET_PARAMETER while the camera lists it in Public (or answers it) until
  // it refuses it or leaves it unanswered (session thread only).
  int64_t m_keepAliveMs = kDefaultSessionTimeout * 1000 / 2;
  int m_nextCSeq = 4;  // after PLAY's 3: keep-alives, then TEARDOWN
  bool m_keepAliveGetParameter = false;
  bool m_getParameterFailed = false;
  // OPTIONS answered 454 while the session's video arrived: GET_PARAMETER
  // keeps it alive from then on.
  bool m_optionsSessionNotFound = false;
  std::string m_rtspIn;  // bytes of the RTSP connection not yet taken as a reply
  RtspReplyMatch m_replyMatch;

  std::mutex m_subLock;  // the subscriber table
  std::map<int, Subscriber> m_subs;
  SWMRG m_deliverLock;                 // held while subscribers are called
  std::vector<Subscriber> m_callList;  // receive thread only
  std::atomic<std::thread::id> m_rtpThreadId{};

  int m_tcp = -1;
  int m_udp = -1;
  uint16_t m_rtpPort = 0;
  std::thread m_rtpThread;
  std::atomic<bool> m_rtpStop{false};
  net::Waker m_rtpWaker;
  std::thread m_sessionThread;
  std::atomic<bool> m_stop{false};
  net::Waker m_stopWaker;
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_started{false};
  std::atomic<int64_t> m_lastFrame{0};
  std::atomic<uint64_t> m_framesReceived{0};
  std::atomic<int64_t> m_lastFrameMs{0};  // monotonic
  std::atomic<uint64_t> m_dropped{0};
  std::atomic<uint64_t> m_refused{0};
  std::atomic<bool> m_ended{false};
  std::atomic<int64_t> m_emptySince{0};
};

}  // namespace aiqor
