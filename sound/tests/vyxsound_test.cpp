// The VYXSOUND_* interface through libVYXSound.so, on the in-memory wave
// devices (and once on ALSA's file device).
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/audio/waveio.h"
#include "platform/base/debuglog.h"
#include "testing/sound/soundfixtures.h"
#include "testing/testsupport.h"
#include "sound/voice/companding.h"
#include "sound/vyxsound.h"
#include "testing/fakeclock.h"

namespace {

using vyx::testing::WaitUntil;

using vyx::audio::MemoryAudio;

using vyx::audio::Pcm16;

std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
  // Copies the samples into bytes in host order, for calls that take byte buffers.
  std::vector<uint8_t> b(2 * s.size());
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// Lets `parked` held waits end and waits until each of their threads is
// parked in its next one: every worker has looked at its queue once more.
bool StepAll(vyx::testing::FakeClock& clock, int parked) {
  // Counts waits before the release; done once the clock has seen `parked` new waits and exactly
  // that many threads are blocked again.
  const size_t asked = clock.WaitCount();
  clock.Release(parked);
  return WaitUntil([&] { return clock.WaitCount() >= asked + parked && clock.Blocked() == parked; });
}

class Sound : public ::testing::Test {
 protected:
  // Each Sound test runs on the in-memory wave devices with a live manager; TearDown expects
  // UnInit to report 1 and switches the memory devices off again.
  void SetUp() override {
    MemoryAudio::Use(true);
    ASSERT_EQ(VYXSOUND_Init(), 1);
  }
  void TearDown() override {
    EXPECT_EQ(VYXSOUND_UnInit(), 1);
    MemoryAudio::Use(false);
  }
};

TEST(SoundNoInit, CallsWithoutAManager) {
  WAVEFORMATEX f = Pcm16();
  // No VYXSOUND_Init here: opens return null, play, pause and close return 0, yet SetVolumeDB on a
  // null handle and UnInit both report 1.
  EXPECT_EQ(VYXSOUND_OpenAudioPlay(&f, 0), nullptr);
  EXPECT_EQ(VYXSOUND_OpenAudioWrite(&f, 0, "/tmp/x.wav"), nullptr);
  vyx::DebugLogCapture log;
  EXPECT_EQ(VYXSOUND_OpenAudioCap(&f, 0, 320), nullptr);
  // The capture open writes this line to the debug log when it fails.
  EXPECT_TRUE(log.contains("VYXSOUND_OpenAudioCap NULL"));
  int dummy = 0;
  EXPECT_EQ(VYXSOUND_PlayAudio(&dummy, "ab", 2), 0);
  EXPECT_EQ(VYXSOUND_SetVolumeDB(nullptr, 3), 1);
  EXPECT_EQ(VYXSOUND_GetSoundVolume(nullptr), 0);
  EXPECT_EQ(VYXSOUND_PausePlayAudio(&dummy, 1), 0);
  EXPECT_EQ(VYXSOUND_CloseAudioPlay(&dummy), 0);
  EXPECT_EQ(VYXSOUND_UnInit(), 1);
}

TEST(SoundNoInit, InitTwiceKeepsOneManagerAndClearNamesAreOneEntry) {
  EXPECT_EQ(VYXSOUND_Init(), 1);
  // A second Init also returns 1, and the single UnInit after it is all this test calls.
  EXPECT_EQ(VYXSOUND_Init(), 1);
  EXPECT_EQ(VYXSOUND_UnInit(), 1);
  // dlopen of a null path gives the main program's handle; equal addresses for both names show
  // they are one exported function.
  void* self = dlopen(nullptr, RTLD_NOW);
  EXPECT_EQ(dlsym(self, "VYXSOUND_ClearPlayAudioBuffer"), dlsym(self, "VYXSOUND_ClearRecordAudioBuffer"));
  // libopus is linked, not re-exported.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "VYXSOUND_opus_decode"), nullptr);
}

TEST_F(Sound, PlayStartsAtTheEleventhBlockAndDrainsInOrder) {
  MemoryAudio::AutoComplete(true);
  // The worker's idle naps are held: it looks at its queue once per step.
  vyx::testing::FakeClock clock;
  // Hold makes every worker nap block on the fake clock until released.
  clock.Hold(true);
  WAVEFORMATEX f = Pcm16();
  void* h = VYXSOUND_OpenAudioPlay(&f, 0);
  ASSERT_NE(h, nullptr);
  auto dev = MemoryAudio::Output(0);
  ASSERT_TRUE(dev);
  std::vector<uint8_t> all;
  // Ten blocks of 400 bytes, each filled with its own index.
  for (int i = 0; i < 10; ++i) {
    std::vector<uint8_t> b(400, static_cast<uint8_t>(i));
    all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(VYXSOUND_PlayAudio(h, b.data(), 400), 1);
  }
  // Waits until the play worker is parked in a held nap.
  EXPECT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
  // One look at the queue while it holds ten blocks: nothing reaches the device yet.
  EXPECT_TRUE(clock.Step());
  EXPECT_TRUE(dev->played().empty());
  // With naps no longer held the worker runs freely; the eleventh block starts playback.
  clock.Hold(false);
  std::vector<uint8_t> b(400, 10);
  all.insert(all.end(), b.begin(), b.end());
  VYXSOUND_PlayAudio(h, b.data(), 400);
  EXPECT_TRUE(WaitUntil([&] { return dev->played().size() == all.size(); }));
  // All 4400 bytes arrive in queue order.
  EXPECT_EQ(dev->played(), all);
  EXPECT_EQ(VYXSOUND_CloseAudioPlay(h), 1);
}

TEST_F(Sound, PauseKeepsBlocksAndAFullQueueDrops) {
  MemoryAudio::AutoComplete(true);
  WAVEFORMATEX f = Pcm16();
  vyx::testing::FakeClock clock;
  clock.Hold(true);
  void* h = VYXSOUND_OpenAudioPlay(&f, 0);
  auto dev = MemoryAudio::Output(0);
  // Paused before anything is queued, so no block can reach the device.
  EXPECT_EQ(VYXSOUND_PausePlayAudio(h, 1), 1);
  // Of 105 blocks the queue keeps 100 and the last five are dropped, though every call returns 1.
  for (int i = 0; i < 105; ++i) {
    std::vector<uint8_t> b(400, static_cast<uint8_t>(i));
    EXPECT_EQ(VYXSOUND_PlayAudio(h, b.data(), 400), 1);  // success also when dropped
  }
  // Paused with a full queue, the worker looks and naps again.
  EXPECT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
  EXPECT_TRUE(clock.Step());
  EXPECT_TRUE(dev->played().empty());
  clock.Hold(false);
  EXPECT_EQ(VYXSOUND_PausePlayAudio(h, 0), 1);
  // Once resumed exactly the 100 kept blocks play: first byte 0, last byte 99.
  EXPECT_TRUE(WaitUntil([&] { return dev->played().size() == 100 * 400; }));
  auto played = dev->played();
  EXPECT_EQ(played.front(), 0);
  EXPECT_EQ(played.back(), 99);
  VYXSOUND_CloseAudioPlay(h);
}

TEST_F(Sound, GainScalesThePlayedCopyNotTheCallersBuffer) {
  MemoryAudio::AutoComplete(true);
  WAVEFORMATEX f = Pcm16();
  void* h = VYXSOUND_OpenAudioPlay(&f, 0);
  auto dev = MemoryAudio::Output(0);
  // 6.0206 dB is about 20 * log10(2), a factor of two; GetSoundVolume reports it as 6.
  EXPECT_EQ(VYXSOUND_SetVolumeDB(h, 6.0206), 1);  // x2
  EXPECT_EQ(VYXSOUND_GetSoundVolume(h), 6);
  std::vector<int16_t> s = {1000, -1000, 20000, -20000};
  // Padding to 200 samples makes each call 400 bytes; eleven of them pass the ten-block start.
  s.resize(200, 3);
  const auto bytes = Bytes(s);
  auto mine = bytes;
  for (int i = 0; i < 11; ++i) VYXSOUND_PlayAudio(h, mine.data(), static_cast<int>(mine.size()));
  // The gain is applied to the queued copy; the caller's bytes stay as written.
  EXPECT_EQ(mine, bytes);
  ASSERT_TRUE(WaitUntil([&] { return dev->played().size() >= 400; }));
  auto played = dev->played();
  int16_t out[4];
  std::memcpy(out, played.data(), 8);
  // 1000 and -1000 double exactly; 20000 and -20000 would reach 40000 and -40000 and saturate at
  // 32767 and -32768.
  EXPECT_EQ(out[0], 2000);
  EXPECT_EQ(out[1], -2000);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], -32768);
  VYXSOUND_CloseAudioPlay(h);
}

TEST_F(Sound, CloseFlushesOnlyTheFilledBytes) {
  MemoryAudio::AutoComplete(true);
  WAVEFORMATEX f = Pcm16();
  void* h = VYXSOUND_OpenAudioPlay(&f, 0);
  auto dev = MemoryAudio::Output(0);
  std::vector<uint8_t> b(100, 7);
  // Eleven 100-byte writes fill two 400-byte blocks and leave 300 bytes in a third.
  for (int i = 0; i < 11; ++i) VYXSOUND_PlayAudio(h, b.data(), 100);
  ASSERT_TRUE(WaitUntil([&] { return dev->played().size() == 800; }));
  VYXSOUND_CloseAudioPlay(h);
  // The close sends the partial block with its 300 filled bytes, not a full 400.
  EXPECT_EQ(dev->writeSizes(), (std::vector<uint32_t>{400, 400, 300}));
  EXPECT_EQ(dev->played().size(), 1100u);
  EXPECT_FALSE(dev->isOpen());
}

TEST_F(Sound, DecodingPlayChannelsAndTheirLimits) {
  MemoryAudio::AutoComplete(true);
  WAVEFORMATEX f = Pcm16();
  // Codec 1 decodes A-law codes to 16-bit PCM before playing; codec 6 opens a channel that plays
  // nothing, as the check at the end expects.
  void* alaw = VYXSOUND_OpenAudioPlay(&f, 1);
  void* none = VYXSOUND_OpenAudioPlay(&f, 6);
  ASSERT_NE(alaw, nullptr);
  ASSERT_NE(none, nullptr);
  auto devA = MemoryAudio::Output(0);
  auto devN = MemoryAudio::Output(1);
  // Over 102400 code bytes would decode past the 204800-byte block: dropped.
  std::vector<uint8_t> huge(102401, 0xD5);
  EXPECT_EQ(VYXSOUND_PlayAudio(alaw, huge.data(), static_cast<int>(huge.size())), 1);
  std::vector<uint8_t> codes(160);
  std::vector<uint8_t> want;
  for (int i = 0; i < 11; ++i) {
    // Codes differ per block and wrap at 256, so order and content are both checked.
    for (int k = 0; k < 160; ++k) codes[k] = static_cast<uint8_t>(i * 16 + k);
    for (uint8_t c : codes) {
      int16_t s = vyx::voice::AlawToLinear(c);
      // Expected PCM bytes in little-endian order.
      want.push_back(static_cast<uint8_t>(s));
      want.push_back(static_cast<uint8_t>(s >> 8));
    }
    VYXSOUND_PlayAudio(alaw, codes.data(), 160);
    VYXSOUND_PlayAudio(none, codes.data(), 160);
  }
  // Eleven blocks give 3520 bytes; waiting for ten blocks, 3200, then closing leaves the close to
  // deliver the rest, all of which the comparison expects.
  ASSERT_TRUE(WaitUntil([&] { return devA->played().size() >= 3200; }));
  VYXSOUND_CloseAudioPlay(alaw);
  VYXSOUND_CloseAudioPlay(none);
  EXPECT_EQ(devA->played(), want);
  EXPECT_TRUE(devN->played().empty());
}

TEST_F(Sound, PlayWithoutADeviceDiscards) {
  // Every device open fails; the play channel still gets a handle and logs the failure code 2.
  MemoryAudio::FailOpens(true);
  vyx::DebugLogCapture log;
  WAVEFORMATEX f = Pcm16();
  void* h = VYXSOUND_OpenAudioPlay(&f, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(log.contains("WaveBuffer openWave failed:2"));
  std::vector<uint8_t> b(400, 1);
  // Blocks are still accepted with 1, with no device to take them.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(VYXSOUND_PlayAudio(h, b.data(), 400), 1);
  EXPECT_EQ(VYXSOUND_CloseAudioPlay(h), 1);
  // No output device stays registered.
  EXPECT_EQ(MemoryAudio::OutputCount(), 0u);
}

// Collects what the capture worker delivers; the mutex guards both lists because Proc runs on that
// worker's thread while the test reads count().
struct Captured {
  std::mutex m;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int> codecs;
  static void Proc(int codec, const void* data, int len, void* user) {
    auto* self = static_cast<Captured*>(user);
    std::lock_guard<std::mutex> lk(self->m);
    self->codecs.push_back(codec);
    self->packets.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  }
  size_t count() {
    std::lock_guard<std::mutex> lk(m);
    return packets.size();
  }
};

TEST_F(Sound, CaptureOpenFailures) {
  WAVEFORMATEX f = Pcm16();
  vyx::DebugLogCapture log;
  // Notify sizes of 0 and -5 are refused and each logs its value; both attempts also log the
  // common failure line, so it appears twice.
  EXPECT_EQ(VYXSOUND_OpenAudioCap(&f, 0, 0), nullptr);
  EXPECT_EQ(VYXSOUND_OpenAudioCap(&f, 0, -5), nullptr);
  EXPECT_TRUE(log.contains("CSCapSound StartCapAudio m_NotifySize error:0"));
  EXPECT_TRUE(log.contains("CSCapSound StartCapAudio m_NotifySize error:-5"));
  EXPECT_EQ(log.count("VYXSOUND_OpenAudioCap StartCapAudio failed"), 2u);
  // With device opens failing, a valid size of 320 still yields null and logs open error 2.
  MemoryAudio::FailOpens(true);
  EXPECT_EQ(VYXSOUND_OpenAudioCap(&f, 0, 320), nullptr);
  EXPECT_TRUE(log.contains("waveInOpen Failed!Audio can not be open,ret:2"));
}

TEST_F(Sound, CaptureDeliversRawPcmWithGain) {
  WAVEFORMATEX f = Pcm16();
  void* h = VYXSOUND_OpenAudioCap(&f, 0, 320);
  ASSERT_NE(h, nullptr);
  Captured got;
  EXPECT_EQ(VYXSOUND_SetCapDataProc(h, &Captured::Proc, &got), 1);
  // -6.0206 dB is just under half, so 1000 becomes 499 and -31, about -15.4999, truncates to -15.
  EXPECT_EQ(VYXSOUND_SetCapVolume(h, -6.0206), 1);  // x0.49999...
  auto dev = MemoryAudio::Input(0);
  ASSERT_TRUE(dev && dev->isStarted());
  std::vector<int16_t> s(160, 1000);
  s[0] = -31;
  const auto b = Bytes(s);
  for (int i = 0; i < 5; ++i) {
    // Each delivery waits until the worker has a buffer queued on the device.
    ASSERT_TRUE(dev->waitQueued(1, vyx::testing::kWaitBoundMs));
    ASSERT_TRUE(dev->deliver(b.data(), b.size()));
  }
  ASSERT_TRUE(WaitUntil([&] { return got.count() == 5; }));
  {
    std::lock_guard<std::mutex> lk(got.m);
    int16_t first[2];
    std::memcpy(first, got.packets[0].data(), 4);
    EXPECT_EQ(first[0], -15);  // truncated toward zero
    EXPECT_EQ(first[1], 499);
    // Codec 0 is reported with the raw PCM packets.
    EXPECT_EQ(got.codecs[0], 0);
  }
  EXPECT_EQ(VYXSOUND_CloseAudioCap(h), 1);
  EXPECT_FALSE(dev->isOpen());
}

// Holds the capture worker inside the callback until open is set, recording how many calls have
// begun and the first byte of the latest packet.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0};
  std::atomic<int> lastByte{-1};
  static void Proc(int, const void* data, int len, void* user) {
    auto* g = static_cast<Gate*>(user);
    if (len > 0) g->lastByte = static_cast<const uint8_t*>(data)[0];
    g->calls++;
    std::unique_lock<std::mutex> lk(g->m);
    g->cv.wait(lk, [&] { return g->open; });
  }
};

TEST_F(Sound, CaptureQueueDropsBeyondAThousandBlocks) {
  WAVEFORMATEX f = Pcm16();
  // A notify size of 64 makes each 64-byte delivery one block.
  void* h = VYXSOUND_OpenAudioCap(&f, 0, 64);
  ASSERT_NE(h, nullptr);
  Gate gate;
  VYXSOUND_SetCapDataProc(h, &Gate::Proc, &gate);
  auto dev = MemoryAudio::Input(0);
  std::vector<uint8_t> b(64, 1);
  // The first block holds the worker in the callback; then 1000 queue and the
  // rest are dropped.
  ASSERT_TRUE(dev->deliver(b.data(), 64));
  ASSERT_TRUE(WaitUntil([&] { return gate.calls.load() == 1; }));
  // With the worker held, 1100 more blocks arrive: 1000 queue and 100 are dropped.
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(dev->deliver(b.data(), 64));
  {
    std::lock_guard<std::mutex> lk(gate.m);
    gate.open = true;
  }
  gate.cv.notify_all();
  // The first call plus the 1000 queued make 1001.
  EXPECT_TRUE(WaitUntil([&] { return gate.calls.load() >= 1001; }));
  // A marker block behind them comes next: nothing else was kept.
  const std::vector<uint8_t> marker(64, 2);
  ASSERT_TRUE(dev->waitQueued(1, vyx::testing::kWaitBoundMs));
  ASSERT_TRUE(dev->deliver(marker.data(), 64));
  EXPECT_TRUE(WaitUntil([&] { return gate.lastByte.load() == 2; }));
  // The marker is call 1002: none of the 100 dropped blocks was delivered.
  EXPECT_EQ(gate.calls.load(), 1002);
  VYXSOUND_CloseAudioCap(h);
}

TEST_F(Sound, CaptureSplitsLongBlocksIntoVoiceFrames) {
  WAVEFORMATEX f = Pcm16();
  for (int codec : {4, 5}) {
    // A notify size of 1920 bytes is 960 samples, split into two 480-sample frames.
    void* h = VYXSOUND_OpenAudioCap(&f, codec, 1920);
    ASSERT_NE(h, nullptr);
    Captured got;
    VYXSOUND_SetCapDataProc(h, &Captured::Proc, &got);
    // The channel just opened owns the newest input device.
    auto dev = MemoryAudio::Input(MemoryAudio::InputCount() - 1);
    const auto speech = Bytes(vyx::testing::SpeechLike(960));
    ASSERT_TRUE(dev->deliver(speech.data(), speech.size()));
    ASSERT_TRUE(WaitUntil([&] { return got.count() == 2; }));
    VYXSOUND_CloseAudioCap(h);
    // Two frames of 480 samples each; each decodes with its codec's mode.
    alignas(8) uint8_t ctx[HI_VOICE_CTX_BYTES];
    // Codec 4 packets decode as mode 3, IMA with header, 4 + 244 bytes; codec 5 packets as mode
    // 36, 2-bit G.726 MSB first, 4 + 120 bytes.
    HI_VOICE_DecReset(ctx, codec == 4 ? 3 : 36);
    for (auto& p : got.packets) {
      ASSERT_EQ(p.size(), codec == 4 ? 4u + 244 : 4u + 120);
      short pcm[600];
      short n = 0;
      EXPECT_EQ(HI_VOICE_DecodeFrame(ctx, p.data(), pcm, &n), 0);
      EXPECT_EQ(n, 480);
    }
  }
}

TEST_F(Sound, CaptureOpusPackets) {
  WAVEFORMATEX f = Pcm16(16000);
  // Opus at 16 kHz; each 640-byte block is 320 samples, 20 ms, so two blocks make each 40 ms
  // packet.
  void* h = VYXSOUND_OpenAudioCap(&f, 3, 640);
  ASSERT_NE(h, nullptr);
  Captured got;
  VYXSOUND_SetCapDataProc(h, &Captured::Proc, &got);
  auto dev = MemoryAudio::Input(0);
  const auto tone = Bytes(vyx::testing::Tone(16000, 440, 16000, 8000));
  for (size_t at = 0; at < tone.size(); at += 640) {
    // Each 640-byte block is delivered only once the device has a buffer queued for it.
    ASSERT_TRUE(dev->waitQueued(1, vyx::testing::kWaitBoundMs));
    dev->deliver(tone.data() + at, 640);
  }
  ASSERT_TRUE(WaitUntil([&] { return got.count() == 25; }));  // one per 40 ms
  VYXSOUND_CloseAudioCap(h);
  EXPECT_EQ(got.codecs[0], 3);
}

// Header fields read from fixed offsets of a 44-byte WAV header, plus the samples after it.
struct Wav {
  int channels = 0, rate = 0, byteRate = 0, align = 0, bits = 0;
  uint32_t riff = 0, dataBytes = 0;
  std::vector<int16_t> samples;
};

// Files under 44 bytes give an all-zero Wav; otherwise it takes a 16-byte fmt chunk with the data
// chunk right behind, reads offsets 4, 22, 24, 28, 32, 34 and 40 little-endian, and treats every
// byte after 44 as samples.
Wav ReadWav(const std::string& path) {
  Wav w;
  auto b = vyx::testing::ReadFileBytes(path);
  if (b.size() < 44) return w;
  auto u32 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24); };
  auto u16 = [&](size_t o) { return int(b[o] | b[o + 1] << 8); };
  w.riff = u32(4);
  w.channels = u16(22);
  w.rate = static_cast<int>(u32(24));
  w.byteRate = static_cast<int>(u32(28));
  w.align = u16(32);
  w.bits = u16(34);
  w.dataBytes = u32(40);
  w.samples.resize((b.size() - 44) / 2);
  std::memcpy(w.samples.data(), b.data() + 44, w.samples.size() * 2);
  return w;
}

TEST_F(Sound, TalkRecordingMixesBothSidesWithSaturation) {
  vyx::testing::TempDir dir;
  const std::string path = dir.file("talk.wav");
  WAVEFORMATEX f = Pcm16();
  // The worker gathers in held naps; one step after the writes it has paired
  // them all and gathers again.
  vyx::testing::FakeClock clock;
  clock.Hold(true);
  void* h = VYXSOUND_OpenAudioWrite(&f, 0, path.c_str());
  ASSERT_NE(h, nullptr);
  // The recorder's worker is parked before the writes, so all six pairs wait for one step.
  EXPECT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
  // Client blocks of 160 samples, device blocks of 100: pairs write 100.
  std::vector<int16_t> client(160, 30000), dev(100, 10000);
  client[1] = -200;
  dev[1] = 300;  // crosses a byte boundary when added per sample
  // Six pairs, each writing 100 mixed samples, 200 bytes, for 1200 data bytes.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(VYXSOUND_WriteClientAudio(h, Bytes(client).data(), 320), 1);
    EXPECT_EQ(VYXSOUND_WriteDevAudio(h, Bytes(dev).data(), 200), 1);
  }
  EXPECT_TRUE(clock.Step());
  clock.Hold(false);
  EXPECT_EQ(VYXSOUND_CloseAudioWrite(h), 1);
  Wav w = ReadWav(path);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.rate, 8000);
  EXPECT_EQ(w.byteRate, 16000);
  EXPECT_EQ(w.align, 2);
  EXPECT_EQ(w.bits, 16);
  ASSERT_EQ(w.dataBytes, 6 * 200u);
  // The RIFF size is the data plus the 36 header bytes after the size field.
  EXPECT_EQ(w.riff, w.dataBytes + 36);
  ASSERT_EQ(w.samples.size() * 2, w.dataBytes);
  // 30000 + 10000 = 40000 saturates to 32767; -200 + 300 = 100.
  EXPECT_EQ(w.samples[0], 32767);
  EXPECT_EQ(w.samples[1], 100);
  // Python's wave module reads it back.
  if (vyx::testing::HaveProgram("python3")) {
    std::string out;
    EXPECT_EQ(vyx::testing::RunCommand(
                  "python3 -c \"import wave; w=wave.open('" + path +
                      "'); print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())\"",
                  &out),
              0);
    // The frame count is dataBytes / 2, 600 here.
    EXPECT_EQ(out, "1 8000 2 " + std::to_string(w.dataBytes / 2) + "\n");
  }
}

TEST_F(Sound, UnInitClosesRecordChannelsBeforeThePoolGoes) {
  vyx::testing::TempDir dir;
  const std::string path = dir.file("left.wav");
  WAVEFORMATEX f = Pcm16();
  vyx::testing::FakeClock clock;
  clock.Hold(true);
  void* rec = VYXSOUND_OpenAudioWrite(&f, 0, path.c_str());
  void* play = VYXSOUND_OpenAudioPlay(&f, 0);
  EXPECT_NE(rec, nullptr);
  EXPECT_NE(play, nullptr);
  std::vector<uint8_t> b(200, 1);
  // Twelve client blocks of 200 bytes reach the record channel while both workers are held.
  for (int i = 0; i < 12; ++i) VYXSOUND_WriteClientAudio(rec, b.data(), 200);
  // Both workers parked, then one more look each: the recorder has written.
  EXPECT_TRUE(WaitUntil([&] { return clock.Blocked() == 2; }));
  EXPECT_TRUE(StepAll(clock, 2));
  clock.Hold(false);
  // UnInit with both channels still open must leave the file with a complete header.
  EXPECT_EQ(VYXSOUND_UnInit(), 1);
  Wav w = ReadWav(path);
  EXPECT_GT(w.dataBytes, 0u);
  EXPECT_EQ(w.riff, w.dataBytes + 36);  // the header was finished by the close
  EXPECT_EQ(w.samples.size() * 2, w.dataBytes);
  // Re-initialises so TearDown's UnInit has a manager to shut down.
  ASSERT_EQ(VYXSOUND_Init(), 1);
}

TEST_F(Sound, RecordFileThatCannotBeOpenedStillGivesAHandle) {
  WAVEFORMATEX f = Pcm16();
  // The folder does not exist, yet a handle comes back, and writes, clear and close all report 1.
  void* h = VYXSOUND_OpenAudioWrite(&f, 0, "/nonexistent-folder/x.wav");
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> b(200, 1);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(VYXSOUND_WriteDevAudio(h, b.data(), 200), 1);
  EXPECT_EQ(VYXSOUND_ClearRecordAudioBuffer(h), 1);
  EXPECT_EQ(VYXSOUND_CloseAudioWrite(h), 1);
}

TEST(SoundAlsa, PlaysThroughTheFileDeviceAsAPeerDecodes) {
  if (!vyx::testing::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  MemoryAudio::Use(false);
  vyx::testing::TempDir dir;
  const std::string raw = dir.file("played.raw");
  // ALSA's file plugin writes what it plays, raw, to played.raw; VYX_AUDIO_DEVICE selects it as
  // the PCM device.
  const std::string dev = "file:'" + raw + "',raw";
  setenv("VYX_AUDIO_DEVICE", dev.c_str(), 1);
  ASSERT_EQ(VYXSOUND_Init(), 1);
  WAVEFORMATEX f = Pcm16();
  // 20 mu-law buffers of 160 codes: 6400 bytes of PCM, 16 whole ring buffers.
  std::vector<uint8_t> codes;
  const auto speech = vyx::testing::SpeechLike(3200);
  // Codec 2 takes mu-law codes; 3200 samples give 20 buffers of 160.
  for (int16_t s : speech) codes.push_back(vyx::voice::LinearToUlaw(s));
  void* h = nullptr;
  {
    // One held nap after the writes, the worker has handed every block to
    // the device and is idle; the close then plays out what the device holds.
    vyx::testing::FakeClock clock;
    clock.Hold(true);
    h = VYXSOUND_OpenAudioPlay(&f, 2);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
    for (int i = 0; i < 20; ++i) VYXSOUND_PlayAudio(h, codes.data() + 160 * i, 160);
    EXPECT_TRUE(clock.Step());
  }
  VYXSOUND_CloseAudioPlay(h);
  VYXSOUND_UnInit();
  unsetenv("VYX_AUDIO_DEVICE");
  ASSERT_TRUE(vyx::testing::WriteFileBytes(dir.file("in.ul"), codes));
  // ffmpeg decodes the same codes as 8 kHz mono mu-law to raw 16-bit little-endian, which must
  // equal the device output byte for byte.
  ASSERT_EQ(vyx::testing::RunCommand("ffmpeg -loglevel error -y -f mulaw -ar 8000 -ac 1 -i " + dir.file("in.ul") +
                                     " -f s16le " + dir.file("peer.raw")),
            0);
  EXPECT_EQ(vyx::testing::ReadFileBytes(raw), vyx::testing::ReadFileBytes(dir.file("peer.raw")));
}

}  // namespace

namespace {

TEST(SoundAlsa, MissingDeviceRunsTheFailurePaths) {
  MemoryAudio::Use(false);
  // A PCM name ALSA cannot open.
  setenv("VYX_AUDIO_DEVICE", "vyx_no_such_pcm", 1);
  ASSERT_EQ(VYXSOUND_Init(), 1);
  WAVEFORMATEX f = Pcm16();
  vyx::DebugLogCapture log;
  EXPECT_EQ(VYXSOUND_OpenAudioCap(&f, 1, 320), nullptr);
  EXPECT_TRUE(log.contains("waveInOpen Failed!Audio can not be open"));
  // Capture on that device returned null, but play still returns a handle and accepts every write
  // with 1.
  void* h = VYXSOUND_OpenAudioPlay(&f, 0);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> b(400, 1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(VYXSOUND_PlayAudio(h, b.data(), 400), 1);
  EXPECT_EQ(VYXSOUND_CloseAudioPlay(h), 1);
  EXPECT_EQ(VYXSOUND_UnInit(), 1);
  unsetenv("VYX_AUDIO_DEVICE");
}

TEST(SoundAlsa, CapturesFromTheNullDevice) {
  MemoryAudio::Use(false);
  // ALSA's null device, which capture can read from without hardware.
  setenv("VYX_AUDIO_DEVICE", "null", 1);
  ASSERT_EQ(VYXSOUND_Init(), 1);
  WAVEFORMATEX f = Pcm16();
  void* h = VYXSOUND_OpenAudioCap(&f, 2, 320);
  ASSERT_NE(h, nullptr);
  Captured got;
  VYXSOUND_SetCapDataProc(h, &Captured::Proc, &got);
  // Five or more packets show the capture worker keeps delivering from it.
  EXPECT_TRUE(WaitUntil([&] { return got.count() >= 5; }));
  EXPECT_EQ(VYXSOUND_CloseAudioCap(h), 1);
  {
    std::lock_guard<std::mutex> lk(got.m);
    ASSERT_FALSE(got.packets.empty());
    EXPECT_EQ(got.packets[0].size(), 160u);  // 160 samples as mu-law codes
  }
  EXPECT_EQ(VYXSOUND_UnInit(), 1);
  unsetenv("VYX_AUDIO_DEVICE");
}

}  // namespace
