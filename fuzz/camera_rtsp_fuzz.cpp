// The camera client's RTSP replies and the SDP of DESCRIBE: each reply is
// gathered read by read until its length is known (header and the body its
// Content-Length announces), then the DESCRIBE reply fills the stream head and
// names the video's payload type, and the SETUP reply gives the session and
// what the camera announces of its video.
//
// Every reply's headers are read as the session reads them (any spelling),
// and a fourth reply is taken as the late answer to a keep-alive given up on.
// The SETUP URL named by the description fits a request line.
//
// Input: the DESCRIBE, SETUP, PLAY and keep-alive replies separated by
// kReplySep; the first byte of each says how large its reads are.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzzsupport.h"
#include "camera/protocol.h"

using namespace aiqor;

namespace {
constexpr std::string_view kReplySep =
    "\xEE\xEE"
    "RTSP";
constexpr size_t kMaxReply = 60000;  // what the session reads at most

// Gathers a reply the way the session does; "" when it never completes.
std::string Gather(std::string_view bytes) {
  std::string reply;
  if (bytes.empty()) return reply;
  const size_t step = 1 + static_cast<uint8_t>(bytes[0]) * 16;
  bytes.remove_prefix(1);
  while (!bytes.empty() && reply.size() < kMaxReply) {
    size_t n = std::min({step, bytes.size(), kMaxReply - reply.size()});
    reply.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    const size_t len = RtspReplyLength(reply);
    FUZZ_CHECK(len <= reply.size());
    if (len != 0) {
      FUZZ_CHECK(reply.find("\r\n\r\n") + 4 <= len);
      break;
    }
  }
  return reply;
}
// What the session reads of any reply: its status, CSeq, Public list and
// the headers it looks up, each a piece of the reply's header.
void ReadHeaders(const std::string& reply) {
  const int status = RtspStatus(reply);
  FUZZ_CHECK(status >= 0 && status <= 999);
  FUZZ_CHECK(RtspCSeq(reply) >= -1);
  bool lists = false;
  (void)RtspPublicLists(reply, "GET_PARAMETER", &lists);
  const size_t end = reply.find("\r\n\r\n");
  for (const char* name : {"Session", "CSeq", "Transport", "Content-Length", "Public"}) {
    std::string_view v;
    if (!RtspHeader(reply, name, &v)) continue;
    FUZZ_CHECK(v.data() >= reply.data() && v.data() + v.size() <= reply.data() + reply.size());
    FUZZ_CHECK(end == std::string::npos || static_cast<size_t>(v.data() - reply.data()) < end + 2);
    FUZZ_CHECK(v.find('\n') == std::string_view::npos);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto replies = vyxfuzz::Split(input, kReplySep);

  STREAM_HEAD head = DefaultHead();
  const std::string describe = Gather(replies[0]);
  ReadHeaders(describe);
  if (ParseDescribe(describe, &head)) {
    FUZZ_CHECK(head.configLength == kHeadConfigLength);
    FUZZ_CHECK(head.width >= kMinPictureSide && head.width <= kMaxPictureSide);
    FUZZ_CHECK(head.height >= kMinPictureSide && head.height <= kMaxPictureSide);
    FUZZ_CHECK((head.framerate >= kMinFrameRate && head.framerate <= kMaxFrameRate) ||
               head.framerate == DefaultHead().framerate);
  }
  // The SETUP URL goes into a request line: no blank nor control byte.
  const std::string requestUrl = RtspUrl("192.168.100.200", 1);
  const std::string setupUrl = RtspSetupUrl(describe, requestUrl);
  FUZZ_CHECK(!setupUrl.empty());
  for (char c : setupUrl) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
  RtpAnnouncement announced;
  announced.payloadType = ParseSdpPayloadType(describe);
  FUZZ_CHECK(announced.payloadType >= -1 && announced.payloadType <= 127);
  if (replies.size() > 1) {
    std::string session;
    const std::string setup = Gather(replies[1]);
    ReadHeaders(setup);
    ParseTransport(setup, &announced);
    FUZZ_CHECK(announced.serverPort >= 0 && announced.serverPort <= 65535);
    FUZZ_CHECK(announced.haveSsrc || announced.ssrc == 0);
    int timeout = 0;
    if (ParseSession(setup, &session, &timeout)) {
      FUZZ_CHECK(session.find("\r\n") == std::string::npos);
      FUZZ_CHECK(session.find(';') == std::string::npos);
      FUZZ_CHECK(timeout >= 1 && timeout <= 86400);
      // The session goes back to the camera in the next requests.
      const std::string url = RtspUrl("192.168.100.200", 1);
      FUZZ_CHECK(RtspPlay(url, session).find("Session: " + session + "\r\n") != std::string::npos);
      FUZZ_CHECK(RtspGetParameter(url, session, 5).find("Session: " + session + "\r\n") != std::string::npos);
      (void)RtspTeardown(url, session);
    }
    (void)RtspStatus(setup);
  }
  if (replies.size() > 2) ReadHeaders(Gather(replies[2]));
  if (replies.size() > 3) {
    // A keep-alive given up on: its late answer is skipped once, any other
    // reply answers.
    const std::string late = Gather(replies[3]);
    ReadHeaders(late);
    RtspReplyMatch match;
    match.giveUp(5);
    const bool skipped = match.skip(late);
    FUZZ_CHECK(skipped == (RtspCSeq(late) == 5));
    FUZZ_CHECK(!match.skip(late));
  }
  return 0;
}
