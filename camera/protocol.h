#pragma once
// The camera's protocol texts and parsers, free of sockets and threads: the
// command requests, the RTSP requests and replies, the notification stream and
// the RTP frame assembly.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "camera/aiqor.h"

namespace aiqor {

// Removes leading and trailing blanks (0x20) and line feeds (0x0A).
std::string_view TrimBlanks(std::string_view s);

// Ordered name-value collection of a command or a notification block; names
// sort byte-wise.
class Parameters {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;
  int count() const { return static_cast<int>(m_entries.size()); }
  // Entry at a position in key order; null when out of range.
  const Map::value_type* at(int pos) const;
  // Value of a name, or null when absent.
  const std::string* find(std::string_view name) const;
  // Value of a name, empty when absent.
  std::string get(std::string_view name) const;
  // Trims blanks and line feeds from both, then replaces or inserts.
  void set(std::string_view name, std::string_view value);
  // Stores the value exactly as given (credentials keep their blanks).
  void setRaw(std::string_view name, std::string_view value);
  const Map& entries() const { return m_entries; }

 private:
  Map m_entries;
};

// A float as a standard output stream writes it by default (six significant
// digits, no trailing zeros).
std::string FormatFloat(float f);
// Percent-encodes everything but letters, digits and "-._~".
std::string PercentEncode(std::string_view s);

struct Command {
  std::string opname;
  Parameters params;
  bool readReply = true;
};

Command LoginCommand(std::string_view user, std::string_view password);
Command ArmCommand(int nCh, int bArm);
Command UpdateModeCommand(int bEnable, int nTimeBetweenUpdates, int nCh);
Command ManualTrackingCommand(int nCh, int bEnable);
// The movement of nType 0..6; false for any other type.
bool MoveCommand(int nType, int nCh, float fSpeed, int nPreset, Command* out);
Command StartTrackCommand(int nCh, float fX, float fY);
Command StopTrackCommand(int nCh);
Command ResetCommand();

inline constexpr std::string_view kNotificationPath = "/execute.cgi?opname=get_notifications";

// "/execute.cgi?opname=<opname>&<name>=<value>..." with names and values
// percent-encoded, in key order.
std::string CommandPath(const Command& cmd);
// The whole GET request for a path on a device.
std::string HttpGet(std::string_view path, std::string_view host);
// The login reply must contain "role" somewhere.
bool LoginAccepted(std::string_view reply);

// RTSP texts of one session.
std::string RtspUrl(std::string_view address, int nCh);
std::string RtspDescribe(std::string_view url);
// SETUP names the RTP port alone ("client_port=N-"); portPair names the
// RTCP port after it too ("N-N+1"), for servers that refuse the first form
// (461), which then take CSeq 3 and PLAY 4.
std::string RtspSetup(std::string_view url, int clientPort, int cseq = 2, bool portPair = false);
std::string RtspPlay(std::string_view url, std::string_view session, int cseq = 3);
// CSeq 4 after PLAY; a session that sent keep-alives ends with the number
// after theirs, so the numbers on the connection never go back.
std::string RtspTeardown(std::string_view url, std::string_view session, int cseq = 4);
// The keep-alives of a playing session, with their own sequence numbers.
std::string RtspGetParameter(std::string_view url, std::string_view session, int cseq);
std::string RtspOptions(std::string_view url, std::string_view session, int cseq);
// The value of a header of an RTSP reply (the lines after the status line,
// up to the empty one): the name matched without regard to case, blanks
// around the colon and the value optional. False when absent.
bool RtspHeader(std::string_view reply, std::string_view name, std::string_view* value);
// The reply's CSeq, or -1 when it has none.
int RtspCSeq(std::string_view reply);
// False when the reply has no Public header; otherwise *lists tells whether
// it names the method.
bool RtspPublicLists(std::string_view reply, std::string_view method, bool* lists);
// The status code of an RTSP reply ("RTSP/1.0 200 OK" gives 200), or 0 when
// the reply does not begin with a status line.
int RtspStatus(std::string_view reply);

// The configuration length every head carries, whatever the number of bytes
// decoded: players read the configuration area by this length.
inline constexpr int32_t kHeadConfigLength = 58;
// The head of a session before the camera has described its stream.
STREAM_HEAD DefaultHead();
// What a camera can describe; other values leave the head's defaults.
inline constexpr long kMinPictureSide = 16;
inline constexpr long kMaxPictureSide = 8192;
inline constexpr long kMinFrameRate = 1;
inline constexpr long kMaxFrameRate = 240;
// What the MPEG-4 decoder configuration says of the pictures: the size of a
// rectangular video object layer, and its rate where the layer fixes one
// (0 where it says nothing). False when the bytes hold no readable layer
// header.
struct Mpeg4Vol {
  int width = 0, height = 0;
  int frameRate = 0;
};
bool ParseMpeg4Vol(const uint8_t* config, size_t n, Mpeg4Vol* out);
// Parses a DESCRIBE reply into the head (fields written as they are parsed;
// a frame rate or dimensions out of range are written as the defaults, with
// a debug line), from the video's own section of the description and the
// session's lines before the first stream (never another stream's: a sound
// stream has a "config=" of its own); a reply that lists no stream is read
// whole. Many cameras describe neither rate nor size: then the size
// and, where it is fixed there, the rate come from the decoder configuration;
// what nothing gives keeps the head's default. *rateKnown tells whether the
// description or the configuration gave the rate (otherwise the RTP
// timestamps tell it, RtpFrameRate). False when "config=" is missing.
bool ParseDescribe(std::string_view reply, STREAM_HEAD* head, bool* rateKnown = nullptr);
// The URL to SETUP the video at: the "a=control:" of the description's video
// stream, absolute or relative to Content-Base (else Content-Location, else
// the request URL); the request URL where the stream names none.
std::string RtspSetupUrl(std::string_view describeReply, std::string_view requestUrl);
// The session a SETUP reply names: its Session header up to the first ';'
// (what later requests send back), and the seconds its "timeout="
// announces (kDefaultSessionTimeout when absent or out of range). False
// when missing.
inline constexpr int kDefaultSessionTimeout = 60;
bool ParseSession(std::string_view reply, std::string* session, int* timeoutSec = nullptr);
// Length of the first complete RTSP reply in buf (header and the body that
// Content-Length announces), or 0 while it is incomplete.
size_t RtspReplyLength(std::string_view buf);
// True when the header of the reply in buf is complete and announces more
// than `limit` bytes in all: such a reply can never be read whole.
bool RtspReplyTooLong(std::string_view buf, size_t limit);

// What a camera announced about its video: the payload type of the
// description's video line and, from the SETUP reply's Transport, the port
// and address it sends from and its synchronisation source.
struct RtpAnnouncement {
  int payloadType = -1;  // 0..127; -1 when not announced
  int serverPort = 0;    // 1..65535; 0 when not announced
  uint32_t source = 0;   // IPv4 address in network order; 0 when not announced
  bool haveSsrc = false;
  uint32_t ssrc = 0;
  // The Transport chosen is not RTP over unicast UDP (interleaved in the
  // RTSP connection, TCP, multicast): there is no video to receive.
  bool otherTransport = false;
};
// The payload type of the first "m=video" line (its first format), the
// video set up and described; -1 when there is none.
int ParseSdpPayloadType(std::string_view describe);
// Fills serverPort, source, ssrc and otherTransport from the Transport
// header of a SETUP reply; values that are not well formed count as not
// announced. The SSRC may be written in hexadecimal (up to 8 digits, with or
// without "0x") or, longer, in decimal.
void ParseTransport(std::string_view setupReply, RtpAnnouncement* out);

// An RTP packet's fixed fields and where its payload lies: after the fixed
// header, the contributing sources and the header extension, before the
// padding.
struct RtpPacket {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  size_t payloadAt = 0;
  size_t payloadSize = 0;
};
// False when the datagram is no valid RTP: not version 2, or a header or
// padding that does not fit in its n bytes.
bool ParseRtp(const uint8_t* data, size_t n, RtpPacket* out);

// The frame rate of a stream whose description gives none, from the RTP
// timestamps of its pictures (at the clock rate of the payload, 90 kHz for
// MPEG-4). Timestamps tell when a picture is shown, and pictures come in the
// order they are decoded: with B-pictures that is another order. So the
// timestamps are put in the order they are shown, each gap between
// neighbours counted as the whole number of picture times it spans (a
// picture lost leaves a gap of two), and the picture time fitted over all of
// them, so that a camera stamping the moment of capture with some jitter is
// outweighed. The rate is settled once kMinPictures have come
// (kJitterPictures where the timestamps are not clean) and the fit leaves no
// doubt of it, at the latest after kMaxPictures. A timestamp more than
// kMaxGap away from the others (an encoder that restarted) begins anew.
class RtpFrameRate {
 public:
  static constexpr int kMinPictures = 8;
  static constexpr int kJitterPictures = 24;  // at least, where timestamps are not clean
  static constexpr int kMaxPictures = 128;
  static constexpr uint32_t kClockRate = 90000;
  static constexpr int64_t kMaxGap = 4 * kClockRate;
  // The timestamp of each whole picture in the order they came; true once
  // the rate is settled (rate()), from then on at once.
  bool push(uint32_t timestamp);
  int rate() const { return m_rate; }
  // The rate the pictures so far tell, settled or not (0 before two
  // timestamps): what a camera too slow to settle it in time is taken at.
  int estimate() const { return m_estimate; }

 private:
  // The picture time the timestamps fit, in clock ticks, and the doubt of
  // it (0 when they lie exactly on it).
  double Fit(double* doubt) const;

  uint32_t m_first = 0;                // the timestamp the others are counted from
  int64_t m_times[kMaxPictures] = {};  // distinct, in the order shown
  int m_count = 0;
  int m_estimate = 0;
  int m_rate = 0;
};

// Which reply answers the request in flight on an RTSP connection. Cameras
// echo CSeq wrongly (always 1, one lower, none at all), so the next reply is
// taken whatever its CSeq, except a late answer to a request given up on
// (a keep-alive that was not answered in time): a reply carrying that
// request's CSeq is skipped once.
class RtspReplyMatch {
 public:
  static constexpr size_t kGivenUpKept = 8;
  void giveUp(int cseq);
  // True when the reply is the late answer to a request given up on.
  bool skip(std::string_view reply);
  void clear() { m_count = 0; }

 private:
  int m_givenUp[kGivenUpKept] = {};
  size_t m_count = 0;
};

// Decides which datagrams on the video port are the camera's video: valid
// RTP of the described payload type from the one stream (sender address and
// synchronisation source, whatever port it leaves from) being followed.
// What the camera announced, and the address dialled, only rank the streams
// (the SSRC above the address above the port). A stream that ranks higher
// replaces the followed one as soon as it arrives in sequence (and holds the
// followed one back from its first datagram on), but a stream that has ended
// a frame is not given up for one that is ahead only by the port it uses.
// Otherwise the first stream with kInSequence datagrams in sequence is
// followed, unless a better-ranked one sent within kSilenceMs; when the
// camera announced its SSRC or port, a stream that matches nothing announced
// (nor the camera's address) waits kHoldMs for the announced one first.
// A followed stream silent for kSilenceMs (or twice its usual pause between
// datagrams, up to kMaxQuietMs) gives way to any stream in sequence (under
// the same conditions), and sooner, quiet for kRestartQuietMs (or twice its
// usual pause), to a new source from the followed sender alone for
// kRestartRun datagrams in sequence (an encoder that restarted; a burst of
// another source between the followed stream's frames is none). Each
// datagram costs no more than its own test and a look through a few
// candidate streams.
class RtpSourceFilter {
 public:
  static constexpr int kInSequence = 2;
  static constexpr int64_t kSilenceMs = 1000;
  static constexpr int kRestartRun = 4;
  static constexpr int64_t kRestartQuietMs = 100;
  static constexpr int64_t kHoldMs = 1000;
  static constexpr int64_t kMaxQuietMs = 3000;
  static constexpr size_t kCandidates = 8;
  enum Verdict { kRefused, kAccepted, kNewStream };
  // dialledIp: the address the RTSP connection reached, network order.
  explicit RtpSourceFilter(const RtpAnnouncement& announced, uint32_t dialledIp = 0);
  // fromIp in network order, fromPort in host order, nowMs a monotonic time.
  // kNewStream: accepted, and the first datagram of another stream than
  // the ones accepted so far.
  Verdict accept(const uint8_t* data, size_t n, uint32_t fromIp, uint16_t fromPort, int64_t nowMs);
  uint64_t refused() const { return m_refused; }
  // After kNewStream: the stream's datagram before it ended a frame, so this
  // one begins the next.
  bool newStreamAtFrameStart() const { return m_atFrameStart; }

 private:
  // What a stream matches of the announcement, as rank bits.
  enum : int { kPortMatch = 1, kAddressMatch = 2, kSsrcMatch = 4 };
  struct Stream {
    uint32_t ip = 0, ssrc = 0;
    uint16_t seq = 0;
    int score = 0;
    int run = 0;       // datagrams in sequence up to the last one
    int aloneRun = 0;  // of those, since the followed stream last sent
    int markers = 0;   // frame ends seen, up to 2: from 2 on its pauses are known
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    // The longest pause between its datagrams in this window of kSilenceMs
    // and the one before: what a pause of this stream usually is.
    int64_t windowMs = 0;
    int64_t gapNow = 0, gapBefore = 0;
    uint64_t lastTick = 0;
    bool lastMarker = false;
    bool used = false;
  };
  Verdict refuse() {
    ++m_refused;
    return kRefused;
  }
  // The rank of a stream's address and SSRC; the port's is noted with each
  // datagram.
  int Score(uint32_t ip, uint32_t ssrc) const;
  Stream* Candidate(uint32_t ip, uint32_t ssrc);
  // Counts one datagram of s (pause, frame end, a match of the port).
  void Note(Stream& s, uint16_t port, bool marker, int64_t nowMs) const;
  // Whether a candidate ranked above `c` sent within kSilenceMs.
  bool BetterSending(const Stream& c, int64_t nowMs) const;
  // Whether `c` still waits for the stream the camera announced.
  bool HeldForAnnounced(const Stream& c, int64_t nowMs) const;
  // Whether `c` ranks above the followed stream enough to replace it.
  bool Outranks(const Stream& c) const;
  // How long the followed stream must be quiet before a stream takes its
  // place: at least floorMs, twice its usual pause once that is known.
  int64_t QuietNeeded(int64_t floorMs) const;

  RtpAnnouncement m_announced;
  uint32_t m_dialled;
  bool m_following = false;
  bool m_delivered = false;  // the followed stream has ended a frame
  Stream m_followed;
  Stream m_candidates[kCandidates];
  bool m_betterSeen = false;  // a better-ranked stream sent at m_betterSeenMs
  int64_t m_betterSeenMs = 0;
  bool m_atFrameStart = false;
  uint64_t m_tick = 0;  // datagrams looked at
  uint64_t m_refused = 0;
};

// Notification names in code order (codes 0..26).
const std::vector<std::string_view>& NotificationNames();
using NameTable = std::map<std::string, int, std::less<>>;

// Result of parsing one notification block.
enum BlockResult { kBlockNoName = -1, kBlockUnknownName = -2 };
// Parses one block into info; returns its code, or a BlockResult. *channel is
// the block's "channel" value (-1 when missing).
int ParseNotificationBlock(std::string_view block, const NameTable& names, std::string_view host, ALARM_INFO* info,
                           int* channel);

// The byte stream of a notification connection: strips the HTTP header,
// keeps partial blocks across reads and hands out complete blocks.
class NotificationStream {
 public:
  static constexpr size_t kMaxPending = 2 * 102400;
  enum FeedResult { kOk, kGarbage };
  void reset();
  // Adds one read. kGarbage when the connection no longer carries blocks: a
  // read at a block boundary from the fifth read on that does not begin a
  // block, or a partial block that outgrows kMaxPending.
  FeedResult feed(std::string_view data);
  // The next complete block, valid until the next feed/reset.
  bool nextBlock(std::string_view* block);
  int reads() const { return m_reads; }
  size_t pending() const { return m_buf.size() - m_pos; }
  // Bytes the searches for the header's end and for the phrases of blocks
  // have looked at so far: a read costs in proportion to its own bytes.
  uint64_t examined() const { return m_examined; }

 private:
  void compact();
  // text.find(what, from), counting the bytes looked at.
  size_t search(std::string_view text, std::string_view what, size_t from);
  size_t resumeFrom(size_t floor) const;
  std::string m_buf;
  size_t m_pos = 0;
  int m_reads = 0;
  bool m_headerDone = false;
  bool m_inBlock = false;  // m_pos is at the start of a block
  // Bytes from m_pos (before the header's end: from the buffer's start)
  // already searched without a find.
  size_t m_scanned = 0;
  size_t m_endAt = std::string_view::npos;  // the block's end line, from m_pos
  uint64_t m_examined = 0;
};

// Reassembles RTP datagrams into frames of their payloads (ParseRtp). Keeps
// to the first synchronisation source; the first datagram only fixes it;
// reset() drops the partial frame and begins anew with the next datagram
// (which begins a frame when atFrameStart, so it is not lost). A
// frame is handed out only when it is whole: no sequence gap and within the
// frame limit.
class RtpAssembler {
 public:
  static constexpr size_t kMaxFrame = 600000;
  // How far back a sequence number still counts as a late packet.
  static constexpr int kLateWindow = 64;
  enum Result { kNone, kFrame, kIgnored };
  // headroom: bytes kept free before the frame for a record head.
  explicit RtpAssembler(size_t maxFrame = kMaxFrame, size_t headroom = 0);
  void reset(bool atFrameStart = false);
  // truncated: the datagram was longer than the n bytes received, so the
  // frame it belongs to is incomplete.
  Result push(const uint8_t* data, size_t n, bool truncated = false);
  const uint8_t* frame() const { return m_frame.data() + m_headroom; }
  // The headroom followed by the frame.
  uint8_t* record() { return m_frame.data(); }
  size_t frameSize() const { return m_size; }
  // The RTP timestamp of the frame handed out.
  uint32_t frameTimestamp() const { return m_timestamp; }
  uint64_t droppedFrames() const { return m_dropped; }
  uint64_t ignored() const { return m_ignored; }

 private:
  std::vector<uint8_t> m_frame;
  size_t m_size = 0;
  size_t m_max;
  size_t m_headroom;
  bool m_haveSsrc = false;
  bool m_startsFrame = false;  // the next datagram, fixing the source, begins a frame
  uint32_t m_ssrc = 0;
  uint16_t m_lastSeq = 0;
  uint32_t m_timestamp = 0;
  bool m_damaged = false;
  bool m_overflow = false;
  bool m_emitted = false;
  uint64_t m_dropped = 0;
  uint64_t m_ignored = 0;
};

}  // namespace aiqor
