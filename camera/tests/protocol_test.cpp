// Protocol texts and parsers of the camera client, without sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>

#include <cstring>
#include <string>
#include <vector>

#include "camera/protocol.h"

using namespace aiqor;
using namespace std::string_literals;

namespace {

// Thin wrapper so every expectation below reads as the request target that CommandPath builds for
// a command.
std::string Path(const Command& c) { return CommandPath(c); }

// Builds a pan, tilt, zoom or preset command on channel 2 and records a non-fatal failure when
// MoveCommand rejects the type; the command is returned either way, so a rejected type shows up as
// a second, mismatching expectation.
Command Moved(int type, float speed, int preset) {
  Command c;
  // The channel is fixed at 2 here, which is why every expected move path carries channel_id=2.
  EXPECT_TRUE(MoveCommand(type, 2, speed, preset, &c));
  return c;
}

}  // namespace

// Compares each builder's request target byte for byte. In every expected path the parameters
// after opname run in byte-wise key order (password before user_name; channel_id, enable,
// time_between_updates), so a change in that order fails here.
TEST(CommandRequest, EveryCommandByteExact) {
  struct Case {
    Command cmd;
    const char* path;
  };
  // Cases also pin the mappings: an arm flag of 0 or 2 both give disarm; the update-mode enable is
  // 1 only when the first argument's low byte is 1 (1 and 0x101 give 1, 2 gives 0); move types 0/1
  // tilt, 2/3 pan and 4/5 zoom with alternating dir, 6 goes to the preset and drops the speed.
  // Speeds print like %g with six significant digits: 1.0 gives "1", 1/3 gives "0.333333".
  const std::vector<Case> cases = {
      {LoginCommand("admin", "secret"), "/execute.cgi?opname=login&password=secret&user_name=admin"},
      {ArmCommand(1, 1), "/execute.cgi?opname=arm&channel_id=1"},
      {ArmCommand(3, 0), "/execute.cgi?opname=disarm&channel_id=3"},
      {ArmCommand(3, 2), "/execute.cgi?opname=disarm&channel_id=3"},
      {UpdateModeCommand(1, 500, 1),
       "/execute.cgi?opname=setintrusionupdatemode&channel_id=1&enable=1&time_between_updates=500"},
      {UpdateModeCommand(0x101, 0, 4),  // only the low byte counts
       "/execute.cgi?opname=setintrusionupdatemode&channel_id=4&enable=1&time_between_updates=0"},
      {UpdateModeCommand(2, -1, 4),
       "/execute.cgi?opname=setintrusionupdatemode&channel_id=4&enable=0&time_between_updates=-1"},
      {ManualTrackingCommand(2, 1), "/execute.cgi?opname=ptz_set_manual_tracking&channel_id=2&enable=1"},
      {ManualTrackingCommand(2, 0), "/execute.cgi?opname=ptz_set_manual_tracking&channel_id=2&enable=0"},
      {Moved(0, 0.5f, 9), "/execute.cgi?opname=ptz_move_tilt&channel_id=2&dir=0&speed=0.5"},
      {Moved(1, 1.0f, 9), "/execute.cgi?opname=ptz_move_tilt&channel_id=2&dir=1&speed=1"},
      {Moved(2, 0.6f, 9), "/execute.cgi?opname=ptz_move_pan&channel_id=2&dir=1&speed=0.6"},
      {Moved(3, 0.25f, 9), "/execute.cgi?opname=ptz_move_pan&channel_id=2&dir=0&speed=0.25"},
      {Moved(4, 1.0f / 3.0f, 9), "/execute.cgi?opname=ptz_move_zoom&channel_id=2&dir=1&speed=0.333333"},
      {Moved(5, 2.0f, 9), "/execute.cgi?opname=ptz_move_zoom&channel_id=2&dir=0&speed=2"},
      {Moved(6, 0.5f, 17), "/execute.cgi?opname=ptz_goto_preset&channel_id=2&preset=17"},
      {StartTrackCommand(1, 0.5f, 0.6f), "/execute.cgi?opname=ptz_start_track&channel_id=1&x=0.5&y=0.6"},
      {StopTrackCommand(7), "/execute.cgi?opname=ptz_stop_track&channel_id=7"},
      {ResetCommand(), "/execute.cgi?opname=reset"},
  };
  // Each case is checked on its own, so one wrong path does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(Path(c.cmd), c.path);
  // Receives the output of the rejected moves; only the return value is checked, not what it
  // holds.
  Command none;
  // Move types outside 0..6 are refused: 7, one past the preset type, and -1.
  EXPECT_FALSE(MoveCommand(7, 2, 1.0f, 0, &none));
  EXPECT_FALSE(MoveCommand(-1, 2, 1.0f, 0, &none));
  // A reset is sent without waiting for a reply, while a login's reply is read because
  // LoginAccepted judges it.
  EXPECT_FALSE(ResetCommand().readReply);
  EXPECT_TRUE(LoginCommand("a", "b").readReply);
}

// HttpGet wraps a target in a GET request with fixed headers, the given address as Host, and a
// blank line closing the header.
TEST(CommandRequest, WholeRequestAndNotificationPath) {
  // The same header block serves commands and the notification stream, so a header change must
  // update both expectations.
  EXPECT_EQ(HttpGet(Path(ResetCommand()), "127.0.0.5"),
            "GET /execute.cgi?opname=reset HTTP/1.1\r\nUser-Agent: User-Agent\r\nHost: 127.0.0.5\r\n"
            "Cache-Control: no-cache\r\nCookie: PELMORA_lang=chs\r\n\r\n");
  // kNotificationPath is the get_notifications target that the notification stream is opened with.
  EXPECT_EQ(HttpGet(kNotificationPath, "10.1.2.3"),
            "GET /execute.cgi?opname=get_notifications HTTP/1.1\r\nUser-Agent: User-Agent\r\nHost: 10.1.2.3\r\n"
            "Cache-Control: no-cache\r\nCookie: PELMORA_lang=chs\r\n\r\n");
}

TEST(CommandRequest, CredentialsCannotBreakTheRequest) {
  // '&', '=', blanks and line breaks are escaped, so no parameter or header
  // can be injected, and leading/trailing blanks of a password survive.
  std::string path = Path(LoginCommand("a b&c=d", " p\r\nX-Evil: 1\r\n\r\n"));
  // Space becomes %20, CR %0D, LF %0A, ':' %3A, '&' %26 and '=' %3D, so the password's fake header
  // stays inside one parameter value and user_name keeps its own '&' and '='.
  EXPECT_EQ(path, "/execute.cgi?opname=login&password=%20p%0D%0AX-Evil%3A%201%0D%0A%0D%0A&user_name=a%20b%26c%3Dd");
  // With no raw blank, CR or LF left, the path cannot end the request line early or start a new
  // header.
  EXPECT_EQ(path.find_first_of(" \r\n"), std::string::npos);
  // Letters, digits and - . _ ~ pass through; '%', '+', '/' and bytes above 0x7F become upper-case
  // hex escapes, so 0xE4 turns into %E4 rather than staying a raw byte.
  EXPECT_EQ(PercentEncode("Az09-._~%+/\xE4"), "Az09-._~%25%2B%2F%E4");
}

// Parameters is a sorted key/value set: keys and values are trimmed of spaces and line feeds at
// both ends, a repeated key replaces its value, and index access walks the keys in byte order.
TEST(Parameters, TrimsBlanksAndLineFeedsOnlyAndKeepsKeyOrder) {
  Parameters p;
  // Both sides are trimmed: "  zeta\n" is stored as zeta and "\n 1 \n" as 1.
  p.set("  zeta\n", "\n 1 \n");
  p.set("alpha", "x\r");
  p.set("Beta", "y");
  // Setting an existing key replaces its value in place, which is why the count below stays 3.
  p.set("alpha", "  replaced ");
  EXPECT_EQ(p.count(), 3);
  // Byte-wise comparison puts 'B' (0x42) ahead of 'a' (0x61), so the order is not case-folded.
  EXPECT_EQ(p.at(0)->first, "Beta");  // byte-wise order: upper case first
  EXPECT_EQ(p.at(1)->first, "alpha");
  EXPECT_EQ(p.at(2)->first, "zeta");
  // Indices outside 0..count-1 give null at both ends instead of reading past the set.
  EXPECT_EQ(p.at(3), nullptr);
  EXPECT_EQ(p.at(-1), nullptr);
  EXPECT_EQ(p.get("zeta"), "1");
  EXPECT_EQ(p.get("alpha"), "replaced");
  // find distinguishes a missing key with null, while get folds it into an empty string.
  EXPECT_EQ(p.find("missing"), nullptr);
  EXPECT_EQ(p.get("missing"), "");
  // The "x\r" value set earlier was replaced, so this separate key is what shows that CR is kept.
  p.set("cr", "v\r");
  EXPECT_EQ(p.get("cr"), "v\r");  // a carriage return is not trimmed
}

// A login counts as accepted when the text "role" occurs anywhere in the reply, in a header or the
// body, whatever the status line says: a 500 reply carrying role=viewer still passes.
TEST(CommandReply, LoginNeedsRoleAnywhere) {
  EXPECT_TRUE(LoginAccepted("HTTP/1.1 200 OK\r\nX-role: admin\r\n\r\n"));
  EXPECT_TRUE(LoginAccepted("HTTP/1.1 500 Error\r\n\r\nrole=viewer"));
  EXPECT_FALSE(LoginAccepted("HTTP/1.1 200 OK\r\n\r\nok"));
  EXPECT_FALSE(LoginAccepted(""));
  // These five bytes hold no contiguous "role", so a NUL inside is compared as an ordinary byte
  // and not skipped.
  EXPECT_FALSE(LoginAccepted(std::string("ro\0le", 5)));
}

// Each RTSP request builder is checked byte for byte. The default CSeq numbers run DESCRIBE 1,
// SETUP 2, PLAY 3, TEARDOWN 4, and an explicit CSeq argument replaces them.
TEST(Rtsp, RequestTextsByteExact) {
  // The URL is the host, a fixed path segment and the channel, ending in a slash so that relative
  // control names can be appended.
  std::string url = RtspUrl("127.0.0.7", 3);
  EXPECT_EQ(url, "rtsp://127.0.0.7/pelmora/3/");
  EXPECT_EQ(RtspDescribe(url),
            "DESCRIBE rtsp://127.0.0.7/pelmora/3/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  // Without the pair flag the client port is sent as an open range "40000-".
  EXPECT_EQ(RtspSetup(url, 40000),
            "SETUP rtsp://127.0.0.7/pelmora/3/ RTSP/1.0\r\nCSeq: 2\r\n"
            "Transport: RTP/AVP/UDP;unicast;client_port=40000-\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  // With the pair flag the next port is added as the RTCP half: 40000-40001.
  EXPECT_EQ(RtspSetup(url + "trackID=0", 40000, 3, true),
            "SETUP rtsp://127.0.0.7/pelmora/3/trackID=0 RTSP/1.0\r\nCSeq: 3\r\n"
            "Transport: RTP/AVP/UDP;unicast;client_port=40000-40001\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  // Only the request line and the CSeq line are compared here: 52 bytes reach exactly past "CSeq:
  // 4\r\n".
  EXPECT_EQ(RtspPlay(url, "12345678", 4).substr(0, 52), "PLAY rtsp://127.0.0.7/pelmora/3/ RTSP/1.0\r\nCSeq: 4\r\n");
  // PLAY carries the session id and a range from time zero.
  EXPECT_EQ(RtspPlay(url, "12345678"),
            "PLAY rtsp://127.0.0.7/pelmora/3/ RTSP/1.0\r\nCSeq: 3\r\nSession: 12345678\r\nRange: npt=0-\r\n"
            "User-Agent: Pelmora RTSP 1.0\r\n\r\n");
  EXPECT_EQ(RtspTeardown(url, "12345678"),
            "TEARDOWN rtsp://127.0.0.7/pelmora/3/ RTSP/1.0\r\nCSeq: 4\r\nSession: 12345678\r\n"
            "User-Agent: Pelmora RTSP 1.0\r\n\r\n");
  EXPECT_EQ(RtspTeardown(url, "12345678", 9).substr(0, 56),
            "TEARDOWN rtsp://127.0.0.7/pelmora/3/ RTSP/1.0\r\nCSeq: 9\r\n");
  // GET_PARAMETER and OPTIONS carry the session too, as later requests of a running session do.
  EXPECT_EQ(RtspGetParameter(url, "12345678", 5),
            "GET_PARAMETER rtsp://127.0.0.7/pelmora/3/ RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678\r\n"
            "User-Agent: Pelmora RTSP 1.0\r\n\r\n");
  EXPECT_EQ(RtspOptions(url, "12345678", 6),
            "OPTIONS rtsp://127.0.0.7/pelmora/3/ RTSP/1.0\r\nCSeq: 6\r\nSession: 12345678\r\n"
            "User-Agent: Pelmora RTSP 1.0\r\n\r\n");
}

// ParseDescribe fills the stream head from a DESCRIBE reply: the size from x-dimensions, the rate
// from framerate, and the decoder configuration hex-decoded into head.config.
TEST(Rtsp, DescribeFillsTheHead) {
  const std::string hex40 = "000001B0F5000001B509000001000000012000C4";
  std::string reply =
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nv=0\r\na=framerate:25\r\n"
      "a=fmtp:96 profile-level-id=245;config=" +
      hex40 + "\r\na=x-dimensions:640,480\r\n";
  // DefaultHead gives a zeroed configuration, which is what makes the zero check of the unused
  // bytes below meaningful.
  STREAM_HEAD h = DefaultHead();
  ASSERT_TRUE(ParseDescribe(reply, &h));
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 480);
  EXPECT_EQ(h.framerate, 25);
  EXPECT_EQ(h.configLength, 58);  // whatever the number of bytes decoded
  const uint8_t want[20] = {0x00, 0x00, 0x01, 0xB0, 0xF5, 0x00, 0x00, 0x01, 0xB5, 0x09,
                            0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xC4};
  EXPECT_EQ(std::memcmp(h.config, want, 20), 0);
  // Only 20 bytes were decoded from 40 hex characters; bytes 20..59 must still be zero.
  for (int i = 20; i < 60; ++i) EXPECT_EQ(h.config[i], 0) << i;

  // 200 hex characters: only 60 bytes stored; the length stays 58.
  std::string longCfg(200, 'a');
  STREAM_HEAD h2 = DefaultHead();
  // The keys are found without an "a=" prefix, so the parser searches for "config=", "framerate:"
  // and "x-dimensions:" rather than for whole SDP lines.
  ASSERT_TRUE(ParseDescribe("config=" + longCfg + "\r\nframerate:30\r\nx-dimensions:1920,1080\r\n", &h2));
  EXPECT_EQ(h2.configLength, 58);
  // Each "aa" pair decodes to 0xAA, and index 59 is the last byte stored.
  EXPECT_EQ(h2.config[59], 0xAA);
  // The configuration ends at a non-hex character such as ';'.
  ASSERT_TRUE(ParseDescribe("config=0102;x=1\r\nframerate:30\r\nx-dimensions:1,2\r\n", &h2));
  EXPECT_EQ(h2.configLength, 58);
  EXPECT_EQ(h2.config[1], 0x02);
  EXPECT_EQ(h2.config[2], 0);
}

// Decoder configurations as ffmpeg's MPEG-4 encoder writes them (sequence,
// object and layer headers), the last with an object layer identifier.
struct RealConfig {
  // Hex text of a decoder configuration and the picture size the layer-header parser should read
  // from it.
  const char* hex;
  int width, height;
};
// The size columns are the expected results; the hex strings are inputs taken as they are.
const RealConfig kRealConfigs[] = {
    {"000001b001000001b58913000001000000012000c48d8800cd0584121443", 176, 144},
    {"000001b001000001b58913000001000000012000c48d88002d0b04241443", 352, 288},
    {"000001b001000001b58913000001000000012000c48d8800f514042d1443", 640, 360},
    {"000001b001000001b58913000001000000012000c48d8801e528045a1443", 1280, 720},
    {"000001b001000001b58913000001000000012000c48d8ba9853c04871443", 1920, 1080},
    {"000001b0f1000001b5a913000001000000012008d48d0800cd0a041e14103f", 320, 240},
};

// Decodes two hex digits per byte; an odd trailing character is dropped, and a non-hex pair makes
// std::stoi throw, failing the test.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A layer header with every optional field present: an object layer
// identifier, an extended pixel aspect ratio, buffer parameters and a fixed
// rate of 30000/1001, for 720x576.
std::vector<uint8_t> FullVol(uint32_t width = 720, uint32_t height = 576, uint32_t lastMarker = 1,
                             uint32_t resolution = 30000, uint32_t increment = 1001, int incrementBits = 15) {
  // Fixed leading bytes; everything after them is written bit by bit through put.
  std::vector<uint8_t> out = {0, 0, 1, 0xB0, 0xF5, 0, 0, 1, 0x20};
  // acc collects the bits of the byte being built and bits counts them, 0..7 between calls.
  uint32_t acc = 0;
  int bits = 0;
  // Writes the n low bits of v most significant first and appends each byte once eight bits are
  // collected; put(2, 4), for example, appends the bits 0, 0, 1, 0.
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++bits == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        bits = 0;
      }
    }
  };
  put(0, 1), put(1, 8), put(1, 1), put(2, 4), put(1, 3);  // random access, type, identifier: verid, priority
  put(15, 4), put(12, 8), put(11, 8);                     // extended pixel aspect ratio
  put(1, 1), put(1, 2), put(1, 1), put(1, 1);             // control parameters: chroma, low delay, buffer
  // Each 15-bit buffer field is followed by a set marker bit, as is the 11-bit field on the next
  // line.
  put(100, 15), put(1, 1), put(200, 15), put(1, 1), put(300, 15), put(1, 1);
  put(2, 3), put(400, 11), put(1, 1), put(500, 15), put(1, 1);
  // The 16-bit time resolution sits between two set marker bits; a parser that loses its place
  // misreads everything after.
  put(0, 2), put(1, 1), put(resolution, 16), put(1, 1);  // rectangular, time resolution
  put(1, 1), put(increment, incrementBits);               // a fixed rate: as many bits as hold 0..resolution-1
  // Width and height are 13 bits each, separated by a marker; lastMarker lets a test clear the
  // marker that follows the height.
  put(1, 1), put(width, 13), put(1, 1), put(height, 13), put(lastMarker, 1);
  put(0, 1), put(1, 1);  // interlaced, obmc disable
  // Pads with zero bits up to the byte boundary; when bits is already 0 this appends a whole zero
  // byte.
  put(0, 8 - bits);
  return out;
}

// Upper-case hex, two digits per byte, used to embed FullVol output in a description's config=
// value.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    // The buffer of 3 holds the two digits and the terminating NUL.
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// ParseMpeg4Vol reads width, height and, when the header fixes one, a frame rate from a decoder
// configuration.
TEST(Rtsp, TheDecoderConfigurationTellsThePictureSizeAndAFixedRate) {
  for (const RealConfig& c : kRealConfigs) {
    const auto bytes = FromHex(c.hex);
    Mpeg4Vol vol;
    ASSERT_TRUE(ParseMpeg4Vol(bytes.data(), bytes.size(), &vol)) << c.hex;
    EXPECT_EQ(vol.width, c.width) << c.hex;
    EXPECT_EQ(vol.height, c.height) << c.hex;
    // None of the real configurations sets the fixed-rate flag, so frameRate stays 0, meaning no
    // rate.
    EXPECT_EQ(vol.frameRate, 0) << "ffmpeg fixes no rate";
  }
  const auto full = FullVol();
  Mpeg4Vol vol;
  ASSERT_TRUE(ParseMpeg4Vol(full.data(), full.size(), &vol));
  EXPECT_EQ(vol.width, 720);
  EXPECT_EQ(vol.height, 576);
  // The rate is resolution over increment rounded to nearest: 30000 / 1001 = 29.97 gives 30.
  EXPECT_EQ(vol.frameRate, 30);
  // Its last byte holds the marker after the height: cut anywhere, it is
  // not read, and nothing past the end is (the sanitizers watch).
  for (size_t n = 0; n < full.size(); ++n) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    Mpeg4Vol part;
    EXPECT_FALSE(ParseMpeg4Vol(cut.data(), cut.size(), &part)) << n;
  }
  // A fixed increment takes as many bits as hold 0 .. resolution - 1: where
  // the resolution is a power of two, no more than its exponent.
  struct Fixed {
    uint32_t resolution, increment;
    int bits, rate;
  };
  // Each row gives resolution, increment, the increment's bit count and the rounded rate. The bit
  // count is what holds 0..resolution-1: 25 needs 5 bits because 24 < 32, and 16 needs only 4.
  // Rates round: 32768 / 1311 = 24.99, 1024 / 41 = 24.98 and 65535 / 2621 = 25.004 all give 25.
  for (const Fixed& f : {Fixed{16, 1, 4, 16}, Fixed{32, 1, 5, 32}, Fixed{2, 1, 1, 2}, Fixed{32768, 1311, 15, 25},
                         Fixed{1024, 41, 10, 25}, Fixed{25, 1, 5, 25}, Fixed{65535, 2621, 16, 25}}) {
    // A different size than the default, so a parser that ignored the size fields would still fail
    // here.
    const auto bytes = FullVol(352, 288, 1, f.resolution, f.increment, f.bits);
    Mpeg4Vol fixed;
    ASSERT_TRUE(ParseMpeg4Vol(bytes.data(), bytes.size(), &fixed)) << f.resolution;
    EXPECT_EQ(fixed.width, 352) << f.resolution;
    EXPECT_EQ(fixed.height, 288) << f.resolution;
    EXPECT_EQ(fixed.frameRate, f.rate) << f.resolution;
  }
  // A marker bit that is not set: no layer header.
  const auto broken = FullVol(720, 576, 0);
  EXPECT_FALSE(ParseMpeg4Vol(broken.data(), broken.size(), &vol));
  // A null buffer of length 0 is refused rather than read.
  EXPECT_FALSE(ParseMpeg4Vol(nullptr, 0, &vol));
}

// When the description lacks a rate or size, they come from the decoder configuration; lines in
// the description still win, and values out of range fall back to the head's reset values.
TEST(Rtsp, ADescriptionWithoutRateOrSizeTakesThemFromTheConfiguration) {
  const std::string real = kRealConfigs[2].hex;  // 640x360, no fixed rate
  const std::string fixed = Hex(FullVol());      // 720x576 at 30
  struct Case {
    std::string reply;
    bool parsed;
    int width, height, rate;
    bool rateKnown;
  };
  // Columns: reply, parse result, expected width, height and rate, and whether the rate is known.
  // The first two rows have no config= and are not parsed.
  const Case cases[] = {
      {"a=framerate:25\r\na=x-dimensions:640,480\r\n", false, 3250, 2880, 250, true},
      {"", false, 3250, 2880, 250, true},
      // Nothing gives a value: the defaults.
      {"config=0102\r\n", true, 3250, 2880, 250, false},
      {"config=0102\r\na=framerate:12\r\n", true, 3250, 2880, 12, true},
      {"config=" + real + "\r\n", true, 640, 360, 250, false},
      {"a=fmtp:96 profile-level-id=1;config=" + real + "\r\na=framerate:12\r\n", true, 640, 360, 12, true},
      // The lines the camera sends come first.
      {"config=" + real + "\r\na=x-dimensions:800,600\r\n", true, 800, 600, 250, false},
      {"config=" + fixed + "\r\n", true, 720, 576, 30, true},
      {"config=" + fixed + "\r\na=framerate:25\r\n", true, 720, 576, 25, true},
      // A size no camera sends keeps the defaults.
      {"config=" + Hex(FullVol(8191, 8)) + "\r\n", true, 3250, 2880, 30, true},
  };
  // Each case starts from its own head so no value leaks from one row into the next.
  for (const Case& c : cases) {
    STREAM_HEAD h = DefaultHead();
    h.width = h.height = h.framerate = 7;  // a head described before is not kept
    // For unparsed rows the head is reset, since their expected values are the defaults and the
    // parser is not required to write anything.
    if (!c.parsed) h = DefaultHead();
    // Starts true so that a false afterwards proves the parser wrote it.
    bool rateKnown = true;
    EXPECT_EQ(ParseDescribe(c.reply, &h, &rateKnown), c.parsed) << c.reply;
    EXPECT_EQ(h.width, c.width) << c.reply;
    EXPECT_EQ(h.height, c.height) << c.reply;
    EXPECT_EQ(h.framerate, c.rate) << c.reply;
    EXPECT_EQ(h.configLength, 58) << c.reply;
    // rateKnown is checked only on success; a failed parse need not set it.
    if (c.parsed) {
      EXPECT_EQ(rateKnown, c.rateKnown) << c.reply;
    }
  }
}

// With several media in the description, the head, payload type and setup URL all come from the
// video section. Rate and size lines count from the session part or the video's own section, never
// from the audio's, and the audio's config= is ignored.
TEST(Rtsp, TheHeadIsTheVideosWhateverElseTheDescriptionLists) {
  const std::string video = kRealConfigs[1].hex;  // 352x288
  const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n";
  // As servers whose source has sound describe it: the sound first, with an
  // AAC configuration of its own.
  const std::string sound =
      "m=audio 0 RTP/AVP 96\r\nb=RR:0\r\na=rtpmap:96 mpeg4-generic/44100/2\r\n"
      "a=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=140856e500; SizeLength=13; "
      "IndexLength=3; IndexDeltaLength=3; Profile=1;\r\na=control:trackID=0\r\n";
  // The video's media line uses payload type 97, which the payload-type check below expects.
  const std::string mp4v = "m=video 0 RTP/AVP 97\r\na=rtpmap:97 MP4V-ES/90000\r\n";
  const std::string fmtp = "a=fmtp:97 profile-level-id=3; config=" + video + ";\r\na=control:trackID=1\r\n";
  struct Case {
    const char* what;
    std::string reply;
    bool parsed;
    int width, height, rate;
  };
  // The last row has a config= only in the audio section, so there is no video configuration and
  // the parse fails.
  const Case cases[] = {
      {"sound first, the video bare", head + sound + mp4v + fmtp, true, 352, 288, 250},
      {"sound first, the video's rate and size described",
       head + sound + mp4v + "a=framerate:12\r\na=x-dimensions:640,480\r\n" + fmtp, true, 640, 480, 12},
      {"the sound's section names a rate and size, the video's none",
       head + "m=audio 0 RTP/AVP 96\r\na=framerate:50\r\na=x-dimensions:16,16\r\na=fmtp:96 config=1408\r\n" + mp4v +
           fmtp,
       true, 352, 288, 250},
      {"the session's lines give the rate", head + "a=framerate:15\r\n" + sound + mp4v + fmtp, true, 352, 288, 15},
      {"the video after it", head + mp4v + "a=framerate:30\r\n" + fmtp + sound, true, 352, 288, 30},
      {"only the sound has a configuration", head + sound + mp4v + "a=control:trackID=1\r\n", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    STREAM_HEAD h = DefaultHead();
    EXPECT_EQ(ParseDescribe(c.reply, &h), c.parsed) << c.what;
    // A failed parse leaves nothing defined to compare, so the remaining checks are skipped.
    if (!c.parsed) continue;
    EXPECT_EQ(h.width, c.width) << c.what;
    EXPECT_EQ(h.height, c.height) << c.what;
    EXPECT_EQ(h.framerate, c.rate) << c.what;
    const auto config = FromHex(video);
    // Compares only the video configuration's own length; a head holding the audio's 140856e500
    // instead would differ from its first bytes.
    EXPECT_EQ(std::memcmp(h.config, config.data(), config.size()), 0) << c.what << ": not the video's configuration";
    EXPECT_EQ(ParseSdpPayloadType(c.reply), 97) << c.what;
    // The control of the video's section, trackID=1, is appended to the request URL because no
    // base header is given.
    EXPECT_EQ(RtspSetupUrl(c.reply, "rtsp://h/s/"), "rtsp://h/s/trackID=1") << c.what;
  }
}

// RtspSetupUrl picks the URL a SETUP is sent to: the video section's control, resolved against
// Content-Base, then Content-Location, then the request URL; anything it cannot use falls back to
// the request URL.
TEST(Rtsp, TheVideoIsSetUpAtItsStreamsControlUrl) {
  const std::string url = "rtsp://10.1.1.9/pelmora/1/";
  const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n";
  const std::string video = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n";
  struct Case {
    const char* what;
    std::string reply;
    std::string want;
  };
  // Rows show that header names match in any case and without the blank after the colon, that a
  // base lacking its trailing slash gets one before the control is appended, that the control is
  // trimmed of blanks, that an absolute control with an upper-case scheme is kept as it is, and
  // that "*" names the base itself.
  const Case cases[] = {
      {"relative to Content-Base", head + "Content-Base: rtsp://10.1.1.9/pelmora/1/\r\n\r\nv=0\r\na=control:*\r\n" +
                                       video + "a=control:trackID=0\r\n",
       "rtsp://10.1.1.9/pelmora/1/trackID=0"},
      {"a base without its slash", head + "content-base:rtsp://10.1.1.9:8554/live.sdp\r\n\r\n" + video +
                                       "a=control:trackID=1\r\n",
       "rtsp://10.1.1.9:8554/live.sdp/trackID=1"},
      {"relative to Content-Location", head + "Content-Location: rtsp://10.1.1.9/loc/\r\n\r\n" + video +
                                           "a=control: stream=0 \r\n",
       "rtsp://10.1.1.9/loc/stream=0"},
      {"relative to the request URL", head + "\r\n" + video + "a=control:trackID=0\r\n", url + "trackID=0"},
      {"absolute", head + "Content-Base: rtsp://x/\r\n\r\n" + video + "a=control:RTSP://10.1.1.9:554/s/track1\r\n",
       "RTSP://10.1.1.9:554/s/track1"},
      {"the aggregate", head + "Content-Base: rtsp://10.1.1.9/b/\r\n\r\n" + video + "a=control:*\r\n",
       "rtsp://10.1.1.9/b/"},
      {"the video's, after an audio stream's",
       head + "Content-Base: rtsp://10.1.1.9/b/\r\n\r\nm=audio 0 RTP/AVP 0\r\na=control:audio\r\n" + video +
           "a=control:video\r\nm=application 0 RTP/AVP 107\r\na=control:meta\r\n",
       "rtsp://10.1.1.9/b/video"},
      // Where the stream names no control: the request URL, as before.
      {"only the session's", head + "Content-Base: rtsp://x/\r\n\r\na=control:rtsp://y/\r\n" + video, url},
      {"only another stream's", head + "\r\n" + video + "m=audio 0 RTP/AVP 0\r\na=control:audio\r\n", url},
      {"a control with a blank inside", head + "\r\n" + video + "a=control:track 1\r\n", url},
      {"an empty control", head + "\r\n" + video + "a=control:\r\n", url},
      {"no body", head + "\r\n", url},
      {"no end of the header", head + video + "a=control:trackID=0\r\n", url},
  };
  // Each row is an independent reply; the request URL is the same for all.
  for (const Case& c : cases) EXPECT_EQ(RtspSetupUrl(c.reply, url), c.want) << c.what;
}

// RtpFrameRate watches 90 kHz RTP timestamps: 3600 ticks per picture is 40 ms, so 25 a second;
// 3003 gives 29.97, rounded to 30; 18000 gives 5; 90000 gives 1; and 10 ticks, 9000 a second,
// comes out as 240, the cap. A step of 7200 (a lost picture), uneven steps averaging 3600, and the
// wrap past 0xFFFFFFFF leave 25. In the restart row the 0x80000000 jump and the step of 180001
// ticks, just over two seconds, are not taken as picture spacing.
TEST(Rtsp, TheRtpTimestampsTellTheFrameRate) {
  struct Case {
    const char* what;
    std::vector<uint32_t> steps;  // repeated until the rate is known
    uint32_t first;
    int rate;
  };
  const Case cases[] = {
      {"25 a second", {3600}, 1000, 25},
      {"29.97 a second", {3003}, 7, 30},
      {"5 a second", {18000}, 0, 5},
      {"one frame in four lost", {3600, 3600, 3600, 7200}, 0, 25},
      {"uneven (a camera's clock)", {3500, 3700, 3600}, 0, 25},
      {"across the wrap of the timestamp", {3600}, 0xFFFFF000u, 25},
      {"a restart: a step back, then a step of more than two seconds",
       {3600, 3600, 3600, 0x80000000u, 3600, 180001, 3600, 3600, 3600, 3600, 3600, 3600, 3600, 3600, 3600}, 0, 25},
      {"a picture a second", {90000}, 5, 1},
      {"faster than any camera", {10}, 0, 240},
  };
  for (const Case& c : cases) {
    RtpFrameRate rate;
    // The first timestamp is pushed alone, then the steps are added in turn, cycling through the
    // list.
    uint32_t ts = c.first;
    int pushed = 0;
    bool known = rate.push(ts);
    // Stops once the rate is decided or after 100 more pushes, so a rate that never settles fails
    // the assertion instead of looping forever.
    for (size_t i = 0; !known && pushed < 100; ++i, ++pushed) {
      ts += c.steps[i % c.steps.size()];
      known = rate.push(ts);
    }
    ASSERT_TRUE(known) << c.what;
    // pushed + 1 includes the first timestamp, so this checks the total number of pictures seen.
    EXPECT_GE(pushed + 1, RtpFrameRate::kMinPictures) << c.what << ": decided on too few pictures";
    EXPECT_EQ(rate.rate(), c.rate) << c.what;
  }
}

// Timestamps of a camera at `fps` pictures a second as they come: with
// `bPictures` between reference pictures (sent after the reference picture
// that follows them), joined `joinAt` pictures into that pattern, each off
// by up to `jitterMs` either way.
std::vector<uint32_t> CameraTimestamps(double fps, int bPictures, int joinAt, int jitterMs, int count,
                                       std::mt19937& rng) {
  // m is the length of one group: the B-pictures plus the reference picture they precede in
  // display order.
  const int64_t m = bPictures + 1;
  // A random start puts the 32-bit wrap at different places in different streams.
  const uint32_t first = rng();
  // Jitter is drawn in 90 kHz ticks: 90 per millisecond.
  std::uniform_int_distribution<int> jitter(-jitterMs * 90, jitterMs * 90);
  std::vector<uint32_t> out;
  for (int64_t sent = joinAt; sent < joinAt + count; ++sent) {
    int64_t shown = 0;
    // Maps send order to display order. With k = sent - 1, a k that is a multiple of m is the next
    // reference picture, shown at (k / m + 1) * m; the others are the B-pictures before it. For
    // one B-picture (m = 2), sent 0, 1, 2, 3, 4 are shown at 0, 2, 1, 4, 3.
    if (sent > 0) shown = (sent - 1) % m == 0 ? ((sent - 1) / m + 1) * m : (sent - 1) / m * m + (sent - 1) % m;
    const double at = static_cast<double>(shown) * 90000.0 / fps;
    // Unsigned addition wraps, and a negative jitter converted to uint32_t wraps back the same
    // way, so timestamps behave like a real 32-bit clock.
    out.push_back(first + static_cast<uint32_t>(std::llround(at)) + static_cast<uint32_t>(jitter(rng)));
  }
  return out;
}

TEST(Rtsp, TheRateOfPicturesShownInAnotherOrderOrStampedWithJitter) {
  // A fixed seed gives the same streams on every run, so a failure can be reproduced.
  std::mt19937 rng(57);
  struct Case {
    const char* what;
    double fps;
    int bPictures, jitterMs, streams;
    int want;
  };
  const Case cases[] = {
      {"one B-picture", 25, 1, 0, 1, 25},
      {"two B-pictures", 25, 2, 0, 1, 25},
      {"two B-pictures at 29.97", 30000.0 / 1001, 2, 0, 1, 30},
      {"one B-picture at 10", 10, 1, 0, 1, 10},
      {"two B-pictures at 5", 5, 2, 0, 1, 5},
      {"jitter of 5 ms", 25, 0, 5, 500, 25},
      {"jitter of 10 ms", 25, 0, 10, 500, 25},
      {"jitter of 10 ms at 15", 15, 0, 10, 500, 15},
      {"jitter of 10 ms at 30", 30, 0, 10, 500, 30},
      {"one B-picture and jitter of 5 ms", 25, 1, 5, 500, 25},
  };
  for (const Case& c : cases) {
    // Every place in the pattern to join at, and many streams where the
    // jitter is drawn.
    int most = 0;
    // Joining at every position from 0 to bPictures + 1 covers every phase of the send pattern.
    for (int joinAt = 0; joinAt <= c.bPictures + 1; ++joinAt) {
      for (int stream = 0; stream < c.streams; ++stream) {
        RtpFrameRate rate;
        int pictures = 0;
        for (uint32_t ts : CameraTimestamps(c.fps, c.bPictures, joinAt, c.jitterMs, 200, rng)) {
          ++pictures;
          // Pushing stops at the first decision, so the count below is the number of pictures the
          // decision took.
          if (rate.push(ts)) break;
        }
        // After 200 pictures with no decision, rate() is still checked, so an estimator that never
        // decides fails too.
        ASSERT_EQ(rate.rate(), c.want) << c.what << ", joined at " << joinAt << ", stream " << stream;
        most = std::max(most, pictures);
      }
    }
    // Enough to outweigh the jitter, and no more than the open waits for (2 s).
    EXPECT_LE(most, c.jitterMs == 0 ? RtpFrameRate::kMinPictures
                                    : std::max(RtpFrameRate::kJitterPictures, static_cast<int>(c.fps * 2)))
        << c.what;
  }

  // A camera too slow to settle it in the open's wait: what came tells it.
  for (double fps : {1.0, 2.0}) {
    RtpFrameRate rate;
    for (uint32_t ts : CameraTimestamps(fps, 0, 0, 0, 3, rng)) EXPECT_FALSE(rate.push(ts));
    EXPECT_EQ(rate.estimate(), static_cast<int>(fps));
  }
  // A single timestamp has no spacing, so the estimate is 0.
  RtpFrameRate one;
  one.push(1234);
  EXPECT_EQ(one.estimate(), 0) << "one timestamp tells nothing";
}

// RtspReplyMatch decides whether a reply read belongs to an abandoned request. Only CSeq values
// passed to giveUp are skipped, each once; a reply with any other CSeq, or none, is taken as the
// answer.
TEST(Rtsp, TheNextReplyAnswersWhateverItsCSeqButALateOneIsSkipped) {
  RtspReplyMatch match;
  const auto reply = [](const char* cseqLine) { return "RTSP/1.0 200 OK\r\n"s + cseqLine + "\r\n"; };
  // Nothing given up: every reply answers, whatever it carries.
  for (const char* line : {"CSeq: 1", "CSeq: 0", "CSeq: 9", "X: 1", "cseq:5"}) EXPECT_FALSE(match.skip(reply(line)));
  match.giveUp(5);
  match.giveUp(7);
  EXPECT_FALSE(match.skip(reply("CSeq: 1")));  // a camera that always says 1
  EXPECT_FALSE(match.skip(reply("X: 1")));     // or nothing
  // The CSeq header name is matched in any case, "cseq: 7" included.
  EXPECT_TRUE(match.skip(reply("cseq: 7")));
  // A given-up number is forgotten once its reply has been skipped, so a second reply with 7
  // counts as an answer.
  EXPECT_FALSE(match.skip(reply("CSeq: 7")));  // skipped once only
  EXPECT_TRUE(match.skip(reply("CSeq: 5")));
  EXPECT_FALSE(match.skip(reply("CSeq: 5")));
  // Only the latest few given up are kept.
  for (int i = 0; i <= static_cast<int>(RtspReplyMatch::kGivenUpKept); ++i) match.giveUp(100 + i);
  EXPECT_FALSE(match.skip(reply("CSeq: 100")));
  EXPECT_TRUE(match.skip(reply("CSeq: 101")));
  // clear forgets every number still given up, 102 included.
  match.clear();
  EXPECT_FALSE(match.skip(reply("CSeq: 102")));
}

// Range checks on described values: width and height are taken as a pair only when both lie within
// 16..8192, and the rate only within 1..240; otherwise the head keeps its reset values.
TEST(Rtsp, DescribedValuesNoCameraSendsKeepTheDefaults) {
  struct Case {
    const char* dims;
    const char* rate;
    int width, height, fps;
  };
  // The row "15,288" shows the pair is dropped together: the valid height 288 is not taken alone.
  // The huge rate exceeds int and counts as invalid rather than wrapping.
  const Case cases[] = {
      {"100000,-7", "-2147483648", 3250, 2880, 250},
      {"16,8192", "1", 16, 8192, 1},
      {"8192,16", "240", 8192, 16, 240},
      {"15,288", "241", 3250, 2880, 250},
      {"352,8193", "0", 3250, 2880, 250},
      {"352", "99999999999999999999", 3250, 2880, 250},  // no height
      {"352,288", "25", 352, 288, 25},
  };
  for (const Case& c : cases) {
    STREAM_HEAD h = DefaultHead();
    h.width = h.height = h.framerate = 7;  // a head described before is not kept either
    // The short config= makes the parse succeed, so only the rate and size lines are under test.
    const std::string reply = "config=000001B0\r\nframerate:"s + c.rate + "\r\nx-dimensions:" + c.dims + "\r\n";
    ASSERT_TRUE(ParseDescribe(reply, &h)) << reply;
    EXPECT_EQ(h.width, c.width) << reply;
    EXPECT_EQ(h.height, c.height) << reply;
    EXPECT_EQ(h.framerate, c.fps) << reply;
  }
}

// ParseSdpPayloadType returns the first format number of a video media line found at the start of
// a line (LF or CRLF endings), or -1. The number must be 0..127: 128, a non-number, no number or a
// media line in mid-line all give -1.
TEST(Rtsp, WhatTheCameraAnnouncesOfItsVideo) {
  struct SdpCase {
    const char* sdp;
    int pt;
  };
  const SdpCase sdps[] = {
      {"v=0\r\nm=audio 0 RTP/AVP 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n", 96},
      {"v=0\nm=video 5000 RTP/AVP 34 96\n", 34},
      {"m=video 0 RTP/AVP 128\r\n", -1},
      {"m=video 0 RTP/AVP x96\r\n", -1},
      {"m=video 0 RTP/AVP\r\n", -1},
      {"a=x m=video 0 RTP/AVP 96\r\n", -1},  // not at a line's start
      {"", -1},
  };
  for (const SdpCase& c : sdps) EXPECT_EQ(ParseSdpPayloadType(c.sdp), c.pt) << c.sdp;

  // Columns: reply, server port, announced source address, whether an SSRC was given and its
  // value, and whether the transport is one this client cannot receive as unicast UDP datagrams.
  struct TransportCase {
    const char* reply;
    int port;
    const char* source;  // "" when not announced
    bool haveSsrc;
    uint32_t ssrc;
    bool otherTransport = false;
  };
  // Rows show that the server port is the first number of its range and 0 when 0 or above 65535,
  // and that an invalid source address gives none. An SSRC of up to eight hex digits is read as
  // hex; the longer all-digit values 123456789 and 3735928559 come out as their decimal values,
  // and 4294967296, which exceeds 32 bits, gives none. Of several comma-separated transports only
  // the first is read, and a Transport line in the body is ignored.
  const TransportCase transports[] = {
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;unicast;client_port=5000;server_port=41768-41769;ssrc=A8A82D20;"
       "mode=\"PLAY\"\r\nSession: 1\r\n\r\n",
       41768, "", true, 0xA8A82D20},
      {"RTSP/1.0 200 OK\r\ntransport: RTP/AVP/UDP;unicast;source=192.168.1.9;server_port=6970\r\n\r\n", 6970,
       "192.168.1.9", false, 0},
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;unicast;server_port=0-1;ssrc=XYZ;source=999.1.1.1\r\n\r\n", 0, "", false,
       0},
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;server_port=70000;ssrc=123456789\r\n\r\n", 0, "", true, 123456789},
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;ssrc=0xDEADBEEF\r\n\r\n", 0, "", true, 0xDEADBEEF},
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;ssrc=3735928559\r\n\r\n", 0, "", true, 0xDEADBEEF},
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;ssrc=4294967296\r\n\r\n", 0, "", false, 0},
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;server_port=7000;ssrc=1F,RTP/AVP;server_port=8000;ssrc=2F\r\n\r\n", 7000,
       "", true, 0x1F},
      {"RTSP/1.0 200 OK\r\nSession: 1\r\n\r\nTransport: RTP/AVP;server_port=7000\r\n", 0, "", false, 0},  // a body
      // Transports without datagrams for this client.
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n", 0, "", false, 0, true},
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;unicast;interleaved=0-1\r\n\r\n", 0, "", false, 0, true},
      {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP;multicast;server_port=7000\r\n\r\n", 7000, "", false, 0, true},
      {"RTSP/1.0 200 OK\r\nTransport: RTP/SAVP;unicast\r\n\r\n", 0, "", false, 0, true},
  };
  for (const TransportCase& c : transports) {
    RtpAnnouncement a;
    ParseTransport(c.reply, &a);
    EXPECT_EQ(a.serverPort, c.port) << c.reply;
    // want stays zero when no source is announced, so a source of 0 means none.
    in_addr want{};
    if (*c.source) inet_pton(AF_INET, c.source, &want);
    EXPECT_EQ(a.source, want.s_addr) << c.reply;
    EXPECT_EQ(a.haveSsrc, c.haveSsrc) << c.reply;
    EXPECT_EQ(a.ssrc, c.ssrc) << c.reply;
    EXPECT_EQ(a.otherTransport, c.otherTransport) << c.reply;
  }
}

// ParseSession reads the session id up to ';' and a timeout parameter; a missing, zero or
// non-numeric timeout gives 60. RtspStatus returns the three-digit code of an RTSP status line,
// and 0 for HTTP or a malformed code.
TEST(Rtsp, SessionAndReplyLength) {
  std::string s;
  // Later requests send the id alone; the time-out paces the keep-alives.
  struct SessionCase {
    const char* header;
    const char* id;
    int timeout;
  };
  const SessionCase sessions[] = {
      {"Session: 7A3F;timeout=5", "7A3F", 5},  {"Session: 7A3F; timeout=30", "7A3F", 30}, {"Session: 7A3F", "7A3F", 60},
      {"Session: 7A3F;timeout=0", "7A3F", 60}, {"Session: 7A3F;timeout=x", "7A3F", 60},
  };
  for (const SessionCase& c : sessions) {
    int timeout = 0;
    EXPECT_TRUE(ParseSession("RTSP/1.0 200 OK\r\nCSeq: 2\r\n"s + c.header + "\r\n\r\n", &s, &timeout));
    EXPECT_EQ(s, c.id) << c.header;
    EXPECT_EQ(timeout, c.timeout) << c.header;
  }
  // A Session line after the blank line belongs to the body and is not read.
  EXPECT_FALSE(ParseSession("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\nSession: 7A3F\r\n", &s)) << "in the body";
  EXPECT_EQ(RtspStatus("RTSP/1.0 405 Method Not Allowed\r\n\r\n"), 405);
  EXPECT_EQ(RtspStatus("HTTP/1.1 200 OK\r\n\r\n"), 0);
  EXPECT_EQ(RtspStatus("RTSP/1.0 2x0 OK\r\n\r\n"), 0);

  // RtspReplyLength is 0 until the whole reply has arrived; then it is the header length plus
  // Content-Length. The minimal reply is 17 bytes of status line plus the 2-byte blank line, 19.
  EXPECT_EQ(RtspReplyLength("RTSP/1.0 200 OK\r\nCSeq: 1\r\n"), 0u);
  EXPECT_EQ(RtspReplyLength("RTSP/1.0 200 OK\r\n\r\n"), 19u);
  std::string withBody = "RTSP/1.0 200 OK\r\ncontent-length: 5\r\n\r\nabc";
  // Three of the five body bytes are there, so the reply is not complete yet.
  EXPECT_EQ(RtspReplyLength(withBody), 0u);
  withBody += "de";
  EXPECT_EQ(RtspReplyLength(withBody), withBody.size());

  // A body that can never fit the reply limit: known as soon as the header is.
  struct Case {
    const char* reply;
    bool tooLong;
  };
  // With a limit of 60000, "Content-Length: 59990" is too long because its 42-byte header plus
  // 59990 = 60032. Lengths beyond 32 bits or beyond any integer count as too long; a negative
  // length or a header not yet closed does not.
  const Case cases[] = {
      {"RTSP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\nv=0\r\n", true},
      {"RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", true},
      {"RTSP/1.0 200 OK\r\nContent-Length: 59990\r\n\r\n", true},
      {"RTSP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", false},
      {"RTSP/1.0 200 OK\r\nContent-Length: 4294967296\r\n", false},  // header not yet complete
      {"RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RtspReplyTooLong(c.reply, 60000), c.tooLong) << c.reply;
  // An impossible length never completes, so the length stays 0 rather than wrapping to a small
  // value.
  EXPECT_EQ(RtspReplyLength("RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"), 0u);
}

// Header lookups ignore case and take blanks or tabs before the colon and none after; Transport
// and Session parameters likewise ignore case and take blanks around '='.
TEST(Rtsp, HeadersAreReadWhateverTheirSpelling) {
  // Cameras write header names in any case and leave out the blank after
  // the colon (or add blanks before it); Transport and Session parameters
  // the same around their '='.
  struct Spelling {
    const char* what;
    const char* session;
    const char* cseq;
    const char* transport;
    const char* length;
    const char* publicList;
  };
  const Spelling spellings[] = {
      {"as usual", "Session: ", "CSeq: ", "Transport: ", "Content-Length: ", "Public: "},
      {"no blank after the colon", "Session:", "CSeq:", "Transport:", "Content-Length:", "Public:"},
      {"lower case", "session: ", "cseq: ", "transport: ", "content-length: ", "public: "},
      {"upper case, blanks around the colon",
       "SESSION :  ", "CSEQ\t: ", "TRANSPORT : ", "CONTENT-LENGTH :", "PUBLIC :"},
  };
  for (const Spelling& sp : spellings) {
    const std::string reply = "RTSP/1.0 200 OK\r\n"s + sp.cseq + "7\r\n" + sp.session + "12345678;timeout=8\r\n" +
                              sp.transport + "RTP/AVP;unicast;server_port=6970-6971;ssrc=0000BEEF\r\n" + sp.publicList +
                              "OPTIONS, DESCRIBE, GET_PARAMETER\r\n" + sp.length + "4\r\n\r\nbody";
    std::string session;
    int timeout = 0;
    EXPECT_TRUE(ParseSession(reply, &session, &timeout)) << sp.what;
    EXPECT_EQ(session, "12345678") << sp.what;
    EXPECT_EQ(timeout, 8) << sp.what;
    EXPECT_EQ(RtspCSeq(reply), 7) << sp.what;
    RtpAnnouncement a;
    ParseTransport(reply, &a);
    EXPECT_EQ(a.serverPort, 6970) << sp.what;
    EXPECT_EQ(a.ssrc, 0xBEEFu) << sp.what;
    // Bytes past the declared body belong to the next message and are not counted.
    EXPECT_EQ(RtspReplyLength(reply + "more"), reply.size()) << sp.what;
    bool lists = false;
    // RtspPublicLists returns whether a Public header exists and sets *lists when the method
    // appears in it.
    EXPECT_TRUE(RtspPublicLists(reply, "GET_PARAMETER", &lists)) << sp.what;
    EXPECT_TRUE(lists) << sp.what;
  }
  // Parameters: upper-case names, blanks around '='.
  struct Case {
    const char* header;
    int port;
    uint32_t ssrc;
    int timeout;
  };
  const Case cases[] = {
      {"Transport: RTP/AVP;UNICAST;SERVER_PORT=6970-6971;SSRC=0000BEEF\r\nSession: 1;TIMEOUT=9", 6970, 0xBEEF, 9},
      {"Transport: RTP/AVP; unicast; server_port = 6970-6971 ; ssrc = 0000BEEF\r\nSession: 1 ; timeout = 9", 6970,
       0xBEEF, 9},
      {"Transport: RTP/AVP;Server_Port= 6970;Ssrc =0000BEEF\r\nSession: 1;Timeout=9", 6970, 0xBEEF, 9},
  };
  for (const Case& c : cases) {
    const std::string reply = "RTSP/1.0 200 OK\r\n"s + c.header + "\r\n\r\n";
    RtpAnnouncement a;
    ParseTransport(reply, &a);
    EXPECT_EQ(a.serverPort, c.port) << c.header;
    EXPECT_EQ(a.ssrc, c.ssrc) << c.header;
    std::string session;
    int timeout = 0;
    ASSERT_TRUE(ParseSession(reply, &session, &timeout)) << c.header;
    EXPECT_EQ(session, "1") << c.header;
    EXPECT_EQ(timeout, c.timeout) << c.header;
  }
  // What is not there.
  bool lists = true;
  EXPECT_EQ(RtspCSeq("RTSP/1.0 200 OK\r\n\r\n"), -1);
  EXPECT_EQ(RtspCSeq("RTSP/1.0 200 OK\r\nCSeq: x\r\n\r\n"), -1);
  EXPECT_FALSE(RtspPublicLists("RTSP/1.0 200 OK\r\n\r\n", "GET_PARAMETER", &lists));
  // Methods are matched as whole tokens: GET_PARAMETERS does not count as GET_PARAMETER.
  EXPECT_TRUE(RtspPublicLists("RTSP/1.0 200 OK\r\nPublic: OPTIONS, SET_PARAMETER, GET_PARAMETERS\r\n\r\n",
                              "GET_PARAMETER", &lists));
  EXPECT_FALSE(lists);
}

// ---- notifications ----

namespace {

// Maps every notification name to its index in NotificationNames, so an event code is that index;
// the codes 0, 8 and 22 below are the positions of keepalive, arm and tripwire_detection.
NameTable AllNames() {
  NameTable t;
  const auto& n = NotificationNames();
  for (size_t i = 0; i < n.size(); ++i) t.emplace(std::string(n[i]), static_cast<int>(i));
  return t;
}

// A block is a start line, the name line, any key lines the caller gives (each ending in a
// newline) and the end line.
std::string Block(const std::string& name, const std::string& keys = "") {
  return "notification start:\nnotification: " + name + "\n" + keys + "notification end:\n";
}

// Code and channel of one parsed block; the defaulted == lets whole event lists be compared.
struct Event {
  int code, ch;
  bool operator==(const Event&) const = default;
};

// Feeds reads like the notification thread does and collects the events.
std::vector<Event> FeedReads(const std::vector<std::string>& reads, bool* garbage = nullptr) {
  // Feeds each read, stops at the first kGarbage, and after each read drains every complete block
  // before the next read, as the notification thread does.
  NotificationStream s;
  NameTable names = AllNames();
  std::vector<Event> out;
  if (garbage) *garbage = false;
  for (const std::string& r : reads) {
    if (s.feed(r) == NotificationStream::kGarbage) {
      if (garbage) *garbage = true;
      break;
    }
    std::string_view b;
    while (s.nextBlock(&b)) {
      ALARM_INFO info;
      // Starts at -9 so an expected -1 proves the parser writes the channel even when the block
      // names none.
      int ch = -9;
      int code = ParseNotificationBlock(b, names, "127.0.0.1", &info, &ch);
      // Negative codes, such as an unknown name, are dropped, so such a block yields no event.
      if (code >= 0) out.push_back({code, ch});
    }
  }
  return out;
}

}  // namespace

TEST(Notifications, ReadScriptsGiveTheirEvents) {
  const std::string hdr = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  const std::string ka = Block("keepalive");
  const std::string trip = Block("tripwire_detection", "channel: 2\nrule_name: 3rd fence\n");
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<Event> events;
    bool garbage;
  };
  // A leading HTTP header is skipped when present and may be split over reads. Blocks may be split
  // anywhere, an unknown or missing name costs only its own block, "notification:" without a blank
  // is not a name, NUL bytes are kept as data and CRLF lines work. From the fifth read on, a read
  // that starts at a block boundary must begin with the start phrase or a prefix of it, or the
  // stream is garbage; before that, noise is tolerated.
  const std::vector<Case> cases = {
      {"header alone gives nothing", {hdr}, {}, false},
      {"block behind the header is kept", {hdr + trip}, {{22, 2}}, false},
      {"header split over reads", {"HTTP/1.1 200", " OK\r\n\r", "\n" + ka}, {{0, -1}}, false},
      {"stream without header", {ka}, {{0, -1}}, false},
      {"block split across reads", {hdr, trip.substr(0, 30), trip.substr(30)}, {{22, 2}}, false},
      {"split in every byte",
       [&] {
         std::vector<std::string> r{hdr};
         for (char c : trip) r.push_back(std::string(1, c));
         return r;
       }(),
       {{22, 2}},
       false},
      {"two blocks in one read", {hdr, ka + trip}, {{0, -1}, {22, 2}}, false},
      {"unknown name skips only its block", {hdr, ka + Block("no_such_event") + trip}, {{0, -1}, {22, 2}}, false},
      {"name without separator is unknown",
       {hdr, "notification start:\nnotification:keepalive\nnotification end:\n" + ka},
       {{0, -1}},
       false},
      {"block without a name gives nothing", {hdr, "notification start:\nchannel: 1\nnotification end:\n"}, {}, false},
      {"two-line piece is skipped", {hdr, "notification start:\nnotification end:\n" + ka}, {{0, -1}}, false},
      {"NUL bytes neither end a read nor a value",
       {hdr, "\0\0notification start:\nnotification: arm\nchannel: 6\nnote: a\0b\nnotification end:\n"s},
       {{8, 6}},
       false},
      {"crlf lines",
       {hdr, "notification start:\r\nnotification: arm\r\nchannel: 5\r\nnotification end:\r\n"},
       {{8, 5}},
       false},
      {"lines of noise from the fifth read on", {hdr, "noise\n", "noise\n", "noise\n", "noise\n"}, {}, true},
      {"fifth read at a boundary must begin a block",
       {hdr, ka, ka, ka, "garbage\n" + ka},
       {{0, -1}, {0, -1}, {0, -1}},
       true},
      {"fifth read continuing a split block is fine",
       {hdr, ka, ka, trip.substr(0, 10), trip.substr(10)},
       {{0, -1}, {0, -1}, {22, 2}},
       false},
      {"fifth read may begin with part of the phrase",
       {hdr, ka, ka, ka, "notif", "ication start:\nnotification: arm\nnotification end:\n"},
       {{0, -1}, {0, -1}, {0, -1}, {8, -1}},
       false},
  };
  // Each case uses a fresh stream, so garbage in one does not carry into the next.
  for (const Case& c : cases) {
    bool garbage = false;
    EXPECT_EQ(FeedReads(c.reads, &garbage), c.events) << c.what;
    EXPECT_EQ(garbage, c.garbage) << c.what;
  }
}

// examined() counts the bytes the stream searches. Bounding its growth per read by three times the
// read plus 64 keeps the work linear: pending text is not searched again from its start on every
// read.
TEST(Notifications, AReadCostsInProportionToItsBytes) {
  // However the camera spreads its text over reads, the searches of one read
  // look at no more than a few times its own bytes.
  const std::string hdr = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  // About 100000 bytes of start and key lines with no end line, a pattern that would make naive
  // rescanning quadratic.
  std::string startsOnly;  // block starts without end lines, back to back
  while (startsOnly.size() < 100000) startsOnly += "notification start:\nnotification: keepalive\nkey: v\n";
  std::vector<std::string> growing = {hdr, "notification start:\nnotification: keepalive\n"};
  // 150 reads of 1000 bytes into one open block; each read must cost about its own size, not the
  // whole block so far.
  for (int i = 0; i < 150; ++i) growing.push_back(std::string(999, 'v') + "\n");  // a block that never ends
  std::vector<std::string> slowHeader;
  // Each read is a status line and a long header line, and no blank line ever closes the header.
  for (int i = 0; i < 150; ++i) slowHeader.push_back("HTTP/1.1 200 OK\r\n" + std::string(983, 'h') + "\r\n");
  std::vector<std::string> endLineInPieces = {hdr, "notification start:\nnotification: arm\nnotification end:"};
  // The end phrase arrives without its line feed, then only blanks follow, so the end line never
  // completes.
  for (int i = 0; i < 150; ++i) endLineInPieces.push_back(std::string(1000, ' '));  // the end line's own line goes on
  struct Case {
    const char* what;
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {"block starts without end lines", {hdr, startsOnly, startsOnly}},
      {"one block growing over many reads", growing},
      {"a header that does not end", slowHeader},
      {"an end line whose line does not end", endLineInPieces},
  };
  for (const Case& c : cases) {
    NotificationStream s;
    std::string_view b;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      const uint64_t before = s.examined();
      if (s.feed(c.reads[i]) == NotificationStream::kGarbage) break;
      while (s.nextBlock(&b)) {
      }
      EXPECT_LE(s.examined() - before, 3 * c.reads[i].size() + 64) << c.what << ", read " << i;
    }
  }
}

// The bytes held between reads stay bounded: an open block that keeps growing is abandoned as
// garbage, and noise between blocks is discarded rather than kept.
TEST(Notifications, PendingDataStaysBounded) {
  NotificationStream s;
  std::string junk(50000, 'x');
  for (int i = 0; i < 20; ++i) {
    // Twenty short reads of one open block stay below the limit and are accepted.
    ASSERT_EQ(s.feed(i == 0 ? "notification start:\n" : "key: v\n"), NotificationStream::kOk);
  }
  // A block that never ends is given up once it outgrows the limit.
  NotificationStream::FeedResult r = NotificationStream::kOk;
  // At most ten reads of 50000 bytes, 500000 in all, must be enough to reach the limit and return
  // kGarbage.
  for (int i = 0; i < 10 && r == NotificationStream::kOk; ++i) r = s.feed(junk);
  EXPECT_EQ(r, NotificationStream::kGarbage);
  // Noise between blocks is not kept.
  NotificationStream t;
  t.feed("HTTP/1.1 200 OK\r\n\r\n");
  std::string_view b;
  for (int i = 0; i < 10; ++i) {
    // The results of these noise feeds are not checked; only the bytes kept and the absence of
    // blocks are.
    t.feed(std::string(1000, ' '));
    EXPECT_FALSE(t.nextBlock(&b));
  }
  // After 10000 blanks, fewer than 32 bytes remain pending: enough for a start phrase split across
  // reads, but not the noise itself.
  EXPECT_LT(t.pending(), 32u);
}

// ParseNotificationBlock returns the event code, sets the channel and fills the alarm record:
// numeric fields the block lacks read -1, a present field without a number reads 0, and a key the
// parser does not know, such as extra, does no harm.
TEST(Notifications, BlockFillsAlarmInfo) {
  NameTable names = AllNames();
  ALARM_INFO info;
  int ch = 0;
  std::string block = Block("tripwire_detection",
                            "channel: 2\nrule_name: 3 east\nobject_id: 41\nrel_center_x: 0.25\n"
                            "direction: -90.5\nrange:abc\nextra: kept\n");
  // The host text is 21 characters; only 15 fit the record's host field, so the rest is cut and
  // the field stays NUL-terminated.
  ASSERT_EQ(ParseNotificationBlock(block, names, "192.168.100.200.extra", &info, &ch), 22);
  EXPECT_EQ(ch, 2);
  EXPECT_STREQ(info.host, "192.168.100.200");  // 15 characters, terminated
  // The rule number is the leading number of rule_name: "3 east" gives 3.
  EXPECT_EQ(info.rule, 3);
  EXPECT_EQ(info.object_id, 41);
  EXPECT_EQ(info.rule_id, -1);
  EXPECT_EQ(info.preset_id, -1);
  EXPECT_DOUBLE_EQ(info.rel_center_x, 0.25);
  EXPECT_DOUBLE_EQ(info.rel_center_y, -1.0);
  EXPECT_DOUBLE_EQ(info.rel_dimension_x, -1.0);
  EXPECT_DOUBLE_EQ(info.rel_velocity_y, -1.0);
  EXPECT_DOUBLE_EQ(info.direction, -90.5);
  EXPECT_DOUBLE_EQ(info.time_in_rule, -1.0);
  EXPECT_DOUBLE_EQ(info.range, 0.0);  // present but no number

  // info is reused from the call above; the keepalive sets the channel to -1 and the rule back to
  // 0, so fields left from an earlier block are overwritten.
  ASSERT_EQ(ParseNotificationBlock(Block("keepalive"), names, "h", &info, &ch), 0);
  EXPECT_EQ(ch, -1);
  EXPECT_EQ(info.rule, 0);  // no rule name
  // With an empty name table every name is unknown, and the parser returns kBlockUnknownName
  // instead of a code.
  EXPECT_EQ(ParseNotificationBlock(Block("keepalive"), NameTable{}, "h", &info, &ch), kBlockUnknownName);
}

// ---- RTP ----

namespace {

// Builds an RTP datagram: byte 0 is version 2 with no padding, extension or sources; byte 1 is the
// marker bit plus payload type 96 (0x60); the sequence number is big-endian in bytes 2-3, the
// timestamp in bytes 4-7 stays zero, and the SSRC is big-endian in bytes 8-11.
std::vector<uint8_t> Rtp(uint16_t seq, bool marker, const std::string& payload, uint32_t ssrc = 0x11223344) {
  std::vector<uint8_t> d(12 + payload.size(), 0);
  d[0] = 0x80;
  d[1] = marker ? 0xE0 : 0x60;
  d[2] = static_cast<uint8_t>(seq >> 8);
  d[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) d[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  for (size_t i = 0; i < payload.size(); ++i) d[12 + i] = static_cast<uint8_t>(payload[i]);
  return d;
}

// Copies each completed frame immediately, before the next push, and returns the frames in order.
std::vector<std::string> Assemble(const std::vector<std::vector<uint8_t>>& dgrams, RtpAssembler& a) {
  std::vector<std::string> frames;
  for (const auto& d : dgrams) {
    if (a.push(d.data(), d.size()) == RtpAssembler::kFrame) {
      frames.emplace_back(reinterpret_cast<const char*>(a.frame()), a.frameSize());
    }
  }
  return frames;
}

// A fresh assembler per call, with the 600000-byte limit unless given.
std::vector<std::string> Assemble(const std::vector<std::vector<uint8_t>>& dgrams, size_t max = 600000) {
  RtpAssembler a(max);
  return Assemble(dgrams, a);
}

}  // namespace

// RtpAssembler joins payloads up to a marker datagram into frames. It emits a frame only when it
// saw the frame begin and no sequence number is missing within it.
TEST(RtpAssembly, DatagramTablesGiveWholeFrames) {
  const std::string f1 = std::string("\0\0\1\xB6", 4) + "one";
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> dgrams;
    std::vector<std::string> frames;
  };
  // Sequence 99 ends a frame, so 100..149 form a frame known to start at its first datagram; 50
  // parts of 1400 bytes make a 70000-byte frame.
  std::vector<std::vector<uint8_t>> many = {Rtp(99, true, "first")};
  std::string big;
  for (int i = 0; i < 50; ++i) {
    std::string part(1400, static_cast<char>('a' + i % 26));
    big += part;
    many.push_back(Rtp(static_cast<uint16_t>(100 + i), i == 49, part));
  }
  // Rows show that the first datagram only fixes the source and that its frame is not emitted,
  // since its start is unknown. A gap drops the frame in progress and, when the lost datagram held
  // a marker, the next frame too. A duplicate is ignored, a late datagram after a gap is ignored,
  // the sequence wraps from 65535 to 0, a foreign SSRC is ignored, and a marker with no payload
  // bytes yields no frame.
  const std::vector<Case> cases = {
      {"one packet per frame", {Rtp(1, true, "x"), Rtp(2, true, f1), Rtp(3, true, "B")}, {f1, "B"}},
      {"three packets", {Rtp(1, true, "x"), Rtp(2, false, "ab"), Rtp(3, false, "cd"), Rtp(4, true, "ef")}, {"abcdef"}},
      {"fifty packets", many, {big}},
      {"first datagram only fixes the source", {Rtp(1, true, "lost")}, {}},
      {"frame the first datagram belonged to is incomplete",
       {Rtp(1, false, "mid"), Rtp(2, true, "end"), Rtp(3, true, "next")},
       {"next"}},
      {"foreign source ignored",
       {Rtp(1, true, "x"), Rtp(2, false, "ab"), Rtp(77, true, "ZZ", 0xDEAD), Rtp(3, true, "cd")},
       {"abcd"}},
      {"short datagrams ignored",
       {std::vector<uint8_t>(), std::vector<uint8_t>(12, 0x80), Rtp(1, true, "x"), std::vector<uint8_t>(5),
        Rtp(2, true, "ok")},
       {"ok"}},
      {"lost packet drops its frame only",
       {Rtp(1, true, "x"), Rtp(2, false, "a"), Rtp(4, true, "c"), Rtp(5, true, "d")},
       {"d"}},
      {"lost marker drops both frames it joins",
       {Rtp(1, true, "x"), Rtp(2, true, "a"), Rtp(3, false, "b"), Rtp(5, false, "c"), Rtp(6, true, "d"),
        Rtp(7, true, "e")},
       {"a", "e"}},
      {"duplicate ignored", {Rtp(1, true, "x"), Rtp(2, false, "a"), Rtp(2, false, "a"), Rtp(3, true, "b")}, {"ab"}},
      {"reordered frame dropped, late packet ignored",
       {Rtp(1, true, "x"), Rtp(3, true, "b"), Rtp(2, false, "a"), Rtp(4, true, "c")},
       {"c"}},
      {"sequence wraps", {Rtp(65534, true, "x"), Rtp(65535, false, "a"), Rtp(0, true, "b")}, {"ab"}},
      {"marker on empty payload is no frame", {Rtp(1, true, "x"), Rtp(2, true, "")}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Assemble(c.dgrams), c.frames) << c.what;
}

TEST(RtpAssembly, OversizeFrameIsDroppedAndTheNextOneComesWhole) {
  RtpAssembler a(10);
  // With a limit of 10, "123456" + "78901" is 11 bytes and dropped; the next frame of exactly 10
  // bytes passes, so the limit is inclusive.
  auto frames = Assemble({Rtp(1, true, "x"), Rtp(2, false, "123456"), Rtp(3, true, "78901"), Rtp(4, false, "12345"),
                          Rtp(5, true, "67890")},
                         a);
  EXPECT_EQ(frames, std::vector<std::string>{"1234567890"});
  EXPECT_EQ(a.droppedFrames(), 1u);
  // With the real limit: 600000 bytes pass, one more does not.
  RtpAssembler b;
  std::vector<std::vector<uint8_t>> d = {Rtp(0, true, "x")};
  // Ten 60000-byte payloads make exactly 600000 bytes, which the default limit still takes.
  for (int i = 0; i < 10; ++i) d.push_back(Rtp(static_cast<uint16_t>(1 + i), i == 9, std::string(60000, 'q')));
  EXPECT_EQ(Assemble(d, b).size(), 1u);
  d.clear();
  for (int i = 0; i < 10; ++i) d.push_back(Rtp(static_cast<uint16_t>(11 + i), false, std::string(60000, 'q')));
  // The marker adds one byte to 600000, so this frame is dropped and the next one comes whole.
  d.push_back(Rtp(21, true, "!"));
  d.push_back(Rtp(22, true, "after"));
  EXPECT_EQ(Assemble(d, b), std::vector<std::string>{"after"});
  // A datagram cut by the receive buffer leaves its frame incomplete.
  auto cut = Rtp(23, false, "part");
  auto end = Rtp(24, true, "end");
  auto next = Rtp(25, true, "next");
  // The third argument marks a datagram cut by the receive buffer; its frame cannot complete, so
  // "end" gives nothing and "next", which begins after a marker, gives a frame.
  EXPECT_EQ(b.push(cut.data(), cut.size(), true), RtpAssembler::kNone);
  EXPECT_EQ(b.push(end.data(), end.size()), RtpAssembler::kNone);
  EXPECT_EQ(b.push(next.data(), next.size()), RtpAssembler::kFrame);
}

TEST(RtpAssembly, HeadroomHoldsTheRecordHead) {
  // The second argument reserves 12 bytes in front of every frame.
  RtpAssembler a(100, 12);
  auto d0 = Rtp(1, true, "x");
  auto d1 = Rtp(2, true, "frame");
  a.push(d0.data(), d0.size());
  ASSERT_EQ(a.push(d1.data(), d1.size()), RtpAssembler::kFrame);
  // record() points at the reserved bytes right before the frame, so a record head can be written
  // in place without copying the frame.
  EXPECT_EQ(a.record() + 12, a.frame());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.frame()), a.frameSize()), "frame");
}

TEST(RtpAssembly, PayloadLiesBetweenTheHeadersAndThePadding) {
  // Contributing sources, a header extension and padding around each
  // payload: the frame holds the payloads alone.
  auto dressed = [](uint16_t seq, bool marker, const std::string& payload) {
    std::vector<uint8_t> d = Rtp(seq, marker, "");
    // Byte 0 holds version 2 with the padding and extension bits set and a source count of 2, so 8
    // bytes of source ids follow the fixed header.
    d[0] = 0x80 | 0x20 | 0x10 | 2;                            // padding, extension, two sources
    d.insert(d.end(), {0xC5, 0xC0, 0, 1, 0xC5, 0xC0, 0, 2});  // the sources
    // An extension header whose length field says two 32-bit words, followed by those 8 bytes.
    d.insert(d.end(), {0xBE, 0xDE, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8});
    d.insert(d.end(), payload.begin(), payload.end());
    // The last padding byte gives the padding length, 3, including itself; those bytes are cut
    // from the payload.
    d.insert(d.end(), {0, 0, 3});  // three bytes of padding, the count last
    return d;
  };
  EXPECT_EQ(Assemble({dressed(1, true, "x"), dressed(2, false, "\0\0\1\xB6"s), dressed(3, true, "body")}),
            std::vector<std::string>{"\0\0\1\xB6"s + "body"});
}

// reset(true) declares that the next datagram starts a frame, so its first frame is emitted;
// reset(false) makes the first datagram only fix the source again.
TEST(RtpAssembly, AResetBeginsAnewAndKeepsAFrameKnownToStartThere) {
  RtpAssembler a;
  const auto partial = Rtp(1, false, "old");
  a.push(partial.data(), partial.size());
  a.reset(true);  // another stream, whose last datagram ended a frame
  EXPECT_EQ(Assemble({Rtp(900, false, "ne"), Rtp(901, true, "w")}, a), std::vector<std::string>{"new"});
  a.reset(false);  // nothing known: the first datagram only fixes the source
  EXPECT_EQ(Assemble({Rtp(50, false, "lost"), Rtp(51, true, "lost"), Rtp(52, true, "kept")}, a),
            std::vector<std::string>{"kept"});
}

// RtpSourceFilter picks which sender and SSRC the client follows. A candidate's first datagram is
// refused; a next one in sequence gives kNewStream, at which the assembler begins anew; after that
// come kAccepted. Rows show that the camera's address wins over strangers and over what was
// announced. A stream matching nothing announced is taken after about a second. A silent followed
// stream gives way after about a second. A new SSRC alone from the followed sender is taken as an
// encoder restart, while short bursts of another SSRC between frames are not.
TEST(RtpSource, TheStreamFollowedIsTheCamerasWhateverItAnnounced) {
  // Each case: what the camera announced (and the address dialled), then
  // datagrams from senders at times, each accepted or not. A new stream
  // marks where the assembler begins anew.
  const uint32_t dialled = inet_addr("127.0.0.1"), otherAddress = inet_addr("127.0.0.2"),
                 strangerAddress = inet_addr("127.0.0.61");
  // Indexes into ips and ports; each sender is an address and port pair.
  enum Sender { kCamera, kCameraOtherPort, kCameraOtherAddress, kCameraElsewhere, kStranger, kStrangerAnnouncedPort };
  const uint32_t ips[] = {dialled, dialled, otherAddress, otherAddress, strangerAddress, strangerAddress};
  // The camera sends from 5000, the port kFull announces; kStrangerAnnouncedPort uses that same
  // port number from another address.
  const uint16_t ports[] = {5000, 5002, 5000, 5002, 7000, 5000};
  // A is the SSRC kFull announces; B and S are SSRCs nothing announces.
  constexpr uint32_t A = 0xA0A0A0A0, B = 0xB0B0B0B0, S = 0x5555AAAA;
  using V = RtpSourceFilter::Verdict;
  // Short names for the three verdicts used in the table.
  constexpr V no = RtpSourceFilter::kRefused, yes = RtpSourceFilter::kAccepted, fresh = RtpSourceFilter::kNewStream;
  struct Gram {
    Sender from;
    uint32_t ssrc;
    uint16_t seq;
    // Arrival time in milliseconds; the filter's waits are measured on it.
    int64_t ms;
    V verdict;
  };
  struct Case {
    const char* what;
    const char* transport;  // of the SETUP reply
    std::vector<Gram> grams;
  };
  // Announces port and SSRC; kNothing announces neither, leaving only the dialled address to go
  // on.
  const char* kFull = "RTP/AVP;unicast;server_port=5000-5001;ssrc=A0A0A0A0";
  const char* kNothing = "RTP/AVP;unicast";
  const std::vector<Case> cases = {
      {"the announced stream", kFull, {{kCamera, A, 1, 0, no}, {kCamera, A, 2, 40, fresh}, {kCamera, A, 3, 80, yes}}},
      {"another SSRC than announced",
       "RTP/AVP;unicast;server_port=5000-5001;ssrc=DEADBEEF",
       {{kCamera, A, 1, 0, no}, {kCamera, A, 2, 40, fresh}, {kCamera, A, 3, 80, yes}}},
      {"another port than announced (a port forward)",
       kFull,
       {{kCameraOtherPort, A, 1, 0, no}, {kCameraOtherPort, A, 2, 40, fresh}, {kCameraOtherPort, A, 3, 80, yes}}},
      {"source= the dialled address, sent from another",
       "RTP/AVP;unicast;source=127.0.0.1;server_port=5000-5001;ssrc=A0A0A0A0",
       {{kCameraOtherAddress, A, 1, 0, no},
        {kCameraOtherAddress, A, 2, 40, fresh},
        {kCameraOtherAddress, A, 3, 80, yes}}},
      {"nothing announced, a second SSRC interleaved from the camera's socket",
       kNothing,
       {{kCamera, A, 1, 0, no},
        {kCamera, B, 70, 1, no},
        {kCamera, A, 2, 40, fresh},
        {kCamera, B, 71, 41, no},
        {kCamera, A, 3, 80, yes},
        {kCamera, B, 72, 81, no},
        {kCamera, A, 4, 120, yes}}},
      {"nothing announced, a stranger in sequence first",
       kNothing,
       {{kStranger, S, 1, 0, no},
        {kStranger, S, 2, 1, fresh},
        {kStranger, S, 3, 2, yes},
        {kCamera, A, 9, 40, no},
        {kStranger, S, 4, 41, no},  // never delivered once the camera's arrive
        {kCamera, A, 10, 80, fresh},
        {kStranger, S, 5, 81, no},
        {kCamera, A, 11, 120, yes}}},
      {"nothing announced, the camera's first datagram before a stranger's second",
       kNothing,
       {{kStranger, S, 1, 0, no},
        {kCamera, A, 9, 1, no},
        {kStranger, S, 2, 2, no},  // never delivered once the camera's arrive
        {kCamera, A, 10, 40, fresh},
        {kStranger, S, 3, 41, no}}},
      {"the followed stream silent: a stranger does not take over from the camera's next one",
       kNothing,
       {{kCamera, A, 1, 0, no},
        {kCamera, A, 2, 40, fresh},
        {kCamera, B, 500, 1100, no},
        {kStranger, S, 1, 1101, no},
        {kStranger, S, 2, 1102, no},
        {kCamera, B, 501, 1140, fresh},
        {kStranger, S, 3, 1141, no}}},
      {"an encoder restart: a new SSRC alone from the followed sender",
       kFull,
       {{kCamera, A, 1, 0, no},
        {kCamera, A, 2, 40, fresh},
        {kCamera, B, 500, 80, no},
        {kCamera, B, 501, 120, no},
        {kCamera, B, 502, 130, no},
        {kCamera, B, 503, 135, no},  // the followed stream quiet only since 40
        {kCamera, B, 504, 140, fresh},
        {kCamera, B, 505, 180, yes}}},
      {"a burst of another SSRC from the followed sender is no restart",
       kFull,
       {{kCamera, A, 1, 0, no},
        {kCamera, A, 2, 40, fresh},
        {kCamera, B, 70, 41, no},
        {kCamera, B, 71, 42, no},
        {kCamera, B, 72, 43, no},
        {kCamera, B, 73, 44, no},
        {kCamera, B, 74, 45, no},
        {kCamera, A, 3, 80, yes}}},
      {"the followed stream silent for a second gives way",
       kNothing,
       {{kCamera, A, 1, 0, no},
        {kCamera, A, 2, 40, fresh},
        {kStranger, S, 1, 500, no},
        {kStranger, S, 2, 900, no},
        {kStranger, S, 3, 1040, fresh},
        {kStranger, S, 4, 1080, yes}}},
      {"one datagram of the camera holds a stranger back for a second only",
       kNothing,
       {{kStranger, S, 1, 0, no},
        {kStranger, S, 2, 1, fresh},
        {kCamera, A, 9, 40, no},
        {kStranger, S, 3, 500, no},
        {kStranger, S, 4, 1040, yes}}},
      {"junk and another source between, announced",
       kFull,
       {{kCamera, A, 1, 0, no},
        {kCamera, A, 2, 40, fresh},
        {kCamera, 0x12345678, 7, 41, no},
        {kCamera, B, 70, 42, no},
        {kCamera, B, 71, 43, no},
        {kCamera, A, 3, 80, yes}}},
      {"a stranger first, out of sequence, from the video's port number",
       kFull,
       {{kStranger, S, 0, 0, no},
        {kStranger, S, 2, 1, no},
        {kStranger, S, 4, 2, no},
        {kCamera, A, 1, 40, no},
        {kCamera, A, 2, 80, fresh},
        {kStranger, S, 6, 81, no}}},
      {"the camera's address from two ports by turns, announced",
       kFull,
       {{kCamera, A, 1, 0, no},
        {kCameraOtherPort, A, 2, 20, fresh},
        {kCamera, A, 3, 40, yes},
        {kCameraOtherPort, A, 4, 60, yes}}},
      {"the camera's address from two ports by turns, nothing announced",
       kNothing,
       {{kCameraOtherPort, A, 1, 0, no},
        {kCamera, A, 2, 20, fresh},
        {kCameraOtherPort, A, 3, 40, yes},
        {kCamera, A, 4, 60, yes}}},
      {"port and SSRC announced: a stranger in sequence before the camera's first datagram waits for it",
       kFull,
       {{kStranger, S, 1, 0, no},
        {kStranger, S, 2, 1, no},
        {kStranger, S, 3, 2, no},
        {kCamera, A, 1, 40, no},
        {kCamera, A, 2, 80, fresh},
        {kStranger, S, 4, 81, no}}},
      {"port and SSRC announced: a stream that matches nothing is followed after about a second",
       kFull,
       {{kStranger, S, 1, 0, no},
        {kStranger, S, 2, 500, no},
        {kStranger, S, 3, 999, no},
        {kStranger, S, 4, 1000, fresh},
        {kStranger, S, 5, 1040, yes}}},
      {"5 frames a second, bursts of another SSRC from the camera between frames never take the stream",
       kNothing,
       {{kCamera, A, 1, 0, no},
        {kCamera, A, 2, 1, fresh},
        {kCamera, A, 3, 200, yes},
        {kCamera, B, 70, 300, no},
        {kCamera, B, 71, 301, no},
        {kCamera, B, 72, 302, no},
        {kCamera, B, 73, 303, no},
        {kCamera, B, 74, 304, no},
        {kCamera, A, 4, 400, yes},
        {kCamera, B, 75, 500, no},
        {kCamera, B, 76, 501, no},
        {kCamera, B, 77, 502, no},
        {kCamera, B, 78, 503, no},
        {kCamera, B, 79, 504, no},
        {kCamera, A, 5, 600, yes}}},
      {"5 frames a second, an encoder restart is still taken",
       kNothing,
       {{kCamera, A, 1, 0, no},
        {kCamera, A, 2, 1, fresh},
        {kCamera, A, 3, 200, yes},
        {kCamera, A, 4, 400, yes},
        {kCamera, B, 900, 600, no},
        {kCamera, B, 901, 800, no},
        {kCamera, B, 902, 1000, no},
        {kCamera, B, 903, 1200, fresh},
        {kCamera, B, 904, 1400, yes}}},
      {"a port forward: a host that sends from the announced port number now and then takes nothing",
       "RTP/AVP;unicast;server_port=5000-5001",
       {{kCameraOtherPort, A, 1, 0, no},
        {kCameraOtherPort, A, 2, 40, fresh},
        {kStrangerAnnouncedPort, S, 1, 41, no},
        {kStrangerAnnouncedPort, S, 2, 42, no},
        {kCameraOtherPort, A, 3, 80, yes},
        {kStrangerAnnouncedPort, S, 3, 81, no},
        {kCameraOtherPort, A, 4, 120, yes}}},
      {"the same, the camera's video from another address: a stream that delivers is kept",
       "RTP/AVP;unicast;server_port=5000-5001",
       {{kCameraElsewhere, A, 1, 0, no},
        {kCameraElsewhere, A, 2, 40, no},  // matches nothing announced: waits a second for what was
        {kCameraElsewhere, A, 3, 1000, fresh},
        {kCameraElsewhere, A, 4, 1040, yes},
        {kStrangerAnnouncedPort, S, 1, 1041, no},
        {kStrangerAnnouncedPort, S, 2, 1042, no},
        {kCameraElsewhere, A, 5, 1080, yes},
        {kStrangerAnnouncedPort, S, 3, 1081, no}}},
  };
  for (const Case& c : cases) {
    RtpAnnouncement announced;
    // Set before ParseTransport, which does not read a payload type from the Transport line; 96
    // matches the type Rtp writes.
    announced.payloadType = 96;
    ParseTransport("RTSP/1.0 200 OK\r\nTransport: "s + c.transport + "\r\n\r\n", &announced);
    // The dialled address lets the filter prefer the camera's datagrams when nothing else is
    // announced.
    RtpSourceFilter f(announced, dialled);
    int i = 0;
    for (const Gram& g : c.grams) {
      // Every datagram carries a marker and a one-byte payload; only sender, SSRC, sequence and
      // time vary.
      const auto d = Rtp(g.seq, true, "p", g.ssrc);
      // The datagram index in the failure message locates the first wrong verdict in the row.
      EXPECT_EQ(f.accept(d.data(), d.size(), ips[g.from], ports[g.from], g.ms), g.verdict)
          << c.what << ", datagram " << i;
      ++i;
    }
  }
}

TEST(RtpSource, OnlyValidRtpOfTheDescribedTypePasses) {
  // Copies the datagram and overwrites one byte, so each case differs from the good one in a
  // single place.
  auto with = [](std::vector<uint8_t> d, int at, uint8_t v) {
    d[static_cast<size_t>(at)] = v;
    return d;
  };
  const auto good = Rtp(10, true, "payload");
  struct Case {
    std::vector<uint8_t> bytes;
    const char* what;
  };
  // Byte 1 of 0xE1 is type 97; byte 0 of 0x40 is version 1; 0x8F claims 15 sources, 60 bytes the
  // datagram lacks. With 0x90 the extension length sits in bytes 14-15, and setting byte 15 to
  // 0xFF makes it huge; with 0xA0 the last byte is the padding count, 0x7F being too many and 0
  // too few.
  const Case refused[] = {
      {with(good, 1, 0xE1), "another payload type"},
      {with(good, 0, 0x40), "version 1"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 11), "shorter than a header"},
      {with(good, 0, 0x8F), "sources beyond its end"},
      {with(with(good, 0, 0x90), 15, 0xFF), "extension beyond its end"},
      {with(with(good, 0, 0xA0), static_cast<int>(good.size() - 1), 0x7F), "padding beyond its end"},
      {with(with(good, 0, 0xA0), static_cast<int>(good.size() - 1), 0), "padding of no bytes"},
  };
  RtpAnnouncement announced;
  announced.payloadType = 96;
  // No dialled address is passed, so the stream is judged by type and sequence alone.
  RtpSourceFilter f(announced);
  const uint32_t ip = inet_addr("127.0.0.1");
  uint64_t n = 0;
  // A stream in sequence, with each invalid datagram between.
  for (const Case& c : refused) {
    // A valid datagram in sequence before each invalid one keeps the stream followed, so each
    // refusal is due to the invalid bytes alone.
    const auto d = Rtp(static_cast<uint16_t>(n + 1), true, "x");
    // The verdict on the valid datagram is not checked; it only advances the followed stream.
    f.accept(d.data(), d.size(), ip, 5000, 0);
    EXPECT_EQ(f.accept(c.bytes.data(), c.bytes.size(), ip, 5000, 0), RtpSourceFilter::kRefused) << c.what;
    ++n;
  }
  // Extension bit set and an extension header of zero words, which fits, leaving "xyz" as payload.
  const auto ext = with(Rtp(static_cast<uint16_t>(n + 1), true, "\xBE\xDE\0\0xyz"s), 0, 0x90);
  EXPECT_EQ(f.accept(ext.data(), ext.size(), ip, 5000, 0), RtpSourceFilter::kAccepted) << "an extension that fits";
  // The filter counts every refusal: the stream's first datagram, which only picks the stream,
  // plus the seven invalid ones; the valid datagrams between them are not counted.
  EXPECT_EQ(f.refused(), 1 + std::size(refused));  // the first datagram of the stream, and the invalid ones
}
