#pragma once
// A video-analytics camera on a loopback address, for tests and for people.
//
// It serves what the camera client expects of a camera:
//  - commands: HTTP GET "/execute.cgi?opname=..." on the HTTP port (80); every
//    request is recorded, answered from a script, and the connection is closed
//    after the reply;
//  - notifications: "opname=get_notifications" is answered with a header in a
//    write of its own, then the connection stays open and carries keepalive
//    blocks, scripted blocks and pushed blocks;
//  - live video: RTSP/1.0 on the RTSP port (554) with OPTIONS, DESCRIBE (SDP
//    with the MPEG-4 configuration bytes), SETUP (UDP client port pair), PLAY,
//    TEARDOWN, GET_PARAMETER; RTP over UDP carrying MPEG-4 part 2 frames (each
//    beginning 00 00 01 B6) made from a test pattern, the marker bit on the last
//    packet of each frame;
//  - fault switches: silence, slow, split and dripping replies, flooding and
//    garbage notification streams, lost, reordered, duplicated, foreign-source
//    and foreign-sender, empty, short and oversize datagrams, oversize frames,
//    restarts, encoder restarts, header extensions and padding, what SETUP
//    announces, enforced session time-outs, unanswered or unlisted
//    GET_PARAMETER, forgotten sessions, header spellings, video from two
//    source ports, bursts of another source between frames, a sound stream
//    described first, a stated rate other than the one sent, timestamps of
//    B-pictures and with capture jitter.
//
// Each test starts its own camera on its own 127.0.0.x address, so tests can
// run in parallel (the camera's own tests keep to 127.0.50.0/24). Every call is thread-safe. Stop() (and the
// destructor) close every socket and join every thread of the camera before returning.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vyx::fakecam {

struct CameraConfig {
  std::string address = "127.0.0.1";  // dotted IPv4 address every socket binds to
  uint16_t httpPort = 80;
  uint16_t rtspPort = 554;
  uint16_t rtpPort = 0;  // UDP source port of the video (RTCP: the next one); 0 = any free
  // Set: the video goes out from this address, as from a camera with several
  // (its SETUP answer still names only the port).
  std::string videoAddress;
  int width = 352;  // picture size of the test pattern
  int height = 288;
  int frameRate = 25;          // frames per second sent while playing
  int keyInterval = 25;        // a key frame every this many frames
  int quantiser = 4;           // encoder quantiser, 2 (large, sharp frames) .. 31 (small)
  int loopFrames = 50;         // frames encoded once at the first Start and sent in a loop
  bool govHeaders = false;     // key frames begin with a GOV header (00 00 01 B3), as many cameras send
  size_t maxPayload = 1400;    // frame bytes per RTP packet
  uint32_t ssrc = 0x1CA3E5A7;  // synchronisation source (changes with every restart)
  int keepaliveMs = 5000;      // "keepalive" block period on notification connections; 0 = none
  bool verbose = false;        // print every request to stderr
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// One scripted answer to an HTTP command.
struct HttpReply {
  std::string bytes;            // written exactly as given (status line, headers and body)
  int delayMs = 0;              // pause before the first byte
  std::vector<size_t> splitAt;  // offsets at which a new write begins
  int splitGapMs = 0;           // pause between those writes
  int holdMs = 0;               // keep the connection open after replying: ms, or -1 until the peer closes
  bool silent = false;          // answer nothing; hold the connection until the peer closes or Stop()

  // "HTTP/1.1 200 OK" with Content-Type, Content-Length and Connection: close.
  static HttpReply Ok(const std::string& body);
  static HttpReply Status(int code, const std::string& reason, const std::string& body = "");
};

// A request as the camera received it.
struct HttpRequest {
  std::string raw;                                    // request line and headers up to and including the empty line
  std::string method;                                 // "GET"
  std::string target;                                 // "/execute.cgi?opname=login&password=..&user_name=.."
  std::string opname;                                 // value of "opname" in the query, "" when absent
  KeyValues query;                                    // the other query pairs in the order written, not decoded
  int64_t atMs = 0;                                   // arrival, milliseconds of the monotonic clock
  std::string Header(const std::string& name) const;  // value of a header (case-insensitive), "" when absent
  std::string Param(const std::string& name) const;   // raw query value, "" when absent
  bool HasParam(const std::string& name) const;
};

struct RtspRequest {
  std::string raw;     // request line and headers (and body, if any)
  std::string method;  // "OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN", ...
  std::string url;
  int cseq = -1;
  int64_t atMs = 0;
  std::string Header(const std::string& name) const;
};

// One write on new notification connections, after the header.
struct NotifyWrite {
  std::string bytes;
  int delayMs = 0;  // pause before this write
};

// Fault switches; all off by default. "Every N" counts from 1: N = 1 is every
// time, N = 3 every third time, 0 never.
struct Faults {
  // Control connections.
  bool httpSilent = false;     // commands and notification connections get no answer at all
  bool notifySilent = false;   // notification connections get the header, then nothing (no keepalives)
  bool rtspSilent = false;     // RTSP requests get no answer
  int replyDelayMs = 0;        // every HTTP and RTSP reply waits this long first
  size_t splitBytes = 0;       // > 0: HTTP and RTSP replies and notification writes go out in pieces this big
  int splitGapMs = 0;          // pause between those pieces
  int dripGapMs = 0;           // > 0: HTTP and RTSP replies go out a byte at a time, this long apart on the
                               // pacing clock of platform/base/clock.h (a test's FakeClock when installed)
  bool notifyFlood = false;    // notification connections carry keepalive blocks back to back, without end
  bool notifyGarbage = false;  // notification connections carry lines that are no blocks, back to back
  // Video.
  bool videoSilent = false;  // playing sessions stay but send nothing
  int dropEvery = 0;         // every Nth packet is not sent (its sequence number is used up)
  int reorderEvery = 0;      // every Nth packet is held back and sent after the next one
  int duplicateEvery = 0;    // every Nth packet is sent twice
  int foreignSsrcEvery = 0;  // after every Nth packet, foreignSsrcCount copies with another SSRC
  int foreignSsrcCount = 1;
  int emptyDatagramEvery = 0;   // after every Nth packet, a datagram of 0 bytes
  int junkEvery = 0;            // before every Nth packet, 13 to 200 random bytes (from the video port)
  int shortDatagramEvery = 0;   // after every Nth packet, a 12-byte header with the marker set
  int oversizePacketEvery = 0;  // before every Nth frame, a 65000-byte datagram of the stream (no marker)
  int oversizeFrameEvery = 0;   // every Nth frame is replaced by one of oversizeFrameBytes (00 00 01 B6 ...)
  size_t oversizeFrameBytes = 700000;
  // Set: PLAY first sends the client foreignSenderCount datagrams from this
  // address (and the video's port number where free), before the first of the
  // video: whole one-packet frames of the stream's payload type and another
  // source, every other one random bytes.
  std::string foreignSender;
  int foreignSenderCount = 1;
  bool foreignSenderInSequence = false;  // all of them whole frames, in sequence (no random bytes)
  int foreignSenderEvery = 0;            // while playing, one more after every Nth packet of the video
  int foreignSenderPort = 0;             // 0: the video's port number where free; -1: a port of its own; else this
  // Half-way between frames, once two frames went out, this many datagrams
  // of another SSRC in sequence from the video's socket.
  int foreignBurstCount = 0;
  // The video leaves from two ports of the camera's address by turns (the
  // announced one and another): 1 datagram by datagram, 2 frame by frame.
  int alternateSourcePorts = 0;
  // What the SETUP answer's Transport announces, as cameras differ in it.
  std::string announceSsrc;    // "": the SSRC sent, in hex; "-": none; else written as given ("DEADBEEF", "0x1F")
  int announceServerPort = 0;  // 0: the video's port; -1: none; else this number
  std::string announceSource;  // set: "source=" with this text
  // RTSP answers whose Session carries ";timeout=" this many seconds; a
  // session that no request names for that long stops sending and is gone.
  int sessionTimeoutSec = 0;
  bool refuseGetParameter = false;       // GET_PARAMETER answered 405, the session not kept alive by it
  bool getParameterUnanswered = false;   // GET_PARAMETER gets no answer, the session not kept alive by it
  bool publicLacksGetParameter = false;  // the OPTIONS answer's Public list leaves GET_PARAMETER out
  // A session is forgotten this long after its PLAY (it stops sending, and
  // requests that name it are answered 454), as a camera that loses its sessions.
  int forgetSessionAfterMs = 0;
  // OPTIONS (GET_PARAMETER) naming a session is answered 454 and does not
  // keep it alive, while the session goes on sending: a camera that does not
  // look sessions up for that method.
  bool optionsSessionNotFound = false;
  bool getParameterSessionNotFound = false;
  // How the answers echo the request's CSeq.
  enum class CSeqEcho { kSame, kAlwaysOne, kOneLower, kNone };
  CSeqEcho cseqEcho = CSeqEcho::kSame;
  // The description leaves out "a=framerate:" and "a=x-dimensions:" (the
  // decoder configuration still tells the size).
  bool describeWithoutRateAndSize = false;
  // The description lists a sound stream (AAC, with its own "config=")
  // before the video, as servers do whose source has sound.
  bool describeSoundFirst = false;
  // The rate the description states (0: the rate sent), as a camera that
  // sends fewer pictures than it says.
  int describeFrameRate = 0;
  // Timestamps as an encoder with B-pictures stamps them: this many (0..2)
  // between reference pictures, sent in decoding order and stamped with
  // their presentation time; the session joins the pattern this many
  // pictures in.
  int bPictures = 0;
  int bPicturesJoinAt = 0;
  // Each picture's timestamp off its place by up to this many milliseconds
  // either way (a camera that stamps the moment of capture).
  int timestampJitterMs = 0;
  // The video stream's "a=control:" ("": trackID=1); set, a SETUP on any
  // other URL than that control (relative to Content-Base) is answered 459.
  std::string streamControl;
  bool setupOnStreamControlOnly = false;
  // A SETUP whose client_port names no RTCP port ("N-") is answered 461.
  bool setupNeedsPortPair = false;
  // How the RTSP answers spell their headers: names in lower case, no blank
  // after the colon; Transport parameters with upper-case names, blanks
  // around the '='.
  bool headerNamesLowerCase = false;
  bool headerNoBlank = false;
  bool transportUpperCaseNames = false;
  bool transportBlanksAroundEquals = false;
  // The RTP header of every video packet: contributing sources (0..15), an
  // extension of this many 32-bit words (X bit), padding bytes (P bit, 0..255).
  int rtpCsrcCount = 0;
  int rtpExtensionWords = 0;
  int rtpPaddingBytes = 0;
  // Every Nth frame begins a new source, sequence and timestamps in the same
  // session, as an encoder that restarts.
  int encoderRestartEvery = 0;
};

struct CameraStats {
  uint64_t framesSent = 0;       // frames whose last packet went out
  uint64_t packetsSent = 0;      // datagrams sent, faults included
  uint64_t bytesSent = 0;        // datagram bytes sent
  int playingSessions = 0;       // RTSP sessions now sending
  int sessionsSetUp = 0;         // SETUPs answered with a new session, ever
  int notificationClients = 0;   // notification connections now open
  int notificationConnects = 0;  // notification connections ever accepted
  int restarts = 0;
};

// A complete notification block: "notification start:\n", "notification:" +
// separator + name, "key: value" lines, "notification end:\n".
std::string NotificationBlock(const std::string& name, const KeyValues& keys = {}, const std::string& separator = " ");

// %XX sequences decoded ('+' stays).
std::string PercentDecode(const std::string& text);

class FakeCamera {
 public:
  explicit FakeCamera(CameraConfig config = {});
  ~FakeCamera();
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  // Binds the ports and starts serving. The first start encodes the test
  // pattern (unless SetFrames came first). False with a reason when a port
  // cannot be bound or the encoder fails.
  bool Start(std::string* error = nullptr);
  // Closes every connection and session and joins every thread. Scripts,
  // records and frames stay.
  void Stop();
  // Stop, pause downMs, Start again with a new SSRC.
  bool Restart(int downMs = 0, std::string* error = nullptr);
  bool running() const;
  const CameraConfig& config() const;
  // "rtsp://<address>[:port]/pelmora/<channel>/", the URL the client asks for.
  std::string RtspUrl(int channel = 1) const;

  // ---- HTTP commands
  // Standing answer for an opname; "" is the answer for every opname without
  // its own. Defaults: "login" answers a body with "role", others "OK".
  void SetHttpReply(const std::string& opname, HttpReply reply);
  // One-time answer for an opname, used before the standing one (queued in order).
  void QueueHttpReply(const std::string& opname, HttpReply reply);
  std::vector<HttpRequest> HttpRequests() const;  // notification requests included
  std::vector<HttpRequest> HttpRequests(const std::string& opname) const;
  bool WaitForHttpRequests(size_t count, int timeoutMs) const;
  void ClearHttpRequests();
  int OpenCommandConnections() const;  // command connections not yet closed

  // ---- Notifications
  // The first write on every notification connection; default: 200 OK,
  // text/plain, no length. A block appended here arrives with the header.
  void SetNotificationHeader(const std::string& bytes);
  void SetNotificationScript(std::vector<NotifyWrite> writes);
  // Queues bytes as one write on every open notification connection; returns
  // how many connections got it.
  int PushNotification(const std::string& bytes);
  int NotificationClients() const;
  bool WaitForNotificationClients(int count, int timeoutMs) const;
  // Waits until `count` connections have ever been accepted (reconnects count).
  bool WaitForNotificationConnects(int count, int timeoutMs) const;
  void DropNotificationClients();  // closes every notification connection

  // ---- RTSP and video
  std::vector<RtspRequest> RtspRequests() const;
  std::vector<RtspRequest> RtspRequests(const std::string& method) const;
  bool WaitForRtspRequests(const std::string& method, size_t count, int timeoutMs) const;
  void ClearRtspRequests();
  // Replaces every answer to a method by these bytes, written as they stand
  // ("" restores the normal answer). The session logic still runs.
  void SetRtspReply(const std::string& method, const std::string& bytes);
  std::string Sdp() const;                   // the DESCRIBE body (after Start)
  std::vector<uint8_t> ConfigBytes() const;  // decoder configuration (after Start)
  // Sends these frames in a loop in place of the test pattern. Each frame is
  // sent as it stands, split into packets of maxPayload bytes. The SDP keeps
  // the test pattern's configuration unless SetConfigBytes replaces it.
  void SetFrames(std::vector<std::vector<uint8_t>> frames);
  void SetConfigBytes(std::vector<uint8_t> config);
  std::vector<std::vector<uint8_t>> Frames() const;
  void SetFrameRate(int framesPerSecond);
  void SetMaxPayload(size_t bytes);
  int PlayingSessions() const;
  bool WaitForPlaying(int count, int timeoutMs) const;
  bool WaitForFramesSent(uint64_t count, int timeoutMs) const;
  // Sends a datagram as it stands from the video port to every playing client.
  int SendRawDatagram(const std::vector<uint8_t>& bytes);
  CameraStats stats() const;

  // ---- Faults
  void SetFaults(const Faults& faults);
  Faults faults() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vyx::fakecam
