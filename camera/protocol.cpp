#include "camera/protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "platform/base/debuglog.h"

namespace aiqor {

namespace {

bool IsBlankOrLf(char c) { return c == ' ' || c == '\n'; }

std::string_view Trim(std::string_view s, bool alsoCr) {
  auto strip = [alsoCr](char c) { return IsBlankOrLf(c) || (alsoCr && c == '\r'); };
  size_t b = 0, e = s.size();
  while (b < e && strip(s[b])) ++b;
  while (e > b && strip(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The text between `key` and `end` (or the end of the text); npos-safe.
bool FieldAfter(std::string_view text, std::string_view key, std::string_view end, std::string_view* out) {
  size_t k = text.find(key);
  if (k == std::string_view::npos) return false;
  std::string_view rest = text.substr(k + key.size());
  size_t e = rest.find(end);
  *out = e == std::string_view::npos ? rest : rest.substr(0, e);
  return true;
}

// Decimal conversion of a bounded text, as strtol would read its start.
long ToLong(std::string_view s) {
  char buf[32];
  size_t n = s.size() < sizeof(buf) - 1 ? s.size() : sizeof(buf) - 1;
  std::memcpy(buf, s.data(), n);
  buf[n] = 0;
  return std::strtol(buf, nullptr, 10);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t FindNoCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && LowerAscii(hay[i + j]) == LowerAscii(needle[j])) ++j;
    if (j == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && FindNoCase(a, b) == 0; }

constexpr std::string_view kUserAgentRtsp = "User-Agent: Pelmora RTSP 1.0\r\n\r\n";
constexpr std::string_view kBlockStart = "notification start";
constexpr std::string_view kBlockStartLine = "notification start:";
constexpr std::string_view kBlockEndLine = "notification end:";

}  // namespace

std::string_view TrimBlanks(std::string_view s) { return Trim(s, false); }

const Parameters::Map::value_type* Parameters::at(int pos) const {
  if (pos < 0 || pos >= count()) return nullptr;
  auto it = m_entries.begin();
  std::advance(it, pos);
  return &*it;
}

const std::string* Parameters::find(std::string_view name) const {
  auto it = m_entries.find(name);
  return it == m_entries.end() ? nullptr : &it->second;
}

std::string Parameters::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

void Parameters::set(std::string_view name, std::string_view value) { setRaw(TrimBlanks(name), TrimBlanks(value)); }

void Parameters::setRaw(std::string_view name, std::string_view value) {
  auto it = m_entries.find(name);
  if (it != m_entries.end()) {
    it->second.assign(value);
  } else {
    m_entries.emplace(std::string(name), std::string(value));
  }
}

std::string FormatFloat(float f) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << f;
  return os.str();
}

std::string PercentEncode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Command LoginCommand(std::string_view user, std::string_view password) {
  Command c{"login", {}, true};
  c.params.setRaw("password", password);
  c.params.setRaw("user_name", user);
  return c;
}

Command ArmCommand(int nCh, int bArm) {
  Command c{bArm == 1 ? "arm" : "disarm", {}, true};
  c.params.set("channel_id", std::to_string(nCh));
  return c;
}

Command UpdateModeCommand(int bEnable, int nTimeBetweenUpdates, int nCh) {
  Command c{"setintrusionupdatemode", {}, true};
  c.params.set("channel_id", std::to_string(nCh));
  c.params.set("enable", (bEnable & 0xFF) == 1 ? "1" : "0");
  c.params.set("time_between_updates", std::to_string(nTimeBetweenUpdates));
  return c;
}

Command ManualTrackingCommand(int nCh, int bEnable) {
  Command c{"ptz_set_manual_tracking", {}, true};
  c.params.set("channel_id", std::to_string(nCh));
  c.params.set("enable", (bEnable & 0xFF) == 1 ? "1" : "0");
  return c;
}

bool MoveCommand(int nType, int nCh, float fSpeed, int nPreset, Command* out) {
  struct Move {
    const char* opname;
    const char* dir;
  };
  static const Move kMoves[6] = {{"ptz_move_tilt", "0"}, {"ptz_move_tilt", "1"}, {"ptz_move_pan", "1"},
                                 {"ptz_move_pan", "0"},  {"ptz_move_zoom", "1"}, {"ptz_move_zoom", "0"}};
  Command c;
  if (nType >= 0 && nType <= 5) {
    c.opname = kMoves[nType].opname;
    c.params.set("channel_id", std::to_string(nCh));
    c.params.set("dir", kMoves[nType].dir);
    c.params.set("speed", FormatFloat(fSpeed));
  } else if (nType == 6) {
    c.opname = "ptz_goto_preset";
    c.params.set("channel_id", std::to_string(nCh));
    c.params.set("preset", std::to_string(nPreset));
  } else {
    return false;
  }
  *out = std::move(c);
  return true;
}

Command StartTrackCommand(int nCh, float fX, float fY) {
  Command c{"ptz_start_track", {}, true};
  c.params.set("channel_id", std::to_string(nCh));
  c.params.set("x", FormatFloat(fX));
  c.params.set("y", FormatFloat(fY));
  return c;
}

Command StopTrackCommand(int nCh) {
  Command c{"ptz_stop_track", {}, true};
  c.params.set("channel_id", std::to_string(nCh));
  return c;
}

Command ResetCommand() { return Command{"reset", {}, false}; }

std::string CommandPath(const Command& cmd) {
  std::string path = "/execute.cgi?opname=";
  path += cmd.opname;
  for (const auto& [name, value] : cmd.params.entries()) {
    path += '&';
    path += PercentEncode(name);
    path += '=';
    path += PercentEncode(value);
  }
  return path;
}

std::string HttpGet(std::string_view path, std::string_view host) {
  std::string r = "GET ";
  r += path;
  r += " HTTP/1.1\r\nUser-Agent: User-Agent\r\nHost: ";
  r += host;
  r += "\r\nCache-Control: no-cache\r\nCookie: PELMORA_lang=chs\r\n\r\n";
  return r;
}

bool LoginAccepted(std::string_view reply) { return reply.find("role") != std::string_view::npos; }

std::string RtspUrl(std::string_view address, int nCh) {
  return "rtsp://" + std::string(address) + "/pelmora/" + std::to_string(nCh) + "/";
}

std::string RtspDescribe(std::string_view url) {
  return "DESCRIBE " + std::string(url) + " RTSP/1.0\r\nCSeq: 1\r\n" + std::string(kUserAgentRtsp);
}

std::string RtspSetup(std::string_view url, int clientPort, int cseq, bool portPair) {
  return "SETUP " + std::string(url) + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
         "\r\nTransport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(clientPort) + "-" +
         (portPair ? std::to_string(clientPort + 1) : std::string()) + "\r\n" + std::string(kUserAgentRtsp);
}

std::string RtspPlay(std::string_view url, std::string_view session, int cseq) {
  return "PLAY " + std::string(url) + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
         "\r\nSession: " + std::string(session) + "\r\nRange: npt=0-\r\n" + std::string(kUserAgentRtsp);
}

std::string RtspTeardown(std::string_view url, std::string_view session, int cseq) {
  return "TEARDOWN " + std::string(url) + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
         "\r\nSession: " + std::string(session) + "\r\n" + std::string(kUserAgentRtsp);
}

namespace {
std::string RtspKeepAlive(std::string_view method, std::string_view url, std::string_view session, int cseq) {
  return std::string(method) + " " + std::string(url) + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
         "\r\nSession: " + std::string(session) + "\r\n" + std::string(kUserAgentRtsp);
}
}  // namespace

std::string RtspGetParameter(std::string_view url, std::string_view session, int cseq) {
  return RtspKeepAlive("GET_PARAMETER", url, session, cseq);
}

std::string RtspOptions(std::string_view url, std::string_view session, int cseq) {
  return RtspKeepAlive("OPTIONS", url, session, cseq);
}

int RtspStatus(std::string_view reply) {
  // "RTSP/1.0 " and three digits
  if (reply.size() < 12 || reply.substr(0, 5) != "RTSP/" || reply[8] != ' ') return 0;
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return 0;
    code = code * 10 + (reply[i] - '0');
  }
  return code;
}

STREAM_HEAD DefaultHead() {
  STREAM_HEAD h;
  std::memset(&h, 0, sizeof(h));
  h.width = 3250;
  h.height = 2880;
  h.framerate = 250;
  h.configLength = kHeadConfigLength;
  return h;
}

namespace {
// Reads bits most significant first; every read is checked against the end.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t n) : m_data(data), m_bits(n * 8) {}
  // False when fewer than `count` (at most 32) bits are left.
  bool read(int count, uint32_t* out) {
    if (count < 0 || count > 32 || m_bits - m_pos < static_cast<size_t>(count)) return false;
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++m_pos) v = (v << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
    *out = v;
    return true;
  }
  bool marker() {
    uint32_t bit;
    return read(1, &bit) && bit == 1;
  }

 private:
  const uint8_t* m_data;
  size_t m_bits;
  size_t m_pos = 0;
};

// The video object layer header after its start code.
bool ReadVol(BitReader& r, Mpeg4Vol* out) {
  uint32_t v, verid = 1;
  if (!r.read(1, &v) || !r.read(8, &v)) return false;  // random access, object type
  if (!r.read(1, &v)) return false;                     // is_object_layer_identifier
  if (v && (!r.read(4, &verid) || !r.read(3, &v))) return false;
  uint32_t aspect;
  if (!r.read(4, &aspect)) return false;
  if (aspect == 15 && !r.read(16, &v)) return false;  // extended pixel aspect ratio
  if (!r.read(1, &v)) return false;                   // vol_control_parameters
  if (v) {
    uint32_t vbv;
    if (!r.read(2, &v) || !r.read(1, &v) || !r.read(1, &vbv)) return false;  // chroma, low delay
    if (vbv) {
      // bit rate, buffer size and occupancy, each in two halves with markers
      if (!r.read(15, &v) || !r.marker() || !r.read(15, &v) || !r.marker() || !r.read(15, &v) || !r.marker() ||
          !r.read(3, &v) || !r.read(11, &v) || !r.marker() || !r.read(15, &v) || !r.marker())
        return false;
    }
  }
  uint32_t shape;
  if (!r.read(2, &shape)) return false;
  if (shape == 3 && verid != 1 && !r.read(4, &v)) return false;  // grayscale shape extension
  uint32_t resolution, fixedRate;
  if (!r.marker() || !r.read(16, &resolution) || !r.marker() || !r.read(1, &fixedRate)) return false;
  if (resolution == 0) return false;
  *out = Mpeg4Vol{};
  if (fixedRate) {
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    uint32_t increment;
    if (!r.read(bits, &increment)) return false;
    if (increment > 0) out->frameRate = static_cast<int>((resolution + increment / 2) / increment);
  }
  if (shape == 0) {  // rectangular: the layer gives its size
    uint32_t width, height;
    if (!r.marker() || !r.read(13, &width) || !r.marker() || !r.read(13, &height) || !r.marker()) return false;
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
  }
  return true;
}

// Hex digits up to the first other character, as bytes; at most `room`.
size_t DecodeHex(std::string_view hex, uint8_t* out, size_t room) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < hex.size() && n < room; i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out[n++] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return n;
}
}  // namespace

bool ParseMpeg4Vol(const uint8_t* config, size_t n, Mpeg4Vol* out) {
  // The layer's start code 00 00 01 2x, after the sequence and object headers.
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (config[i] != 0 || config[i + 1] != 0 || config[i + 2] != 1 || (config[i + 3] & 0xF0) != 0x20) continue;
    BitReader r(config + i + 4, n - i - 4);
    return ReadVol(r, out);
  }
  return false;
}

namespace {
bool SdpVideoSection(std::string_view text, std::string_view* video, std::string_view* session);
}  // namespace

bool ParseDescribe(std::string_view reply, STREAM_HEAD* head, bool* rateKnown) {
  // What the video's own section says, else what the session's lines say:
  // never another stream's (a sound stream described first has its own
  // configuration). A reply that lists no streams is read whole.
  std::string_view video, session;
  const bool sections = SdpVideoSection(reply, &video, &session);
  const auto field = [&](std::string_view key, std::string_view* out) {
    if (!sections) return FieldAfter(reply, key, "\r\n", out);
    return FieldAfter(video, key, "\r\n", out) || FieldAfter(session, key, "\r\n", out);
  };
  std::string_view hex;
  if (!field("config=", &hex)) return false;
  // The configuration ends at the first non-hex character.
  const size_t n = DecodeHex(hex, head->config, sizeof(head->config));
  std::memset(head->config + n, 0, sizeof(head->config) - n);
  head->configLength = kHeadConfigLength;
  // The layer header is read from the whole configuration, of which the head
  // keeps only the first bytes.
  uint8_t whole[512];
  Mpeg4Vol vol;
  const bool haveVol = ParseMpeg4Vol(whole, DecodeHex(hex, whole, sizeof(whole)), &vol);
  if (rateKnown) *rateKnown = true;

  // Values no camera sends leave the head's defaults, which players cope with.
  const STREAM_HEAD defaults = DefaultHead();
  std::string_view rate;
  if (field("framerate:", &rate)) {
    const long fps = ToLong(rate);
    if (fps >= kMinFrameRate && fps <= kMaxFrameRate) {
      head->framerate = static_cast<int32_t>(fps);
    } else {
      head->framerate = defaults.framerate;
      vyx::DebugPrintf("__describe framerate %ld out of range, kept %d\n", fps, defaults.framerate);
    }
  } else if (haveVol && vol.frameRate >= kMinFrameRate && vol.frameRate <= kMaxFrameRate) {
    head->framerate = vol.frameRate;
  } else {
    head->framerate = defaults.framerate;
    if (rateKnown) *rateKnown = false;
  }

  auto inRange = [](long v) { return v >= kMinPictureSide && v <= kMaxPictureSide; };
  std::string_view dims;
  if (field("x-dimensions:", &dims)) {
    size_t comma = dims.find(',');
    const long width = ToLong(dims.substr(0, comma));
    const long height = comma == std::string_view::npos ? 0 : ToLong(dims.substr(comma + 1));
    if (inRange(width) && inRange(height)) {
      head->width = static_cast<int32_t>(width);
      head->height = static_cast<int32_t>(height);
    } else {
      head->width = defaults.width;
      head->height = defaults.height;
      vyx::DebugPrintf("__describe dimensions %ld,%ld out of range, kept %d,%d\n", width, height, defaults.width,
                       defaults.height);
    }
  } else if (haveVol && inRange(vol.width) && inRange(vol.height)) {
    head->width = vol.width;
    head->height = vol.height;
  } else {
    head->width = defaults.width;
    head->height = defaults.height;
  }
  return true;
}

namespace {
// A whole decimal or hexadecimal number in [lo, hi]; false otherwise. (Not
// std::from_chars: its digit table would be a unique symbol of this library,
// which the loader then never unloads.)
bool WholeNumber(std::string_view s, int base, uint64_t lo, uint64_t hi, uint64_t* out) {
  if (s.empty() || s.size() > 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0 || d >= base) return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The blanks of an RTSP header line: spaces and tabs. (TrimBlanks, kept as
// it is for parameter lists, takes line feeds and no tabs.)
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of a text, each without its line end ("\r\n" or "\n").
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

// "name=value" of a parameter list such as Transport's or Session's, with
// the name matched without regard to case and blanks around the '='.
bool ParamValue(std::string_view param, std::string_view name, std::string_view* value) {
  const size_t eq = param.find('=');
  if (eq == std::string_view::npos || !EqualsNoCase(TrimSpace(param.substr(0, eq)), name)) return false;
  *value = TrimSpace(param.substr(eq + 1));
  return true;
}

// The section of a description that describes the video: from its first
// "m=video" line up to the next "m=" line; and what comes before the first
// "m=" line (the session's own lines). False when no line begins "m=video ".
// The video set up, its payload type and its head all come from this one.
bool SdpVideoSection(std::string_view text, std::string_view* video, std::string_view* session) {
  size_t videoAt = std::string_view::npos, videoEnd = text.size(), firstMedia = std::string_view::npos;
  ForEachLine(text, [&](std::string_view line) {
    if (line.substr(0, 2) != "m=") return true;
    const size_t at = static_cast<size_t>(line.data() - text.data());
    if (firstMedia == std::string_view::npos) firstMedia = at;
    if (videoAt != std::string_view::npos) {
      videoEnd = at;
      return false;
    }
    if (line.substr(0, 8) == "m=video ") videoAt = at;
    return true;
  });
  if (videoAt == std::string_view::npos) return false;
  *video = text.substr(videoAt, videoEnd - videoAt);
  *session = text.substr(0, firstMedia);
  return true;
}
}  // namespace

bool RtspHeader(std::string_view reply, std::string_view name, std::string_view* value) {
  bool found = false;
  bool first = true;
  ForEachLine(reply, [&](std::string_view line) {
    if (first) {  // the status line
      first = false;
      return true;
    }
    if (line.empty()) return false;  // the end of the header
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsNoCase(TrimSpace(line.substr(0, colon)), name)) {
      *value = TrimSpace(line.substr(colon + 1));
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

int RtspCSeq(std::string_view reply) {
  std::string_view v;
  uint64_t n = 0;
  if (!RtspHeader(reply, "CSeq", &v) || !WholeNumber(v, 10, 0, 0x7FFFFFFF, &n)) return -1;
  return static_cast<int>(n);
}

bool RtspPublicLists(std::string_view reply, std::string_view method, bool* lists) {
  std::string_view v;
  if (!RtspHeader(reply, "Public", &v)) return false;
  *lists = false;
  while (!v.empty()) {
    const size_t comma = v.find(',');
    if (EqualsNoCase(TrimSpace(v.substr(0, comma)), method)) *lists = true;
    v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
  }
  return true;
}

bool ParseSession(std::string_view reply, std::string* session, int* timeoutSec) {
  std::string_view s;
  if (!RtspHeader(reply, "Session", &s)) return false;
  const size_t semi = s.find(';');
  session->assign(TrimSpace(s.substr(0, semi)));
  if (timeoutSec) {
    *timeoutSec = kDefaultSessionTimeout;
    // "id;timeout=N": the camera forgets the session N seconds after the
    // last request that named it.
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
    while (!rest.empty()) {
      const size_t next = rest.find(';');
      std::string_view v;
      if (ParamValue(rest.substr(0, next), "timeout", &v)) {
        const long t = ToLong(v);
        if (t >= 1 && t <= 86400) *timeoutSec = static_cast<int>(t);
      }
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
  }
  return true;
}

namespace {
// The header length of the reply at the start of buf and the body length its
// Content-Length announces (0 without one); false while the header is
// incomplete.
bool RtspFraming(std::string_view buf, size_t* headerLen, size_t* body) {
  size_t e = buf.find("\r\n\r\n");
  if (e == std::string_view::npos) return false;
  *headerLen = e + 4;
  *body = 0;
  std::string_view v;
  if (RtspHeader(buf.substr(0, *headerLen), "Content-Length", &v)) {
    long n = ToLong(v);
    if (n > 0) *body = static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

size_t RtspReplyLength(std::string_view buf) {
  size_t headerLen, body;
  if (!RtspFraming(buf, &headerLen, &body)) return 0;
  return buf.size() >= headerLen && buf.size() - headerLen >= body ? headerLen + body : 0;
}

bool RtspReplyTooLong(std::string_view buf, size_t limit) {
  size_t headerLen, body;
  return RtspFraming(buf, &headerLen, &body) && (headerLen > limit || body > limit - headerLen);
}

int ParseSdpPayloadType(std::string_view describe) {
  std::string_view video, session;
  if (!SdpVideoSection(describe, &video, &session)) return -1;
  // "m=video <port> <protocol> <format> ..."
  std::string_view rest = video.substr(8, video.find_first_of("\r\n") - 8);
  for (int field = 0; field < 2; ++field) {
    size_t sp = rest.find(' ');
    if (sp == std::string_view::npos) return -1;
    rest = rest.substr(sp + 1);
  }
  uint64_t v;
  return WholeNumber(rest.substr(0, rest.find(' ')), 10, 0, 127, &v) ? static_cast<int>(v) : -1;
}

std::string RtspSetupUrl(std::string_view describeReply, std::string_view requestUrl) {
  const size_t bodyAt = describeReply.find("\r\n\r\n");
  if (bodyAt == std::string_view::npos) return std::string(requestUrl);
  // The "a=control:" of the video stream's own section.
  std::string_view video, session, control;
  if (!SdpVideoSection(describeReply.substr(bodyAt + 4), &video, &session)) return std::string(requestUrl);
  ForEachLine(video, [&](std::string_view line) {
    if (line.substr(0, 10) != "a=control:") return true;
    control = TrimSpace(line.substr(10));
    return false;
  });
  if (control.empty()) return std::string(requestUrl);
  std::string url;
  if (FindNoCase(control, "rtsp://") == 0 || FindNoCase(control, "rtsps://") == 0) {
    url = control;
  } else {
    std::string_view base;
    if (!RtspHeader(describeReply, "Content-Base", &base) && !RtspHeader(describeReply, "Content-Location", &base))
      base = requestUrl;
    if (base.empty()) base = requestUrl;
    url = base;
    if (control != "*") {
      if (url.back() != '/') url += '/';
      url += control;
    }
  }
  // A URL the request line could not carry is none.
  const bool usable = std::none_of(url.begin(), url.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
  return usable ? url : std::string(requestUrl);
}

bool RtpFrameRate::push(uint32_t timestamp) {
  if (m_rate > 0) return true;
  const int64_t t = m_count == 0 ? 0 : int64_t{static_cast<int32_t>(timestamp - m_first)};
  if (m_count == 0 || t < m_times[0] - kMaxGap || t > m_times[m_count - 1] + kMaxGap) {
    m_first = timestamp;
    m_times[0] = 0;
    m_count = 1;
    m_estimate = 0;
    return false;
  }
  int64_t* const end = m_times + m_count;
  int64_t* const at = std::lower_bound(m_times, end, t);
  if (at != end && *at == t) return false;  // the same picture time again
  std::copy_backward(at, end, end + 1);
  *at = t;
  ++m_count;
  double doubt = 0;
  const double step = Fit(&doubt);
  const auto toRate = [](double ticks) {
    return ticks <= 0 ? kMaxFrameRate
                      : static_cast<int>(std::clamp<double>(std::round(kClockRate / ticks), kMinFrameRate, kMaxFrameRate));
  };
  m_estimate = toRate(step);
  // Settled when the rate is the same at either end of the doubt.
  const bool sure = toRate(step + doubt) == m_estimate && toRate(step - doubt) == m_estimate;
  if (m_count >= kMinPictures && (sure || m_count == kMaxPictures)) m_rate = m_estimate;
  return m_rate > 0;
}

double RtpFrameRate::Fit(double* doubt) const {
  *doubt = 0;
  // With B-pictures the first pictures shown may lack one sent before the
  // client joined, and the last ones those not sent yet: once there are
  // enough, the two first and the last are left out.
  const bool trim = m_count >= kMinPictures;
  const int64_t* const times = m_times + (trim ? 2 : 0);
  const int n = m_count - (trim ? 3 : 0);
  int64_t gaps[kMaxPictures];
  for (int i = 1; i < n; ++i) gaps[i - 1] = times[i] - times[i - 1];
  std::nth_element(gaps, gaps + (n - 1) / 2, gaps + (n - 1));
  const double median = static_cast<double>(gaps[(n - 1) / 2]);
  // A first picture time: the mean of the gaps of one picture time (most of
  // them; one of at least one and three quarters is a picture lost: jitter
  // of up to three eighths of a picture time is told from it). Their sum runs
  // from end to end of each stretch without a loss, so the jitter counts
  // only at those ends.
  double sum = 0;
  int count = 0;
  for (int i = 1; i < n; ++i) {
    const double gap = static_cast<double>(times[i] - times[i - 1]);
    if (gap < 1.75 * median) {
      sum += gap;
      ++count;
    }
  }
  double step = sum / count;
  // Each timestamp's place in picture times, then the line through them;
  // twice, the second time from the line's picture time.
  double places[kMaxPictures];
  for (int round = 0; round < 2; ++round) {
    places[0] = 0;
    for (int i = 1; i < n; ++i) {
      const double span = static_cast<double>(times[i] - times[i - 1]) / step;
      places[i] = places[i - 1] + std::max(1.0, std::floor(span + 0.25));
    }
    double meanK = 0, meanT = 0;
    for (int i = 0; i < n; ++i) {
      meanK += places[i];
      meanT += static_cast<double>(times[i]);
    }
    meanK /= n;
    meanT /= n;
    double sxx = 0, sxt = 0;
    for (int i = 0; i < n; ++i) {
      sxx += (places[i] - meanK) * (places[i] - meanK);
      sxt += (places[i] - meanK) * (static_cast<double>(times[i]) - meanT);
    }
    const double slope = sxt / sxx;
    if (!(slope > 0)) return step;
    step = slope;
    if (round == 1 && n > 2) {
      double spread = 0, most = 0;
      for (int i = 0; i < n; ++i) {
        const double off = static_cast<double>(times[i]) - meanT - slope * (places[i] - meanK);
        spread += off * off;
        most = std::max(most, std::abs(off));
      }
      // Four standard errors of the fitted picture time; where timestamps
      // lie off the line by more than their rounding, too few of them say
      // little of how far they stray: no doubt is small enough then.
      *doubt = 4 * std::sqrt(spread / (n - 2) / sxx);
      if (most > 1 && m_count < kJitterPictures) *doubt = step;
    }
  }
  return step;
}

void RtspReplyMatch::giveUp(int cseq) {
  if (m_count == kGivenUpKept) {
    // The oldest has had the longest to come: forget it.
    std::copy(m_givenUp + 1, m_givenUp + kGivenUpKept, m_givenUp);
    --m_count;
  }
  m_givenUp[m_count++] = cseq;
}

bool RtspReplyMatch::skip(std::string_view reply) {
  if (m_count == 0) return false;
  const int cseq = RtspCSeq(reply);
  if (cseq < 0) return false;
  for (size_t i = 0; i < m_count; ++i) {
    if (m_givenUp[i] != cseq) continue;
    std::copy(m_givenUp + i + 1, m_givenUp + m_count, m_givenUp + i);
    --m_count;
    return true;
  }
  return false;
}

void ParseTransport(std::string_view setupReply, RtpAnnouncement* out) {
  std::string_view value;
  if (!RtspHeader(setupReply, "Transport", &value)) return;
  value = value.substr(0, value.find(','));  // the first transport is the one chosen
  bool first = true;
  while (!value.empty()) {
    size_t semi = value.find(';');
    std::string_view param = TrimSpace(value.substr(0, semi));
    value = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
    if (first) {
      // "RTP/AVP" is RTP over UDP; "RTP/AVP/UDP" says so.
      first = false;
      if (!EqualsNoCase(param, "RTP/AVP") && !EqualsNoCase(param, "RTP/AVP/UDP")) out->otherTransport = true;
      continue;
    }
    if (EqualsNoCase(param, "multicast")) out->otherTransport = true;
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    // Names in any case, blanks around the '=' allowed.
    const std::string_view name = TrimSpace(param.substr(0, eq));
    std::string_view v = TrimSpace(param.substr(eq + 1));
    uint64_t n;
    if (EqualsNoCase(name, "interleaved")) {
      out->otherTransport = true;
    } else if (EqualsNoCase(name, "server_port")) {
      if (WholeNumber(v.substr(0, v.find('-')), 10, 1, 65535, &n)) out->serverPort = static_cast<int>(n);
    } else if (EqualsNoCase(name, "ssrc")) {
      // Hexadecimal as the standard writes it; some cameras add "0x", others
      // write it in decimal (then usually longer than 8 digits).
      const bool prefixed = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
      if (prefixed) v.remove_prefix(2);
      const bool decimal = !prefixed && v.size() > 8;
      if ((decimal || v.size() <= 8) && WholeNumber(v, decimal ? 10 : 16, 0, 0xFFFFFFFFu, &n)) {
        out->haveSsrc = true;
        out->ssrc = static_cast<uint32_t>(n);
      }
    } else if (EqualsNoCase(name, "source")) {
      char text[INET_ADDRSTRLEN] = {};
      in_addr a{};
      if (v.size() < sizeof(text)) {
        std::memcpy(text, v.data(), v.size());
        if (inet_pton(AF_INET, text, &a) == 1 && a.s_addr != 0) out->source = a.s_addr;
      }
    }
  }
}

bool ParseRtp(const uint8_t* data, size_t n, RtpPacket* out) {
  if (n < 12 || (data[0] >> 6) != 2) return false;
  size_t header = 12 + 4 * size_t{data[0] & 0x0Fu};
  if ((data[0] & 0x10) != 0) {
    // The extension: a 16-bit profile word, a 16-bit length in 32-bit words.
    if (header + 4 > n) return false;
    header += 4 + 4 * size_t{Be16(data + header + 2)};
  }
  if (header > n) return false;
  size_t end = n;
  if ((data[0] & 0x20) != 0) {
    // The last byte counts the padding, itself included.
    const size_t padding = data[n - 1];
    if (padding == 0 || padding > n - header) return false;
    end = n - padding;
  }
  out->marker = (data[1] & 0x80) != 0;
  out->payloadType = data[1] & 0x7F;
  out->seq = Be16(data + 2);
  out->timestamp = Be32(data + 4);
  out->ssrc = Be32(data + 8);
  out->payloadAt = header;
  out->payloadSize = end - header;
  return true;
}

RtpSourceFilter::RtpSourceFilter(const RtpAnnouncement& announced, uint32_t dialledIp)
    : m_announced(announced), m_dialled(dialledIp) {}

int RtpSourceFilter::Score(uint32_t ip, uint32_t ssrc) const {
  // The synchronisation source says most of the stream, the address less:
  // anyone may send from the announced port number, and a port forward
  // changes it (Note adds the port's rank datagram by datagram).
  int score = 0;
  if (m_announced.haveSsrc && ssrc == m_announced.ssrc) score |= kSsrcMatch;
  if ((m_announced.source != 0 && ip == m_announced.source) || (m_dialled != 0 && ip == m_dialled)) {
    score |= kAddressMatch;
  }
  return score;
}

RtpSourceFilter::Stream* RtpSourceFilter::Candidate(uint32_t ip, uint32_t ssrc) {
  Stream* free = nullptr;
  for (Stream& c : m_candidates) {
    if (c.used && c.ip == ip && c.ssrc == ssrc) return &c;
    // A new stream takes the place of the lowest-ranked, longest silent one.
    if (!free || (!c.used && free->used) ||
        (c.used && free->used && (c.score < free->score || (c.score == free->score && c.lastMs < free->lastMs)))) {
      free = &c;
    }
  }
  *free = Stream{};
  free->used = true;
  free->ip = ip;
  free->ssrc = ssrc;
  free->score = Score(ip, ssrc);
  return free;
}

void RtpSourceFilter::Note(Stream& s, uint16_t port, bool marker, int64_t nowMs) const {
  if (s.lastTick == 0) {
    s.firstMs = s.windowMs = nowMs;
  } else {
    if (nowMs - s.windowMs >= kSilenceMs) {
      s.gapBefore = s.gapNow;
      s.gapNow = 0;
      s.windowMs = nowMs;
    }
    s.gapNow = std::max(s.gapNow, nowMs - s.lastMs);
  }
  // A camera may send from more than one port: the stream keeps the rank of
  // the announced one once it used it.
  if (m_announced.serverPort != 0 && port == m_announced.serverPort) s.score |= kPortMatch;
  if (marker && s.markers < 2) ++s.markers;
  s.lastMs = nowMs;
  s.lastMarker = marker;
}

bool RtpSourceFilter::BetterSending(const Stream& c, int64_t nowMs) const {
  // A better-ranked stream that sent within the last second is the one to
  // wait for: taking this one first would deliver a stranger's frames after
  // the camera's datagrams began to arrive.
  for (const Stream& other : m_candidates)
    if (other.used && other.score > c.score && nowMs - other.lastMs < kSilenceMs) return true;
  return false;
}

bool RtpSourceFilter::HeldForAnnounced(const Stream& c, int64_t nowMs) const {
  const bool announced = m_announced.haveSsrc || m_announced.serverPort != 0;
  return announced && c.score == 0 && nowMs - c.firstMs < kHoldMs;
}

bool RtpSourceFilter::Outranks(const Stream& c) const {
  if (c.score <= m_followed.score) return false;
  // Anyone can send from the announced port number: that alone does not
  // take the place of a stream that delivers frames.
  return !m_delivered || (c.score & ~kPortMatch) > (m_followed.score & ~kPortMatch);
}

int64_t RtpSourceFilter::QuietNeeded(int64_t floorMs) const {
  // Until it ended two frames the stream's pause between frames is unknown:
  // then only a second of silence tells.
  if (m_followed.markers < 2) return kSilenceMs;
  return std::clamp(2 * std::max(m_followed.gapNow, m_followed.gapBefore), floorMs, kMaxQuietMs);
}

RtpSourceFilter::Verdict RtpSourceFilter::accept(const uint8_t* data, size_t n, uint32_t fromIp, uint16_t fromPort,
                                                 int64_t nowMs) {
  RtpPacket p;
  if (!ParseRtp(data, n, &p)) return refuse();
  if (m_announced.payloadType >= 0 && p.payloadType != m_announced.payloadType) return refuse();
  ++m_tick;
  if (m_following && fromIp == m_followed.ip && p.ssrc == m_followed.ssrc) {
    Note(m_followed, fromPort, p.marker, nowMs);
    m_followed.lastTick = m_tick;
    // Held back while a better-ranked stream may be taking over.
    if (m_betterSeen && nowMs - m_betterSeenMs < kSilenceMs) return refuse();
    m_betterSeen = false;
    if (p.marker) m_delivered = true;
    return kAccepted;
  }
  Stream* c = Candidate(fromIp, p.ssrc);
  const bool inSequence = c->run > 0 && p.seq == static_cast<uint16_t>(c->seq + 1);
  c->run = inSequence ? c->run + 1 : 1;
  // Alone: the followed stream has not sent since this one's last datagram.
  c->aloneRun = inSequence && (!m_following || m_followed.lastTick < c->lastTick) ? c->aloneRun + 1 : 1;
  const bool afterMarker = inSequence && c->lastMarker;
  c->seq = p.seq;
  Note(*c, fromPort, p.marker, nowMs);
  c->lastTick = m_tick;
  bool take = false;
  if (!m_following) {
    take = c->run >= kInSequence && !BetterSending(*c, nowMs) && !HeldForAnnounced(*c, nowMs);
  } else if (Outranks(*c)) {
    m_betterSeen = true;
    m_betterSeenMs = nowMs;
    take = c->run >= kInSequence;
  } else {
    const int64_t quiet = nowMs - m_followed.lastMs;
    const bool silent = quiet >= QuietNeeded(kSilenceMs);
    const bool restarted = fromIp == m_followed.ip && c->aloneRun >= kRestartRun &&
                           quiet >= QuietNeeded(kRestartQuietMs);
    take = (silent && c->run >= kInSequence && !BetterSending(*c, nowMs) && !HeldForAnnounced(*c, nowMs)) || restarted;
  }
  if (!take) return refuse();
  m_followed = *c;
  *c = Stream{};
  m_following = true;
  m_delivered = false;
  m_betterSeen = false;
  m_atFrameStart = afterMarker;
  return kNewStream;
}

const std::vector<std::string_view>& NotificationNames() {
  static const std::vector<std::string_view> kNames = {
      "keepalive",
      "intrusion_detection",
      "intrusion_update",
      "stopped_vehicle_detection",
      "unattended_object_detection",
      "removed_object_detection",
      "camera_shift_detection",
      "alert_display_off",
      "arm",
      "disarm",
      "all_detections_cleared",
      "loss_video_signal",
      "bad_video_signal",
      "low_video_signal",
      "good_video_signal",
      "dry_contact_enable_change",
      "dry_contact_arm_change",
      "dry_contact_status_change",
      "dry_contact_alarm_state_change",
      "relay_enable_change",
      "relay_status_change",
      "tracking_started",
      "tripwire_detection",
      "fence_detection",
      "loitering_detection",
      "ptz_lost_track",
      "ptz_sync_itptz",
  };
  return kNames;
}

int ParseNotificationBlock(std::string_view block, const NameTable& names, std::string_view host, ALARM_INFO* info,
                           int* channel) {
  Parameters p;
  int code = kBlockNoName;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t nl = block.find('\n', pos);
    std::string_view line = block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? block.size() : nl + 1;
    line = Trim(line, true);
    if (line.empty() || line == kBlockStartLine || line == kBlockEndLine) continue;
    size_t n = line.find("notification:");
    if (n != std::string_view::npos) {
      // "notification:", one separator character, then the name
      size_t from = n + 14;
      std::string_view name = Trim(from < line.size() ? line.substr(from) : std::string_view(), true);
      auto it = names.find(name);
      if (it == names.end()) return kBlockUnknownName;
      code = it->second;
      p.set("NotificationName", name);
      continue;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) p.set(line.substr(0, colon), line.substr(colon + 1));
  }
  if (code < 0) return code;

  std::memset(info, 0, sizeof(*info));
  size_t h = host.size() < 15 ? host.size() : 15;
  std::memcpy(info->host, host.data(), h);
  auto intKey = [&p](const char* key) -> int32_t {
    const std::string* v = p.find(key);
    return v ? static_cast<int32_t>(std::strtol(v->c_str(), nullptr, 10)) : -1;
  };
  auto dblKey = [&p](const char* key) -> double {
    const std::string* v = p.find(key);
    return v ? std::strtod(v->c_str(), nullptr) : -1.0;
  };
  info->object_id = intKey("object_id");
  const std::string* rule = p.find("rule_name");
  info->rule = (rule && !rule->empty() && (*rule)[0] >= '0' && (*rule)[0] <= '9') ? (*rule)[0] - '0' : 0;
  info->rule_id = intKey("rule_id");
  info->rel_center_x = dblKey("rel_center_x");
  info->rel_center_y = dblKey("rel_center_y");
  info->rel_dimension_x = dblKey("rel_dimension_x");
  info->rel_dimension_y = dblKey("rel_dimension_y");
  info->rel_velocity_x = dblKey("rel_velocity_x");
  info->rel_velocity_y = dblKey("rel_velocity_y");
  info->preset_id = intKey("preset_id");
  info->direction = dblKey("direction");
  info->time_in_rule = dblKey("time_in_rule");
  info->range = dblKey("range");
  *channel = intKey("channel");
  return code;
}

void NotificationStream::reset() {
  m_buf.clear();
  m_pos = 0;
  m_reads = 0;
  m_headerDone = false;
  m_inBlock = false;
  m_scanned = 0;
  m_endAt = std::string_view::npos;
}

size_t NotificationStream::search(std::string_view text, std::string_view what, size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const size_t at = text.find(what, from);
  m_examined += (at == std::string_view::npos ? text.size() : at + what.size()) - from;
  return at;
}

size_t NotificationStream::resumeFrom(size_t floor) const {
  // A phrase (either of the two searched for) may straddle the end of what
  // was searched before.
  constexpr size_t kOverlap = std::max(kBlockStart.size(), kBlockEndLine.size()) - 1;
  return m_scanned > floor + kOverlap ? m_scanned - kOverlap : floor;
}

NotificationStream::FeedResult NotificationStream::feed(std::string_view data) {
  compact();
  ++m_reads;
  bool atBoundary = m_headerDone && m_buf.empty();
  m_buf.append(data);
  if (!m_headerDone) {
    std::string_view http = "HTTP/";
    std::string_view head = std::string_view(m_buf).substr(0, http.size());
    if (head == http.substr(0, head.size())) {
      // Searched from where the last read's search stopped.
      const size_t from = m_scanned > 3 ? m_scanned - 3 : 0;
      size_t e = search(m_buf, "\r\n\r\n", from);
      size_t skip = 4;
      if (e == std::string::npos) {
        e = search(m_buf, "\n\n", from);
        skip = 2;
      }
      if (e == std::string::npos) {
        m_scanned = m_buf.size();
        return m_buf.size() > kMaxPending ? kGarbage : kOk;
      }
      m_pos = e + skip;
    }
    m_headerDone = true;
    m_scanned = 0;
  } else if (atBoundary && m_reads >= 5) {
    std::string_view s = data.substr(0, kBlockStartLine.size());
    if (s != kBlockStartLine.substr(0, s.size())) return kGarbage;
  }
  return pending() > kMaxPending ? kGarbage : kOk;
}

bool NotificationStream::nextBlock(std::string_view* block) {
  if (!m_headerDone) return false;
  std::string_view rest = std::string_view(m_buf).substr(m_pos);
  if (!m_inBlock) {
    size_t start = search(rest, kBlockStart, 0);
    if (start == std::string_view::npos) {
      // Nothing but what lies between blocks; keep only a tail that may begin
      // the phrase, so that noise leaves the stream at a block boundary.
      size_t keep = rest.size() < kBlockStart.size() ? rest.size() : kBlockStart.size() - 1;
      while (keep > 0 && rest.substr(rest.size() - keep) != kBlockStart.substr(0, keep)) --keep;
      m_pos = m_buf.size() - keep;
      return false;
    }
    rest = rest.substr(start);
    m_pos += start;
    m_inBlock = true;
    m_scanned = kBlockStart.size();
    m_endAt = std::string_view::npos;
  }
  // The block runs to the line after its end line, or else to the next
  // block's start. Each byte is searched once however many reads the block
  // takes: every look goes on from where the last one stopped.
  if (m_endAt == std::string_view::npos) {
    const size_t from = resumeFrom(kBlockStart.size());
    const size_t next = search(rest, kBlockStart, from);
    const size_t end = search(rest.substr(0, next), kBlockEndLine, from);
    if (end != std::string_view::npos) {
      m_endAt = end;
      m_scanned = end + kBlockEndLine.size();
    } else if (next != std::string_view::npos) {
      *block = rest.substr(0, next);
      m_pos += next;  // the next block begins there
      m_scanned = kBlockStart.size();
      return true;
    } else {
      m_scanned = rest.size();
      return false;
    }
  }
  const size_t nl = search(rest, "\n", m_scanned);
  if (nl == std::string_view::npos) {
    m_scanned = rest.size();  // the end line is not finished yet
    return false;
  }
  *block = rest.substr(0, nl + 1);
  m_pos += nl + 1;
  m_inBlock = false;
  m_scanned = 0;
  m_endAt = std::string_view::npos;
  return true;
}

void NotificationStream::compact() {
  if (m_pos == 0) return;
  m_buf.erase(0, m_pos);
  m_pos = 0;
}

RtpAssembler::RtpAssembler(size_t maxFrame, size_t headroom)
    : m_frame(maxFrame + headroom), m_max(maxFrame), m_headroom(headroom) {}

void RtpAssembler::reset(bool atFrameStart) {
  m_size = 0;
  m_haveSsrc = false;
  m_startsFrame = atFrameStart;
  m_damaged = m_overflow = m_emitted = false;
}

RtpAssembler::Result RtpAssembler::push(const uint8_t* data, size_t n, bool truncated) {
  if (m_emitted) {
    m_size = 0;
    m_emitted = false;
  }
  RtpPacket p;
  if (n <= 12 || !ParseRtp(data, n, &p)) {
    ++m_ignored;
    return kIgnored;
  }
  const uint32_t ssrc = p.ssrc;
  const uint16_t seq = p.seq;
  const bool marker = p.marker;
  if (!m_haveSsrc) {
    // The first datagram only fixes the source; the frame it belongs to is
    // incomplete unless it was the last packet of its frame, or it is known
    // to begin one (then it is taken as the next in sequence).
    m_haveSsrc = true;
    m_ssrc = ssrc;
    m_lastSeq = static_cast<uint16_t>(seq - (m_startsFrame ? 1 : 0));
    m_size = 0;
    m_damaged = !marker && !m_startsFrame;
    m_overflow = false;
    if (!m_startsFrame) return kNone;
    m_startsFrame = false;
  }
  if (ssrc != m_ssrc) {
    ++m_ignored;
    return kIgnored;
  }
  int16_t step = static_cast<int16_t>(static_cast<uint16_t>(seq - m_lastSeq));
  if (step <= 0 && step > -kLateWindow) {
    // A duplicate or a packet that arrived after its successors: the frame
    // it belonged to was already marked damaged when the gap showed.
    ++m_ignored;
    return kIgnored;
  }
  // Anything further back is a sender that started counting anew.
  if (step != 1 || truncated) m_damaged = true;
  m_lastSeq = seq;
  const size_t len = p.payloadSize;
  if (!m_overflow && m_size + len <= m_max) {
    std::memcpy(m_frame.data() + m_headroom + m_size, data + p.payloadAt, len);
    m_size += len;
  } else {
    m_overflow = true;
  }
  if (!marker) return kNone;
  bool whole = m_size > 0 && !m_damaged && !m_overflow;
  if (!whole && (m_size > 0 || m_overflow || m_damaged)) ++m_dropped;
  m_damaged = m_overflow = false;
  if (!whole) {
    m_size = 0;
    return kNone;
  }
  m_timestamp = p.timestamp;
  m_emitted = true;
  return kFrame;
}

}  // namespace aiqor
