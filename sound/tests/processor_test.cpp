// Codec processors: the factory, G.711 capacity rules, voice-codec frame
// handling and an Opus round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "sound/audioprocessor.h"
#include "sound/voice/hivoice.h"
#include "platform/audio/waveio.h"
#include "testing/sound/soundfixtures.h"

namespace {

using vyx::audio::Pcm16;

TEST(Processors, Factory) {
  // Codec 0 (PCM) and unknown codecs get no processor.
  for (int codec : {0, 6, -1, 100}) EXPECT_EQ(CreateAudioProcessor(codec), nullptr) << codec;
  std::unique_ptr<AudioProcessor> p1(CreateAudioProcessor(1)), p3(CreateAudioProcessor(3)), p4(CreateAudioProcessor(4)),
      p5(CreateAudioProcessor(5));
  EXPECT_NE(dynamic_cast<G711AProcessor*>(p1.get()), nullptr);
  EXPECT_NE(dynamic_cast<OpusProcessor*>(p3.get()), nullptr);
  EXPECT_NE(dynamic_cast<HiVoiceADPCMAudioProcessor*>(p4.get()), nullptr);
  EXPECT_NE(dynamic_cast<CADPCM726AudioProcessor*>(p5.get()), nullptr);
}

TEST(Processors, G711CapacityAndBufferDecoders) {
  G711AProcessor a;
  std::vector<uint8_t> pcm(320, 0x10), out(200);
  int n = 160;
  // 320 PCM bytes are 160 samples, so they encode to 160 bytes. A capacity of 159 is one byte
  // short and fails.
  EXPECT_TRUE(a.Encode(pcm.data(), 320, out.data(), &n));
  EXPECT_EQ(n, 160);
  n = 159;
  EXPECT_FALSE(a.Encode(pcm.data(), 320, out.data(), &n));
  n = 200;
  EXPECT_FALSE(a.Encode(pcm.data(), 0, out.data(), &n));
  EXPECT_FALSE(a.Encode(nullptr, 320, out.data(), &n));
  short s[4];
  const unsigned char codes[2] = {0xD5, 0x55};
  int cap = 4;
  // Two codes decode to two 16-bit samples, so the capacity is counted in bytes: 4 succeeds and 3
  // fails.
  EXPECT_TRUE(G711ADecodeBuffer(codes, 2, s, &cap));
  EXPECT_EQ(cap, 4);
  cap = 3;
  EXPECT_FALSE(G711UDecodeBuffer(codes, 2, s, &cap));
  cap = 4;
  EXPECT_FALSE(G711UDecodeBuffer(codes, 0, s, &cap));
  EXPECT_FALSE(G711UDecodeBuffer(nullptr, 2, s, &cap));
}

TEST(Processors, VoiceFramesCarryExactCountsAndSplitLongBlocks) {
  const auto speech = vyx::testing::SpeechLike(1000);
  struct Case {
    int codec;
    short decMode;
  };
  for (Case c : {Case{4, 3}, Case{5, 36}}) {
    std::unique_ptr<AudioProcessor> p(CreateAudioProcessor(c.codec));
    std::vector<uint8_t> out(20480);
    // 960 bytes: one frame of exactly 480 samples (no extra sample read).
    int n = 20480;
    ASSERT_TRUE(p->Encode(speech.data(), 960, out.data(), &n));
    // Bytes 2 and 3 of a frame hold its word count, little-endian. A frame takes 4 header bytes
    // plus two bytes per word.
    const int words = out[2] | (out[3] << 8);
    EXPECT_EQ(n, 4 + 2 * words);
    // A 480-sample frame takes 122 words with codec 4 and 60 with codec 5.
    EXPECT_EQ(words, c.codec == 4 ? 122 : 60);
    // 2000 bytes: frames of 480, 480 and 40 samples.
    n = 20480;
    ASSERT_TRUE(p->Encode(speech.data(), 2000, out.data(), &n)) << c.codec;
    alignas(8) uint8_t ctx[HI_VOICE_CTX_BYTES];
    HI_VOICE_DecReset(ctx, c.decMode);
    int at = 0, frames = 0;
    // Walking the frame headers must land exactly on the encoded length.
    while (at < n) {
      at += 4 + 2 * (out[at + 2] | (out[at + 3] << 8));
      ++frames;
    }
    EXPECT_EQ(at, n);
    EXPECT_EQ(frames, 3);
    // A capacity too small for the frames fails.
    n = 100;
    // 100 bytes cannot hold even one frame; a 1-byte input is less than one sample.
    EXPECT_FALSE(p->Encode(speech.data(), 960, out.data(), &n));
    n = 20480;
    EXPECT_FALSE(p->Encode(speech.data(), 1, out.data(), &n));
  }
}

TEST(Processors, VoiceDecodeNeedsTheWholeFrame) {
  // Codec 4 decodes ADPCM frames of mode 3; its output count is exact.
  alignas(8) uint8_t enc[HI_VOICE_CTX_BYTES];
  HI_VOICE_EncReset(enc, 3);
  const auto speech = vyx::testing::SpeechLike(480);
  // 4 + 244 bytes is one mode-3 frame of 122 words, and the buffer has 8 spare bytes.
  uint8_t frame[4 + 244 + 8];
  ASSERT_EQ(HI_VOICE_EncodeFrame(enc, speech.data(), frame, 480), 0);
  std::unique_ptr<AudioProcessor> p(CreateAudioProcessor(4));
  std::vector<uint8_t> out(204800);
  int n = 204800;
  // One 248-byte frame decodes to 960 bytes, which is 480 samples.
  ASSERT_TRUE(p->Decode(frame, 248, out.data(), &n));
  EXPECT_EQ(n, 960);
  for (int shortBy : {1, 100, 245}) {
    n = 204800;
    // Any truncation, from one byte up to 245, leaves the frame incomplete and fails.
    EXPECT_FALSE(p->Decode(frame, 248 - shortBy, out.data(), &n)) << shortBy;
  }
  // Two frames back to back decode to both.
  std::vector<uint8_t> two(frame, frame + 248);
  two.insert(two.end(), frame, frame + 248);
  n = 204800;
  ASSERT_TRUE(p->Decode(two.data(), static_cast<int>(two.size()), out.data(), &n));
  // Two frames give twice the output: 1920 bytes.
  EXPECT_EQ(n, 1920);
}

TEST(Processors, OpusAccumulatesFortyMillisecondFramesAndDropsOverflow) {
  OpusProcessor p;
  WAVEFORMATEX f = Pcm16(16000);
  p.Init(&f);
  const auto tone = vyx::testing::Tone(16000, 440, 16000, 8000);
  std::vector<uint8_t> out(20480);
  int n = 20480;
  ASSERT_TRUE(p.Encode(tone.data(), 1278, out.data(), &n));
  // 1278 bytes fall two short of a 1280-byte frame (640 samples, 40 ms at 16 kHz), so they are
  // only buffered.
  EXPECT_EQ(n, 0);
  n = 20480;
  // The last two bytes complete the frame, and a packet comes out.
  ASSERT_TRUE(p.Encode(reinterpret_cast<const uint8_t*>(tone.data()) + 1278, 2, out.data(), &n));
  EXPECT_GT(n, 1);
  n = 20480;
  // A null, empty input only drains packets; with none waiting, n stays 0.
  ASSERT_TRUE(p.Encode(nullptr, 0, out.data(), &n));
  EXPECT_EQ(n, 0);
  // 20480 bytes cannot be added to what is buffered.
  std::vector<uint8_t> big(20480);
  n = 20480;
  ASSERT_TRUE(p.Encode(tone.data(), 100, out.data(), &n));
  n = 20480;
  ASSERT_TRUE(p.Encode(big.data(), 20480, out.data(), &n));
  // Data that would overflow the buffer still returns true, but n is -1.
  EXPECT_EQ(n, -1);
  // Without Init there is no encoder or decoder.
  OpusProcessor bare;
  n = 20480;
  EXPECT_FALSE(bare.Encode(tone.data(), 1280, out.data(), &n));
  EXPECT_FALSE(bare.Decode(out.data(), 10, big.data(), &n));
}

TEST(Processors, OpusOneSecondRoundTrip) {
  OpusProcessor enc, dec;
  WAVEFORMATEX f = Pcm16(16000);
  enc.Init(&f);
  dec.Init(&f);
  const auto in = vyx::testing::Tone(16000 + 1280, 440, 16000, 8000);
  std::vector<int16_t> got;
  std::vector<uint8_t> pkt(4000);
  std::vector<int16_t> pcm(102400);
  // 320 samples (640 bytes) go in per step, so every second step completes a 40 ms frame.
  for (size_t at = 0; at + 320 <= in.size(); at += 320) {
    int n = 4000;
    ASSERT_TRUE(enc.Encode(in.data() + at, 640, pkt.data(), &n));
    // Each packet decodes to 1280 bytes; the inner loop drains any further packets before the next
    // input.
    while (n > 0) {
      int m = 204800;
      ASSERT_TRUE(dec.Decode(pkt.data(), n, pcm.data(), &m));
      EXPECT_EQ(m, 1280);
      got.insert(got.end(), pcm.begin(), pcm.begin() + m / 2);
      n = 4000;
      ASSERT_TRUE(enc.Encode(nullptr, 0, pkt.data(), &n));
    }
  }
  ASSERT_GE(got.size(), 16000u);
  // Find the codec's delay, then compare a second of signal.
  double best = -1e9;
  // The best SNR over lags of up to 1000 samples absorbs the codec's delay. 12000 samples are
  // compared at each lag.
  for (int lag = 0; lag < 1000; ++lag) {
    std::vector<int16_t> want(in.begin(), in.begin() + 12000);
    std::vector<int16_t> have(got.begin() + lag, got.begin() + lag + 12000);
    best = std::max(best, vyx::testing::SnrDb(want, have));
  }
  EXPECT_GT(best, 12.0);
}

}  // namespace
