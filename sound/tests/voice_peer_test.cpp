// The voice codec against peers no one here wrote: spandsp for G.711, G.726
// and the IMA quantiser, FFmpeg's IMA decoders for the ADPCM framings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}
#include <spandsp.h>

#include "sound/voice/hivoice.h"
#include "platform/base/bytes.h"
#include "testing/sound/soundfixtures.h"
#include "testing/testsupport.h"

namespace {

// Zeroed, 8-byte-aligned storage of HI_VOICE_CTX_BYTES that the codec uses as its whole state; p()
// hands out the raw pointer the HI_VOICE_* calls take, and each test keeps a separate one per
// encoder and decoder.
struct Ctx {
  alignas(8) uint8_t b[HI_VOICE_CTX_BYTES] = {};
  void* p() { return b; }
};

TEST(VoicePeer, G711EveryInputAndEveryCode) {
  Ctx a, u;
  // Mode 1 output is compared with spandsp's A-law coder and mode 2 with its mu-law coder, one
  // code byte per sample after the 4-byte header.
  HI_VOICE_EncReset(a.p(), 1);
  HI_VOICE_EncReset(u.p(), 2);
  // All 65536 inputs, 480 per frame.
  std::vector<short> all(65536 + 480);  // the last frame runs past the end
  // Index i holds i - 32768, so the first 65536 entries walk every 16-bit value from -32768 to
  // 32767 once, in order.
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<short>(i - 32768);
  int wrongA = 0, wrongU = 0;
  uint8_t frame[4 + 480];
  // 65536 / 480 gives 137 frames; the last starts at 65280, so only its first 256 samples are
  // real, and the bound at + k < 65536 skips the 224 padding zeros it also encodes.
  for (int at = 0; at < 65536; at += 480) {
    ASSERT_EQ(HI_VOICE_EncodeFrame(a.p(), &all[at], frame, 480), 0);
    for (int k = 0; k < 480 && at + k < 65536; ++k) wrongA += frame[4 + k] != linear_to_alaw(all[at + k]);
    ASSERT_EQ(HI_VOICE_EncodeFrame(u.p(), &all[at], frame, 480), 0);
    for (int k = 0; k < 480 && at + k < 65536; ++k) wrongU += frame[4 + k] != linear_to_ulaw(all[at + k]);
  }
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongU, 0);
  // All 256 codes, in a frame of 320 codes (a multiple of 80).
  for (short mode : {1, 2}) {
    Ctx d;
    HI_VOICE_DecReset(d.p(), mode);
    // Type bytes 0x00, 0x01 and a length byte of 160 words declare 320 payload bytes, one G.711
    // code each.
    uint8_t f[4 + 320] = {0x00, 0x01, 160, 0};
    // The cast wraps, so codes run 0..255 and then 0..63 again; only the first 256 decoded samples
    // are checked below.
    for (int k = 0; k < 320; ++k) f[4 + k] = static_cast<uint8_t>(k);
    short pcm[320];
    short n = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(d.p(), f, pcm, &n), 0);
    ASSERT_EQ(n, 320);
    for (int k = 0; k < 256; ++k) {
      const int16_t want = mode == 1 ? alaw_to_linear(static_cast<uint8_t>(k))
                                     : ulaw_to_linear(static_cast<uint8_t>(k));
      ASSERT_EQ(pcm[k], want) << "mode " << mode << " code " << k;
    }
  }
}

// Speech-like and noise input: many frames of each.
std::vector<int16_t> PeerInput() {
  // Seed 5 drives the 40 kbit/s predictor sums past 16 bits near sample 15029.
  auto v = vyx::testing::SpeechLike(16000, 8000, 5);
  // The pieces total 16000 + 24000 + 4800 + 4800 + 4800 = 54400 samples, which the 480-sample
  // loops cut into 113 whole frames, dropping the last 160.
  auto speech = vyx::testing::SpeechLike(24000, 8000, 3);
  v.insert(v.end(), speech.begin(), speech.end());
  auto loud = vyx::testing::Noise(4800, 32767, 11);
  auto soft = vyx::testing::Noise(4800, 2000, 12);
  v.insert(v.end(), loud.begin(), loud.end());
  v.insert(v.end(), soft.begin(), soft.end());
  auto more = vyx::testing::SpeechLike(4800, 8000, 9);
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

// Our decoder saturates where spandsp lets the shifted 16-bit sample wrap
// around: a sample is the same, or ours is at the limit the wrapped one passed.
int DecodeMismatches(const short* ours, const int16_t* theirs, int n) {
  // Counts only unexplained differences: ours 32767 against theirs -30000 passes as a saturation
  // of a sum that wrapped, while ours 32000 against theirs 31000 counts as one bad sample.
  int bad = 0;
  for (int k = 0; k < n; ++k) {
    if (ours[k] == theirs[k]) continue;
    const bool saturatedHigh = ours[k] == 32767 && theirs[k] < 0;
    const bool saturatedLow = ours[k] == -32768 && theirs[k] > 0;
    if (!saturatedHigh && !saturatedLow) ++bad;
  }
  return bad;
}

TEST(VoicePeer, G726BitExactBothWaysBothBitOrders) {
  const auto input = PeerInput();
  const int rates[] = {16000, 24000, 32000, 40000};
  for (int r = 0; r < 4; ++r) {
    // Code width follows the rate at 8000 samples per second: 16, 24, 32 and 40 kbit/s give 2, 3,
    // 4 and 5 bits per sample.
    const int bits = r + 2;
    for (bool msb : {false, true}) {
      // Modes 4 to 7 are paired with spandsp's right packing and modes 36 to 39, 32 higher, with
      // its left packing.
      const short mode = static_cast<short>((msb ? 36 : 4) + r);
      // The peer gets separate encoder and decoder states because G.726 adapts to its own history;
      // each follows one continuous stream across all frames.
      g726_state_t* penc = g726_init(nullptr, rates[r], G726_ENCODING_LINEAR,
                                     msb ? G726_PACKING_LEFT : G726_PACKING_RIGHT);
      g726_state_t* pdec = g726_init(nullptr, rates[r], G726_ENCODING_LINEAR,
                                     msb ? G726_PACKING_LEFT : G726_PACKING_RIGHT);
      Ctx enc, dec;
      HI_VOICE_EncReset(enc.p(), mode);
      HI_VOICE_DecReset(dec.p(), mode);
      int frames = 0, encDiff = 0, decDiff = 0;
      for (size_t at = 0; at + 480 <= input.size(); at += 480, ++frames) {
        uint8_t frame[4 + 2 * 150];
        ASSERT_EQ(HI_VOICE_EncodeFrame(enc.p(), input.data() + at, frame, 480), 0);
        // A 480-sample frame yields 120, 180, 240 or 300 payload bytes; the header's length byte
        // counts 16-bit words, so 40 kbit/s shows 150.
        const int bytes = 480 * bits / 8;
        ASSERT_EQ(frame[2] * 2, bytes);
        uint8_t peer[400];
        ASSERT_EQ(g726_encode(penc, peer, input.data() + at, 480), bytes);
        // Adds one per frame whose payload differs anywhere, not one per differing byte.
        encDiff += std::memcmp(frame + 4, peer, bytes) != 0;
        // Decode the peer's packets with our decoder and compare the samples.
        std::memcpy(frame + 4, peer, bytes);
        short ours[480];
        short n = 0;
        ASSERT_EQ(HI_VOICE_DecodeFrame(dec.p(), frame, ours, &n), 0);
        ASSERT_EQ(n, 480);
        int16_t theirs[480];
        ASSERT_EQ(g726_decode(pdec, theirs, peer, bytes), 480);
        decDiff += DecodeMismatches(ours, theirs, 480);
      }
      EXPECT_EQ(encDiff, 0) << "mode " << mode << " of " << frames << " frames";
      EXPECT_EQ(decDiff, 0) << "mode " << mode << " of " << frames << " frames";
      g726_free(penc);
      g726_free(pdec);
    }
  }
}

TEST(VoicePeer, WordPackedG726IsTheSixteenKbitCoder) {
  const auto input = PeerInput();
  // With no packing spandsp emits one 2-bit code per byte, 480 codes for 480 samples, which the
  // loop below packs by hand to compare with mode 68.
  g726_state_t* penc = g726_init(nullptr, 16000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
  g726_state_t* pdec = g726_init(nullptr, 16000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
  Ctx enc, dec;
  HI_VOICE_EncReset(enc.p(), 68);
  HI_VOICE_DecReset(dec.p(), 68);
  for (size_t at = 0; at + 480 <= input.size(); at += 480) {
    uint8_t frame[4 + 120];
    ASSERT_EQ(HI_VOICE_EncodeFrame(enc.p(), input.data() + at, frame, 480), 0);
    uint8_t codes[480];
    ASSERT_EQ(g726_encode(penc, codes, input.data() + at, 480), 480);
    // Each of the 60 words takes 8 codes, earliest in the top two bits; codes 3,0,0,0,0,0,0,1 give
    // 0xC001, stored in the frame low byte first as 0x01, 0xC0.
    for (int w = 0; w < 60; ++w) {
      unsigned v = 0;
      for (int k = 0; k < 8; ++k) v = (v << 2) | codes[8 * w + k];
      ASSERT_EQ(frame[4 + 2 * w] | (frame[5 + 2 * w] << 8), static_cast<int>(v)) << "at " << at << " word " << w;
    }
    short ours[480];
    short n = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(dec.p(), frame, ours, &n), 0);
    int16_t theirs[480];
    g726_decode(pdec, theirs, codes, 480);
    ASSERT_EQ(DecodeMismatches(ours, theirs, 480), 0) << "at " << at;
  }
  g726_free(penc);
  g726_free(pdec);
}

// Decodes packets with one of libavcodec's decoders into 16-bit mono samples.
std::vector<int16_t> AvDecode(AVCodecID id, const std::vector<std::vector<uint8_t>>& packets, int blockAlign = 0) {
  // A decoder absent from this FFmpeg build records a failure and returns an empty vector, which
  // the callers' size and equality checks then reject.
  const AVCodec* codec = avcodec_find_decoder(id);
  EXPECT_NE(codec, nullptr);
  if (!codec) return {};
  AVCodecContext* c = avcodec_alloc_context3(codec);
  // The headerless framings carry no format, so rate, one channel, 4-bit codes and the optional
  // block alignment are all set before avcodec_open2.
  c->sample_rate = 8000;
  av_channel_layout_default(&c->ch_layout, 1);
  c->block_align = blockAlign;
  c->bits_per_coded_sample = 4;
  EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  std::vector<int16_t> out;
  // Each payload is copied into a freshly sized packet, sent, and every frame it yields is drained
  // before the next one goes in.
  for (const auto& p : packets) {
    av_new_packet(pkt, static_cast<int>(p.size()));
    std::memcpy(pkt->data, p.data(), p.size());
    EXPECT_EQ(avcodec_send_packet(c, pkt), 0);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(c, fr) == 0) {
      // Only the first data plane is read, as 16-bit samples; with one channel it holds the whole
      // frame.
      const int16_t* s = reinterpret_cast<const int16_t*>(fr->data[0]);
      out.insert(out.end(), s, s + fr->nb_samples);
      av_frame_unref(fr);
    }
  }
  av_frame_free(&fr);
  av_packet_free(&pkt);
  avcodec_free_context(&c);
  return out;
}

TEST(VoicePeer, HeaderlessImaMatchesTheReferenceCoderAndFfmpeg) {
  const auto input = PeerInput();
  Ctx enc, dec;
  HI_VOICE_EncReset(enc.p(), 67);
  HI_VOICE_DecReset(dec.p(), 67);
  // spandsp's DVI4 coder, one chunk per call: a 4-byte header, then the codes
  // with the earlier sample in the high nibble.
  ima_adpcm_state_t* peer = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> ours;
  int encDiff = 0;
  for (size_t at = 0; at + 480 <= input.size(); at += 480) {
    uint8_t frame[4 + 240];
    ASSERT_EQ(HI_VOICE_EncodeFrame(enc.p(), input.data() + at, frame, 480), 0);
    // 120 words are 240 bytes, two 4-bit codes per byte for 480 samples, with no header.
    ASSERT_EQ(frame[2], 120);
    uint8_t ref[4 + 240];
    // spandsp's chunk is 244 bytes: its own 4-byte header, then the same 240 code bytes our frame
    // carries after its header.
    ASSERT_EQ(ima_adpcm_encode(peer, ref, input.data() + at, 480), 244);
    encDiff += std::memcmp(frame + 4, ref + 4, 240) != 0;
    // Only code bytes are kept, so FFmpeg sees one unbroken headerless stream.
    packets.emplace_back(frame + 4, frame + 244);
    short pcm[480];
    short n = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(dec.p(), frame, pcm, &n), 0);
    ours.insert(ours.end(), pcm, pcm + n);
  }
  ima_adpcm_free(peer);
  EXPECT_EQ(encDiff, 0);
  // FFmpeg decodes all payloads as one continuous stream, as our decoder carries its state from
  // frame to frame, so the two sample sequences must match exactly.
  const auto theirs = AvDecode(AV_CODEC_ID_ADPCM_IMA_SSI, packets);
  ASSERT_EQ(theirs.size(), ours.size());
  EXPECT_EQ(theirs, ours);
}

TEST(VoicePeer, HeaderedImaEqualsContinuousStreamWithItsState) {
  // Mode 3 frames of 480 samples: payloads equal the headerless stream's, and
  // each frame decoded on its own (its header alone giving the state) equals
  // FFmpeg's continuous decode of that stream.
  const auto input = PeerInput();
  Ctx enc3, enc67;
  HI_VOICE_EncReset(enc3.p(), 3);
  HI_VOICE_EncReset(enc67.p(), 67);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> alone;
  for (size_t at = 0; at + 480 <= input.size(); at += 480) {
    // Mode 3 frames are two header words longer than mode 67 frames: 122 words against 120.
    uint8_t f3[4 + 244], f67[4 + 240];
    ASSERT_EQ(HI_VOICE_EncodeFrame(enc3.p(), input.data() + at, f3, 480), 0);
    ASSERT_EQ(HI_VOICE_EncodeFrame(enc67.p(), input.data() + at, f67, 480), 0);
    ASSERT_EQ(f3[2], 122);
    // Bytes 4 to 7 form the IMA header; byte 6 holds the step index, as
    // ImaHeaderIndexAboveTableIsRefused shows, and byte 7 stays zero.
    ASSERT_EQ(f3[7], 0);
    // Both encoders start from the same reset and see the same samples, so mode 3's codes after
    // its header equal mode 67's codes frame for frame.
    ASSERT_EQ(std::memcmp(f3 + 8, f67 + 4, 240), 0) << "at " << at;
    packets.emplace_back(f67 + 4, f67 + 244);
    // A fresh decoder per frame leaves the header as the only source of predictor and step state.
    Ctx fresh;
    HI_VOICE_DecReset(fresh.p(), 3);
    short pcm[480];
    short n = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(fresh.p(), f3, pcm, &n), 0);
    ASSERT_EQ(n, 480);
    alone.insert(alone.end(), pcm, pcm + n);
  }
  EXPECT_EQ(AvDecode(AV_CODEC_ID_ADPCM_IMA_SSI, packets), alone);
}

TEST(VoicePeer, FirstSampleImaFramesAreImaWavBlocks) {
  // A mode-35 payload is a mono IMA ADPCM WAV block of 481 samples: sox
  // decodes a WAV file of such blocks to what our decoder gives.
  if (!vyx::testing::HaveProgram("sox")) GTEST_SKIP() << "sox missing";
  const auto input = PeerInput();
  Ctx enc, dec;
  HI_VOICE_EncReset(enc.p(), 35);
  HI_VOICE_DecReset(dec.p(), 35);
  std::vector<uint8_t> data;
  std::vector<int16_t> ours;
  // Frames advance by 481 samples here, so 54400 samples give 113 frames, each with its first
  // sample in the header and 480 as codes.
  for (size_t at = 0; at + 481 <= input.size(); at += 481) {
    uint8_t f[4 + 244];
    ASSERT_EQ(HI_VOICE_EncodeFrame(enc.p(), input.data() + at, f, 481), 0);
    ASSERT_EQ(f[2], 122);
    data.insert(data.end(), f + 4, f + 4 + 244);
    short pcm[481];
    short n = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(dec.p(), f, pcm, &n), 0);
    ASSERT_EQ(n, 481);
    ours.insert(ours.end(), pcm, pcm + n);
  }
  std::vector<uint8_t> wav;
  vyx::ByteWriter w(wav);
  w.bytes("RIFF", 4);
  // The RIFF size counts everything after its own field: "WAVE" 4, the fmt chunk 8 + 20, the fact
  // chunk 8 + 4, then the data chunk's 8 and its bytes.
  w.u32(4 + 8 + 20 + 8 + 4 + 8 + static_cast<uint32_t>(data.size()));
  w.bytes("WAVEfmt ", 8);
  w.u32(20);
  w.u16(0x11);  // IMA ADPCM
  w.u16(1);
  w.u32(8000);
  // The average byte rate rounds down: 8000 * 244 / 481 = 4058.
  w.u32(8000 * 244 / 481);
  w.u16(244);  // block alignment
  w.u16(4);
  // Two extra format bytes follow, holding the samples per block.
  w.u16(2);
  w.u16(481);  // samples per block
  w.bytes("fact", 4);
  w.u32(4);
  // The fact chunk gives the total sample count, 113 * 481 = 54353 when all 113 frames fit.
  w.u32(static_cast<uint32_t>(ours.size()));
  w.bytes("data", 4);
  w.u32(static_cast<uint32_t>(data.size()));
  w.bytes(data.data(), data.size());
  vyx::testing::TempDir dir;
  ASSERT_TRUE(vyx::testing::WriteFileBytes(dir.file("ima.wav"), wav));
  ASSERT_EQ(
      vyx::testing::RunCommand("sox " + dir.file("ima.wav") + " -t raw -e signed -b 16 -L " + dir.file("out.raw")), 0);
  const auto raw = vyx::testing::ReadFileBytes(dir.file("out.raw"));
  ASSERT_EQ(raw.size(), 2 * ours.size());
  std::vector<int16_t> theirs(ours.size());
  std::memcpy(theirs.data(), raw.data(), raw.size());
  EXPECT_EQ(theirs, ours);
}

}  // namespace
