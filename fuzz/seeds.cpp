// Writes the seed corpora of the fuzz programs into <dir>/<program>/ from the
// project's fixture generators: recorder disks, recording files, .nvm files,
// MPEG-4 streams, voice frames and the fake camera's texts. Run by hand when
// a format or a generator changes; the small files are kept in fuzz/corpus/.
//
//   vyx_fuzz_seeds fuzz/corpus
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/voice/hivoice.h"
#include "outside/fakecamera/fakecamera.h"
#include "platform/base/bytes.h"
#include "testing/mpeg4/mpeg4stream.h"
#include "testing/nvm/nvmgen.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/sound/soundfixtures.h"

namespace rec = vyx::testing::recorder;
namespace nvm = vyx::testing::nvm;
using Bytes = std::vector<uint8_t>;

namespace {

// Root folder of the corpus, set by main from its argument. Every Put writes below it, so it must
// be set before any seed function runs.
std::string g_out;

// Creates <g_out>/<program> one level deep, ignoring mkdir's failure when the folder already
// exists, and replaces the named file with the bytes. A failed open or write only prints a
// message, and the other seeds are still written.
void Put(const std::string& program, const std::string& name, const void* data, size_t n) {
  const std::string dir = g_out + "/" + program;
  mkdir(dir.c_str(), 0755);
  std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  if (!f) std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
}
// Both overloads send the container's bytes to the raw Put unchanged, with no terminator added for
// strings.
void Put(const std::string& program, const std::string& name, const Bytes& b) {
  Put(program, name, b.data(), b.size());
}
void Put(const std::string& program, const std::string& name, const std::string& s) {
  Put(program, name, s.data(), s.size());
}

// Returns the whole file byte for byte. A file that cannot be opened gives an empty vector, and
// the seed then carries no bytes for it.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
void Append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
// Adds the four bytes that vyx::WriteLE32 writes for v. AppendLE64 below does the same with eight
// bytes.
void AppendLE32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  vyx::WriteLE32(b, v);
  out.insert(out.end(), b, b + 4);
}
void AppendLE64(Bytes& out, uint64_t v) {
  uint8_t b[8];
  vyx::WriteLE64(b, v);
  out.insert(out.end(), b, b + 8);
}

// ---- recorder index: a file as regions of 1 MiB, each without its trailing zeros
constexpr std::string_view kFileSep =
    "\xEE\xEE"
    "FILE";
constexpr std::string_view kRegionSep =
    "\xEE\xEE"
    "MiB";

// Cuts the file into 1 MiB pieces, drops each piece's trailing zero bytes and joins the pieces
// with kRegionSep, with no separator before the first. For example, a 2.5 MiB file gives three
// pieces and two separators, and an empty file gives an empty result.
Bytes Regions(const Bytes& file) {
  Bytes out;
  const size_t mib = 1 << 20;
  for (size_t at = 0; at < file.size(); at += mib) {
    size_t end = std::min(file.size(), at + mib);
    while (end > at && file[end - 1] == 0) --end;
    if (at > 0) Append(out, kRegionSep);
    out.insert(out.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(end));
  }
  return out;
}

// Builds an index record lasting `seconds`, with a fixed size of 4096 and text "cam". For example,
// start 1700000100 with 18000 seconds gives end 1700018100.
rec::IndexRecordSpec Record(uint32_t channel, uint32_t start, uint32_t seconds, const char* name) {
  rec::IndexRecordSpec r;
  r.channel = channel;
  r.start = start;
  r.end = start + seconds;
  r.size = 4096;
  r.name = name;
  r.text = "cam";
  return r;
}

// Each seed is a flag byte, then INDEX00 as regions, kFileSep, then INDEX01 as regions. Both files
// are rewritten in the scratch folder between seeds, so the order of the writes below decides what
// each seed holds.
void IndexSeeds(const std::string& tmp) {
  const std::string i00 = tmp + "/INDEX00.RQM", i01 = tmp + "/INDEX01.RQM";
  // Table layout in INDEX00 (INDEX01 unmarked), and in INDEX01.
  rec::WriteTableIndex(i00, true,
                       {{0, Record(0, 1700000000, 600, "a")},
                        {1, Record(1, 1700000100, 18000, "b")},
                        {2, Record(2, 1700000200, 18001, "C")},
                        {3, Record(0, 1700000300, 60, "missing")}});
  // INDEX01 gets only its header here, so the first seeds carry records in INDEX00 alone.
  rec::WriteIndexHeader(i01, false);
  // Flag byte 0 gives the "global" seed and 1 the "partition" seed, both from the same two files.
  for (uint8_t flags : {0, 1}) {
    Bytes seed{flags};
    Append(seed, Regions(ReadAll(i00)));
    Append(seed, kFileSep);
    Append(seed, Regions(ReadAll(i01)));
    Put("recorder_index", std::string("table_index00_") + (flags ? "partition" : "global"), seed);
  }
  // INDEX01 now gets a record of its own in slot 5, while INDEX00 still holds the table written
  // above, so this seed has records in both files.
  rec::WriteTableIndex(i01, true, {{5, Record(3, 1700000000, 100, "ch01_1")}});
  Bytes seed{0};
  Append(seed, Regions(ReadAll(i00)));
  Append(seed, kFileSep);
  Append(seed, Regions(ReadAll(i01)));
  Put("recorder_index", "table_index01", seed);

  // Legacy layout: two rings, the second wrapping around its slots.
  rec::LegacyRing r0;
  // Two records, one after the other, on channels 0 and 2.
  r0.records = {Record(0, 1700000000, 300, "a"), Record(2, 1700000300, 300, "b")};
  rec::LegacyRing r1;
  r1.first = 0;
  r1.records = {Record(1, 1700000000, 300, "C"), Record(3, 1700000000, 300, "ch01_1")};
  // This rewrites INDEX00 with two rings, replacing the table layout.
  rec::WriteLegacyIndex(i00, 2, {r0, r1});
  // Resets INDEX01 to a bare header, because the write before it put a record there that the
  // legacy seeds must not carry.
  rec::WriteIndexHeader(i01, false);
  for (uint8_t flags : {0, 1}) {
    Bytes legacy{flags};
    Append(legacy, Regions(ReadAll(i00)));
    Append(legacy, kFileSep);
    Append(legacy, Regions(ReadAll(i01)));
    Put("recorder_index", std::string("legacy_") + (flags ? "partition" : "global"), legacy);
  }
}

// ---- recording files
void RecordingSeeds(const std::string& tmp) {
  // Counts only the files that were written, so the names stay block0, block1 with no gap when a
  // codec is skipped.
  int n = 0;
  for (rec::Codec codec : {rec::Codec::H264, rec::Codec::H265}) {
    rec::BlockSpec spec;
    spec.codec = codec;
    spec.startDisk = 1700000000;
    spec.seconds = 2;
    spec.width = 64;
    spec.height = 48;
    spec.fps = 2;
    // Only the H.264 file carries sound.
    spec.audio = codec == rec::Codec::H264;
    spec.firstFrameOffset = 420;
    spec.indexGap = 16;
    const std::string path = tmp + "/block.rqm";
    // A file size of zero is taken as a failed write, and that codec gets no seed.
    if (rec::WriteBlockFile(path, spec).fileSize == 0) continue;
    // In the recording fuzz program, bytes 0 and 2 pick entries modulo the index size and bytes 1
    // and 3 are signed second offsets. Here that means entry 0 + 0 s to entry 1 + 0 s, and with a
    // one-entry index 1 % 1 also gives entry 0.
    Bytes seed{0, 0, 1, 0};  // from the first entry to the second
    Append(seed, ReadAll(path));
    Put("recording_file", "block" + std::to_string(n++), seed);
  }
}

// ---- .nvm
void NvmSeeds() {
  // One chunk comes first, then four chunks 40 apart in time whose payload grows by 8 bytes each,
  // then two later chunks. chunks[2] is the second of the four loop chunks.
  nvm::FileSpec spec;
  spec.code = "cam01";
  spec.osdText = "camera 1";
  spec.chunks.push_back({32, nvm::Pattern(40, 1), 1700000000000, {}, 0});
  for (int i = 0; i < 4; ++i)
    spec.chunks.push_back({33, nvm::Pattern(64 + 8 * i, static_cast<uint8_t>(i)), 1700000000000 + 40 * i, {}, 0});
  spec.chunks.push_back({80, nvm::BoxPayload(0, 10, 50, 10, 40), 1700000000100, {}, 0});
  spec.chunks.push_back({2, nvm::Pattern(32, 9), 1700000000120, {}, 0});
  Put("nvm_file", "with_tail", nvm::Build(spec));
  // withTail is put back before long_chunk, so that seed differs from with_tail only in the length
  // field of chunks[2].
  spec.withTail = false;
  Put("nvm_file", "without_tail", nvm::Build(spec));
  spec.withTail = true;
  spec.chunks[2].lengthField = 100000;
  Put("nvm_file", "long_chunk", nvm::Build(spec));
  // 784 bytes whose stream header claims 2 GiB.
  nvm::FileSpec claim;
  claim.withTail = false;
  claim.chunks.push_back({32, nvm::Pattern(24, 1), 1700000000000, 0x7FFFFFFF, 0});
  Put("nvm_file", "claimed_2gib_stream_header", nvm::Build(claim));

  // The seed's content is the file name itself. Its seed name is the first 12 characters plus the
  // full length, for example "cam-ddd110_1000-4600.mp4" (24 characters) is stored as
  // "cam-ddd110_124".
  for (const char* name : {"cam-ddd110_1000-4600.mp4", "cam-ddd111T1000-4600.dav", "cam-ddd112_20240101T1000-4600.TS",
                           "rec-ddd98_1700000000-1700003600.nvm"})
    Put("nvm_name", std::string(name).substr(0, 12) + std::to_string(std::string(name).size()), std::string(name));
}

// ---- voice frames: three frames of speech in each mode
void VoiceSeeds() {
  // 1448 samples cover three frames read from offsets 0, 480 and 960, even at the longest length
  // of 481 used below (960 + 481 = 1441).
  const std::vector<int16_t> pcm = vyx::testing::SpeechLike(3 * 480 + 8);
  // The seed's first byte is the mode's position in this table (0 to 15), not the mode number.
  const short decodeModes[] = {1, 2, 3, 4, 5, 6, 7, 35, 36, 37, 38, 39, 65, 66, 67, 68};
  for (unsigned i = 0; i < 16; ++i) {
    const short mode = decodeModes[i];
    // Each mode starts from a zeroed, 8-aligned context that is reset to that mode.
    alignas(8) uint8_t ctx[HI_VOICE_CTX_BYTES] = {};
    HI_VOICE_EncReset(ctx, mode);
    Bytes seed{static_cast<uint8_t>(i)};
    for (int f = 0; f < 3; ++f) {
      uint8_t frame[4 + 2 * 256] = {};
      // 480 samples where the mode's length rules allow it, 320 else.
      short n = (mode == 5 || mode == 37 || mode == 7 || mode == 39) ? 240 : 480;
      // Mode 35 is encoded from 481 samples.
      if (mode == 35) n = 481;
      // A frame the encoder refuses is left out, so a seed can hold fewer than three frames, down
      // to only its leading byte.
      if (HI_VOICE_EncodeFrame(ctx, pcm.data() + f * 480, frame, n) != 0) continue;
      // The frame takes 4 bytes plus two bytes for each unit counted in frame[2], for example 124
      // bytes when frame[2] is 60. The buffer holds the largest count, 255.
      seed.insert(seed.end(), frame, frame + 4 + 2 * frame[2]);
    }
    Put("voice", "decode_mode" + std::to_string(mode), seed);
  }
  // Encodes with modes 65 to 68. For example, k = 1 gives mode 65, leading byte 0x80 and the name
  // transcode_mode97.
  for (unsigned k = 1; k <= 4; ++k) {
    alignas(8) uint8_t ctx[HI_VOICE_CTX_BYTES] = {};
    HI_VOICE_EncReset(ctx, static_cast<short>(64 + k));
    Bytes seed{static_cast<uint8_t>(0x80 + (k - 1))};
    for (int f = 0; f < 3; ++f) {
      uint8_t frame[4 + 2 * 256] = {};
      if (HI_VOICE_EncodeFrame(ctx, pcm.data() + f * 480, frame, 480) != 0) continue;
      seed.insert(seed.end(), frame, frame + 4 + 2 * frame[2]);
    }
    Put("voice", "transcode_mode" + std::to_string(96 + k), seed);
  }
}

// ---- camera: notification connection, RTSP replies, RTP datagrams
const vyx::testing::Mpeg4Stream& Stream() {
  // Built once, on the first call, and shared by the camera, QORPlay and adapter seeds: six frames
  // of 64×48 with a group of 3.
  static const vyx::testing::Mpeg4Stream s = [] {
    vyx::testing::Mpeg4StreamOptions o;
    o.width = 64;
    o.height = 48;
    o.frames = 6;
    o.gopSize = 3;
    o.quantiser = 20;
    return vyx::testing::MakeMpeg4Stream(o);
  }();
  return s;
}

// Two upper-case hex digits per byte, for example {0x0A, 0xF3} gives "0AF3". The SDP texts below
// use it for the config value.
std::string Hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Frame f of the stream as RTP datagrams of at most `piece` payload bytes (SSRC
// 0x12345678, payload type 96, marker on the last), each behind its 16-bit length.
// The frame's datagrams, stamped f (or `stamp` where given).
void AppendFrameDatagrams(Bytes& out, size_t f, size_t piece, uint16_t& seq, int64_t stamp = -1) {
  const Bytes& frame = Stream().frames[f];
  // The default stamp is the frame number's low byte, so frames 0 to 5 are stamped 0 to 5.
  const uint32_t ts = stamp < 0 ? static_cast<uint32_t>(f & 0xFF) : static_cast<uint32_t>(stamp);
  // For example, a 700-byte frame cut into 300-byte pieces gives pieces of 300, 300 and 100 bytes,
  // framed as datagrams of 312, 312 and 112 bytes. Only the third carries the marker, and seq
  // advances by 3 through the reference, so it runs on across frames.
  for (size_t at = 0; at < frame.size(); at += piece) {
    const size_t len = std::min(piece, frame.size() - at);
    const bool last = at + len == frame.size();
    Bytes d{0x80,
            static_cast<uint8_t>(96 | (last ? 0x80 : 0)),
            static_cast<uint8_t>(seq >> 8),
            static_cast<uint8_t>(seq),
            static_cast<uint8_t>(ts >> 24),
            static_cast<uint8_t>(ts >> 16),
            static_cast<uint8_t>(ts >> 8),
            static_cast<uint8_t>(ts),
            0x12,
            0x34,
            0x56,
            0x78};
    ++seq;
    d.insert(d.end(), frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + len));
    // The length counts the 12 header bytes too and is written high byte first.
    out.push_back(static_cast<uint8_t>(d.size() >> 8));
    out.push_back(static_cast<uint8_t>(d.size()));
    Append(out, d);
  }
}

void CameraSeeds() {
  using vyx::fakecam::NotificationBlock;
  // Notification blocks are joined with this separator. The tripwire block is cut after its 20th
  // character with a separator between its halves, and unknown_event follows the second half
  // directly.
  const std::string sep =
      "\xEE\xEE"
      "READ";
  std::string n = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: keep-alive\r\n\r\n";
  n += sep + NotificationBlock("keepalive");
  n += sep + NotificationBlock("intrusion_detection", {{"channel", "1"},
                                                       {"object_id", "7"},
                                                       {"rule_name", "2 fence"},
                                                       {"rule_id", "3"},
                                                       {"rel_center_x", "0.25"},
                                                       {"range", "12.5"}});
  const std::string half = NotificationBlock("tripwire_detection", {{"channel", "2"}, {"direction", "90"}});
  n += sep + half.substr(0, 20) + sep + half.substr(20) + NotificationBlock("unknown_event");
  n += sep + NotificationBlock("ptz_sync_itptz", {}, "\t");
  Put("camera_http", "notifications", n);
  Put("camera_http", "login_reply", vyx::fakecam::HttpReply::Ok("user_name=admin\nrole=administrator\n").bytes);

  const std::string rsep =
      "\xEE\xEE"
      "RTSP";
  std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Live video\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=framerate:25\r\n"
      "a=x-dimensions:64,48\r\na=control:trackID=1\r\na=fmtp:96 profile-level-id=1;config=" +
      Hex(Stream().config) + "\r\n";
  std::string r;
  // A single byte leads each RTSP reply, and replies are joined with rsep. Content-Length is taken
  // from sdp.size(), so it always matches the body that follows.
  r += '\x03';
  r += "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Base: rtsp://127.0.0.1/pelmora/1/\r\nContent-Type: application/sdp\r\n"
       "Content-Length: " +
       std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  r += rsep + '\x00' +
       "RTSP/1.0 200 OK\r\nCSeq: 2\r\nTransport: RTP/AVP/UDP;unicast;client_port=5000-5001;server_port=6970-6971;"
       "ssrc=12345678;source=127.0.0.1\r\n"
       "Session: 12345678;timeout=60\r\n\r\n";
  r += rsep + '\x01' + "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678\r\nRange: npt=0-\r\n\r\n";
  Put("camera_rtsp", "session", r);
  // The same spelt otherwise: names in lower case, no blank after the colon,
  // Transport parameters in upper case with blanks around '='; PLAY refused,
  // and a keep-alive answer with its Public list.
  std::string spelt;
  spelt += '\x02';
  // The lower-case content-length still carries the true body length.
  spelt += "RTSP/1.0 200 OK\r\ncseq:1\r\ncontent-base:rtsp://127.0.0.1/pelmora/1/\r\ncontent-length:" +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  spelt += rsep + '\x00' +
           "RTSP/1.0 200 OK\r\nCSEQ : 2\r\nTRANSPORT: RTP/AVP;UNICAST;CLIENT_PORT = 5000-5001;SERVER_PORT = 6970-6971;"
           "SSRC = 0x12345678\r\nsession:12345678 ; Timeout = 6\r\n\r\n";
  spelt += rsep + '\x00' + "RTSP/1.0 503 Service Unavailable\r\nCSeq: 3\r\n\r\n";
  spelt += rsep + '\x00' +
           "RTSP/1.0 200 OK\r\nCSeq: 4\r\npublic:OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n";
  Put("camera_rtsp", "spelt_otherwise", spelt);
  // A description without frame rate or size whose configuration ends in ';'
  // and whose video names an absolute control URL, as VLC's server writes it;
  // answers that echo CSeq wrongly, and a keep-alive's late answer.
  const std::string bare =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Unnamed\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
      "a=control:rtsp://127.0.0.1:554/pelmora/1/\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
      "a=fmtp:96 profile-level-id=3; config=" +
      Hex(Stream().config) + ";\r\na=control:rtsp://127.0.0.1:554/pelmora/1/trackID=0\r\n";
  // VLC's answers to DESCRIBE and SETUP.
  const auto vlcAnswers = [&rsep](const std::string& description, const std::string& ssrc,
                                  const std::string& session, const std::string& setupCSeq) {
    std::string out;
    out += '\x01';
    out += "RTSP/1.0 200 OK\r\nContent-Base: rtsp://127.0.0.1:554/pelmora/1/\r\nContent-Length: " +
           std::to_string(description.size()) + "\r\nCseq: 1\r\n\r\n" + description;
    out += rsep + '\x00' +
           "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/UDP;unicast;client_port=5000-5001;server_port=6970-6971;"
           "ssrc=" +
           ssrc + ";mode=play\r\nSession: " + session + ";timeout=60\r\nCseq: " + setupCSeq + "\r\n\r\n";
    return out;
  };
  // Two more replies follow: one with no CSeq, and one with CSeq 5 that names the session again.
  std::string vlc = vlcAnswers(bare, "1A2B3C4D", "7a5b1c", "1");
  vlc += rsep + '\x00' + "RTSP/1.0 200 OK\r\nSession: 7a5b1c\r\n\r\n";
  vlc += rsep + '\x00' + "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 7a5b1c;timeout=60\r\n\r\n";
  Put("camera_rtsp", "without_rate_or_size", vlc);
  // The same server with sound: the sound described first, with its own
  // configuration.
  const std::string withSound =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Unnamed\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
      "a=control:rtsp://127.0.0.1:554/pelmora/1/\r\nm=audio 0 RTP/AVP 96\r\nb=RR:0\r\n"
      "a=rtpmap:96 mpeg4-generic/44100/2\r\na=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; "
      "config=140856e500; SizeLength=13; IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n"
      "a=control:rtsp://127.0.0.1:554/pelmora/1/trackID=0\r\nm=video 0 RTP/AVP 97\r\nb=RR:0\r\n"
      "a=rtpmap:97 MP4V-ES/90000\r\na=fmtp:97 profile-level-id=3; config=" +
      Hex(Stream().config) + ";\r\na=control:rtsp://127.0.0.1:554/pelmora/1/trackID=1\r\n";
  // The same pair of answers with the sound-first description, another SSRC and session, and CSeq
  // 2 on the SETUP reply.
  Put("camera_rtsp", "sound_first", vlcAnswers(withSound, "1A2B3C4E", "7a5b1d", "2"));

  Bytes rtp{0x10};  // a frame limit of 1088 bytes
  uint16_t seq = 100;
  // Frames are cut into 300-byte pieces, with sequence numbers starting at 100 and running on
  // across frames.
  for (size_t f = 0; f < Stream().frames.size(); ++f) AppendFrameDatagrams(rtp, f, 300, seq);
  Put("camera_rtp", "stream", rtp);
  // Two B-pictures between reference pictures: stamped with the times they
  // are shown (25 a second), sent in the order they are decoded, a few
  // milliseconds of jitter on each.
  Bytes reordered{0x10};
  seq = 100;
  for (size_t f = 0; f < Stream().frames.size(); ++f) {
    // The times shown work out, frame by frame, as 0, 3, 1, 2, 6, 4. Each stamp adds shown × 3600
    // (one 25th of a second at the 90000 clock in the SDP) and a jitter of f × 37 mod 900. For
    // example, frame 1 is stamped 1000000 + 10800 + 37 = 1010837.
    const int64_t shown = f == 0 ? 0 : (f - 1) % 3 == 0 ? static_cast<int64_t>((f - 1) / 3 + 1) * 3
                                                         : static_cast<int64_t>((f - 1) / 3 * 3 + (f - 1) % 3);
    AppendFrameDatagrams(reordered, f, 300, seq, 1000000 + shown * 3600 + static_cast<int64_t>(f * 37 % 900));
  }
  Put("camera_rtp", "b_pictures", reordered);
  // Payload type, SSRC and port announced (0x70): the stream from the datagram lengths'
  // three ports by turns, with bursts of another SSRC between its frames.
  Bytes turns{0x70 | 0x08};
  seq = 100;
  // The burst datagrams keep their own sequence, starting at 7 and taking five numbers after each
  // frame, 30 in all.
  uint16_t burstSeq = 7;
  for (size_t f = 0; f < Stream().frames.size(); ++f) {
    AppendFrameDatagrams(turns, f, 200, seq);
    for (int b = 0; b < 5; ++b, ++burstSeq) {
      // A 16-byte datagram with the marker set, timestamp 0, another SSRC and four payload bytes.
      // Its length prefix has a high byte of 0 because 16 < 256.
      Bytes d{0x80,
              96 | 0x80,
              static_cast<uint8_t>(burstSeq >> 8),
              static_cast<uint8_t>(burstSeq),
              0,
              0,
              0,
              0,
              0xED,
              0xCB,
              0xA9,
              0x87,
              0,
              0,
              1,
              0xB6};
      turns.push_back(0);
      turns.push_back(static_cast<uint8_t>(d.size()));
      Append(turns, d);
    }
  }
  Put("camera_rtp", "ports_by_turns", turns);
}

// ---- QORPlay: record files and live input
void QorPlaySeeds() {
  // Frames start at 1700000000 and are 40000 apart.
  const Bytes file = vyx::testing::MakeRecordFile(Stream(), 1700000000, 40000);
  Put("qorplay_file", "stream", file);
  const std::string sep =
      "\xEE\xEE"
      "CALL";
  Bytes input{0x40};  // a ring of 4112 bytes
  const Bytes head = vyx::testing::MakeStreamHead(Stream());
  for (size_t i = 0; i < Stream().frames.size(); ++i) {
    // The separator goes only between records, not before the first one.
    if (i > 0) Append(input, sep);
    Append(input, vyx::testing::MakeFrameRecord(Stream().frames[i], 1700000000, static_cast<uint32_t>(i * 40000)));
  }
  Put("qorplay_input", "records", input);
  // Seconds ending in 01 B6 and 01 B3: every record header holds a start code
  // (after a short frame's 00 00 length top).
  Bytes coded{0x40};
  // Six records at each of the two start times, 12 in all. A separator comes before every record
  // but the first, which coded.size() > 1 finds because the seed already starts with one byte.
  for (uint32_t seconds : {0x6000B601u, 0x6000B301u})
    for (size_t i = 0; i < 6; ++i) {
      if (coded.size() > 1) Append(coded, sep);
      Append(coded, vyx::testing::MakeFrameRecord(Stream().frames[i], seconds, static_cast<uint32_t>(i * 40000)));
    }
  Put("qorplay_input", "start_codes_in_headers", coded);
  Put("qorplay_file", "start_codes_in_headers", vyx::testing::MakeRecordFile(Stream(), 0x6000B601u, 40000));
}

// ---- adapters: scripts of a record-file server and a proxy
void AdapterSeeds() {
  // Holds a count of 2, then per record: a 64-bit value, a fixed 32-bit value, six 32-bit fields
  // raised by the record's number, and a path length of 12 that matches the 12-character path.
  Bytes search{0};  // the finder's day search: two records
  AppendLE32(search, 2);
  for (int i = 0; i < 2; ++i) {
    AppendLE64(search, 1000000 + i);
    AppendLE32(search, 0x53524F51);
    for (int v : {8, 0, 0, 9, 30, 0}) AppendLE32(search, static_cast<uint32_t>(v + i));
    AppendLE32(search, 12);
    Append(search, std::string_view("rec/0001.dat"));
  }
  Put("adapter_qvsu", "search", search);
  Bytes query{1};
  AppendLE32(query, 5);
  Put("adapter_qvsu", "query", query);
  Bytes replay{4 + 1};  // open, four reads of 2 bytes, a find
  AppendLE64(replay, 5000);
  for (int i = 0; i < 4; ++i) {
    AppendLE32(replay, 2);
    Append(replay, Bytes{0xAB, 0xCD});
  }
  AppendLE64(replay, 96);
  Put("adapter_qvsu", "replay", replay);
  Bytes download{2};
  AppendLE64(download, 10);
  AppendLE32(download, 6);
  Append(download, Bytes{1, 2, 3, 4, 5, 6});
  AppendLE32(download, 4);
  Append(download, Bytes{7, 8, 9, 10});
  Put("adapter_qvsu", "download", download);

  // The record stream: size, head, then per record its length and its body.
  const Bytes file = vyx::testing::MakeRecordFile(Stream(), 1700000000, 40000);
  // The pick values are 0 and 162 (2 | 160). Bit 1 adds a find after each record, and any nonzero
  // pick gives the _seek name.
  for (uint8_t pick : {0, 2 | (40 << 2)}) {
    Bytes rs{pick};
    AppendLE64(rs, file.size());
    // The stream size comes first, then the 84-byte head behind its own length.
    AppendLE32(rs, 84);
    rs.insert(rs.end(), file.begin(), file.begin() + 84);
    size_t at = 84;
    // Each record starts with a 32-bit length len and takes 12 + len bytes. It is sent as a 4-byte
    // piece and then an 8 + len piece, so len 500 gives pieces of 4 and 508 bytes and moves `at`
    // on by 512. Bytes left after the last whole 12-byte header are dropped.
    while (at + 12 <= file.size()) {
      const uint32_t len = vyx::ReadLE32(file.data() + at);
      AppendLE32(rs, 4);
      rs.insert(rs.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 4));
      AppendLE32(rs, len + 8);
      rs.insert(rs.end(), file.begin() + static_cast<long>(at + 4), file.begin() + static_cast<long>(at + 12 + len));
      at += 12 + len;
      if (pick & 2) {
        AppendLE64(rs, 84 + 12);  // the find after a seek: the first frame's start code
      }
    }
    Put("adapter_stream", pick ? "record_stream_seek" : "record_stream", rs);
  }
  // Each message is a type byte followed by 32-bit fields. Type 1 has a fixed value and the head
  // behind its length. Type 2 comes once per frame with its key flag and record. Type 3 has two
  // zeros.
  Bytes proxy{1};
  AppendLE32(proxy, 0);
  const Bytes head = vyx::testing::MakeStreamHead(Stream());
  proxy.push_back(1);
  AppendLE32(proxy, 0x53524F51);
  AppendLE32(proxy, static_cast<uint32_t>(head.size()));
  Append(proxy, head);
  for (size_t i = 0; i < Stream().frames.size(); ++i) {
    const Bytes rec = vyx::testing::MakeFrameRecord(Stream().frames[i], 1700000000, static_cast<uint32_t>(i * 40000));
    proxy.push_back(2);
    AppendLE32(proxy, Stream().keyFrame[i] ? 1 : 0);
    AppendLE32(proxy, static_cast<uint32_t>(rec.size()));
    Append(proxy, rec);
  }
  proxy.push_back(3);
  AppendLE32(proxy, 0);
  AppendLE32(proxy, 0);
  Put("adapter_stream", "proxy", proxy);
}

}  // namespace

// Takes exactly one argument, the corpus folder, and exits with 2 otherwise. Only the last folder
// level is created.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  mkdir(g_out.c_str(), 0755);
  char tmpl[] = "/tmp/vyxseeds.XXXXXX";
  // The index and recording seeds write their fixture files in this scratch folder. The other seed
  // functions work in memory.
  const std::string tmp = mkdtemp(tmpl);
  IndexSeeds(tmp);
  RecordingSeeds(tmp);
  NvmSeeds();
  VoiceSeeds();
  CameraSeeds();
  QorPlaySeeds();
  AdapterSeeds();
  // Removes the scratch folder and its fixture files once every seed has been written.
  std::system(("rm -rf " + tmp).c_str());
  return 0;
}
