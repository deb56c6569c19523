#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "playsdk/engine/audiomixer.h"
#include "playsdk/engine/engine.h"
#include "platform/audio/waveio.h"
#include "platform/window/window.h"
#include "player/disk/soundframe.h"
#include "playsdk/engine/rqmsource.h"
#include "sound/voice/hivoice.h"
#include "testing/alsaclock/alsaclock.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "testing/fakeclock.h"

namespace {

using vyx::testing::WaitUntil;

namespace rec = vyx::testing::recorder;
using vyx::audio::MemoryAudio;

TEST(EngineSound, AudioUnitsDecodeByTheirOrigin) {
  std::vector<int16_t> pcm;
  auto frame = rec::AlawFrame(0);  // 4-byte head + 480 A-law bytes
  ASSERT_EQ(484u, frame.size());
  EXPECT_EQ(8000, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::RecorderFrame, frame.data(), frame.size(), &pcm));
  EXPECT_EQ(480u, pcm.size());  // what the A-law bytes give, not twice that
  EXPECT_EQ(8000, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::RecorderFrame, frame.data() + 4, 480, &pcm));
  EXPECT_EQ(480u, pcm.size());
  const uint8_t alaw[] = {0xD5, 0x55, 0xAA, 0x2A};
  EXPECT_EQ(16000, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::NvmALaw16k, alaw, 4, &pcm));
  EXPECT_EQ((std::vector<int16_t>{8, -8, 32256, -32256}), pcm);
  const uint8_t ulaw[] = {0xFF, 0x7F, 0x00};
  EXPECT_EQ(8000, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::NvmULaw8k, ulaw, 3, &pcm));
  EXPECT_EQ((std::vector<int16_t>{0, 0, -32124}), pcm);
  // Not a voice-codec packet, and a packet claiming more words than given.
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(0, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::RecorderFrame, junk, sizeof(junk), &pcm));
  const uint8_t cut[] = {0x00, 0x01, 0x50, 0x00, 0x11, 0x22};
  EXPECT_EQ(0, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::NvmAdpcm16k, cut, sizeof(cut), &pcm));
}

// A voice-codec packet of `samples` samples of a tone, coded in `mode`.
std::vector<uint8_t> VoicePacket(short mode, int samples) {
  std::vector<int16_t> tone(static_cast<size_t>(samples));
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(((i * 37) % 200) * 40 - 4000);
  alignas(8) uint8_t ctx[HI_VOICE_CTX_BYTES] = {};
  HI_VOICE_EncReset(ctx, mode);
  std::vector<uint8_t> packet(4 + 2 * 256);
  EXPECT_EQ(0, HI_VOICE_EncodeFrame(ctx, tone.data(), packet.data(), static_cast<short>(samples)));
  packet.resize(4 + 2 * size_t{packet[2]});
  return packet;
}

TEST(EngineSound, RecorderSoundFrameLastsWhatItDecodesTo) {
  // The frame's time in its second is laid out by this length: one shorter
  // than the sound has the next frame start over it, and that one is lost.
  std::vector<uint8_t> badIndex = VoicePacket(HI_VOICE_ADPCM_DVI4, 320);  // 82 words: not G.711 either
  badIndex[6] = 89;
  std::vector<uint8_t> alawPacketBadIndex = VoicePacket(HI_VOICE_ADPCM_DVI4, 160);  // 42 words
  alawPacketBadIndex.resize(4 + 2 * 40);
  alawPacketBadIndex[2] = 40;  // 40 words: an ADPCM length, and a G.711 one
  alawPacketBadIndex[6] = 200;
  std::vector<uint8_t> plain480(480, 0x55);
  plain480[0] = 0x00;  // as a voice head starts, but plain A-law by its size
  plain480[1] = 0x01;
  plain480[2] = 40;
  const struct Row {
    const char* what;
    std::vector<uint8_t> frame;
    size_t samples;  // decoded, 8 kHz (0: not decoded)
    int64_t us;
  } rows[] = {
      {"A-law behind a voice head", rec::AlawFrame(0), 480, 60000},
      {"plain A-law, 480 bytes", plain480, 480, 60000},
      {"ADPCM packet, 480 samples", VoicePacket(HI_VOICE_ADPCM_DVI4, 480), 480, 60000},
      {"ADPCM packet, 320 samples", VoicePacket(HI_VOICE_ADPCM_DVI4, 320), 320, 40000},
      {"ADPCM packet, 161 samples (160 sent)", VoicePacket(HI_VOICE_ADPCM_DVI4, 161), 160, 20000},
      {"G.711 packet, more words than ADPCM takes", VoicePacket(HI_VOICE_G711_A, 320), 320, 40000},
      {"step index out of range, but a G.711 length", alawPacketBadIndex, 80, 10000},
      // Not decoded: timed as before, byte for byte behind the head.
      {"step index out of range, no G.711 length", badIndex, 0, 164 * 125},
      {"plain A-law of another size", std::vector<uint8_t>(320, 0xD5), 0, 40000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<int16_t> pcm;
    const int rate =
        vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::RecorderFrame, row.frame.data(), row.frame.size(), &pcm);
    EXPECT_EQ(row.samples ? 8000 : 0, rate);
    if (rate) {
      EXPECT_EQ(row.samples, pcm.size());
    }
    EXPECT_EQ(row.us, vyxdisk::SoundFrameUs(row.frame.data(), row.frame.size()));
  }
}

TEST(EngineSound, NvmAdpcmChunkPlaysEveryPacketItHolds) {
  // 640 samples (40 ms at 16 kHz) need two packets: 480 and 160.
  std::vector<uint8_t> chunk = VoicePacket(HI_VOICE_ADPCM_DVI4, 480);
  const std::vector<uint8_t> second = VoicePacket(HI_VOICE_ADPCM_DVI4, 160);
  chunk.insert(chunk.end(), second.begin(), second.end());
  std::vector<int16_t> pcm, first;
  ASSERT_EQ(16000, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::NvmAdpcm16k, chunk.data(), 248, &first));
  ASSERT_EQ(16000, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::NvmAdpcm16k, chunk.data(), chunk.size(), &pcm));
  ASSERT_EQ(640u, pcm.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), pcm.begin()));
  // A last packet cut short loses only itself.
  ASSERT_EQ(16000, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::NvmAdpcm16k, chunk.data(), chunk.size() - 1, &pcm));
  EXPECT_EQ(first, pcm);
}

TEST(EngineSound, SoundOfAPlayingBlockIsMixedIntoTheDeviceOrDiscardedWithoutOne) {
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = 1700028800;
  spec.seconds = 1;
  spec.fps = 8;
  ASSERT_GT(rec::WriteBlockFile(dir.file("a.rqm"), spec).fileSize, 0u);
  auto& engine = vyxplay::Engine::instance();
  vyxplay::SetBlockFileSourceFactory([](const std::string& path, int ch) -> std::unique_ptr<vyxplay::MediaSource> {
    return vyxplay::RqmSource::Open(path, ch);
  });
  MemoryAudio::Use(true);
  MemoryAudio::AutoComplete(true);
  // Real time: sound is mixed at its time on the clock, a second of it.
  vyx::MemoryWindow win(32, 24);

  for (bool device : {false, true}) {
    SCOPED_TRACE(device ? "device" : "no device");
    vyxplay::AudioMixer::instance().shutdown();
    MemoryAudio::FailOpens(!device);
    long h = engine.openPath(dir.file("a.rqm"), 0, nullptr, nullptr);
    auto p = engine.get(h);
    p->setSoundOn(true);
    p->setVolume(32768);
    p->play(win.hwnd());
    ASSERT_TRUE(WaitUntil([&] { return p->ended(); }));
    EXPECT_EQ(8u, p->presentedCount());  // pictures play either way
    EXPECT_EQ(device, vyxplay::AudioMixer::instance().deviceOpen());
    if (device) {
      ASSERT_EQ(1u, MemoryAudio::OutputCount());
      auto out = MemoryAudio::Output(0);
      EXPECT_EQ(16000u, out->format().nSamplesPerSec);
      ASSERT_TRUE(WaitUntil([&] { return out->played().size() >= 2 * 960; }, 3000));
      // The tone is there, at about half volume.
      auto bytes = out->played();
      int peak = 0;
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8))));
      EXPECT_GT(peak, 1000);
    }
    engine.close(h);
  }
  vyxplay::AudioMixer::instance().shutdown();
  MemoryAudio::FailOpens(false);
  MemoryAudio::Use(false);
}

// Sound plays at normal speed and slower; faster it is muted, and a pause,
// a seek or a step to faster play takes back at once what the pane queued,
// from the mixer and from the device (whose buffers here play only when the
// test says so).
TEST(EngineSound, FasterPlayIsSilentAndAPauseOrSeekCutsTheOldSoundAtOnce) {
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = 1700028800;
  spec.seconds = 10;
  spec.fps = 8;
  spec.fullAudio = true;  // a whole second of sound each second
  ASSERT_GT(rec::WriteBlockFile(dir.file("tone.rqm"), spec).fileSize, 0u);
  auto& engine = vyxplay::Engine::instance();
  auto& mixer = vyxplay::AudioMixer::instance();
  vyxplay::SetBlockFileSourceFactory([](const std::string& path, int ch) -> std::unique_ptr<vyxplay::MediaSource> {
    return vyxplay::RqmSource::Open(path, ch);
  });
  mixer.shutdown();
  MemoryAudio::Use(true);
  MemoryAudio::AutoComplete(false);
  vyx::testing::FakeClock clock;
  clock.Hold(true);

  enum class Act { Pause, Seek, Faster, Slower };
  const struct {
    const char* what;
    Act act;
  } cases[] = {{"pause", Act::Pause}, {"seek", Act::Seek}, {"faster", Act::Faster}, {"slower", Act::Slower}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vyx::MemoryWindow win(32, 24);
    const long h = engine.openPath(dir.file("tone.rqm"), 0, nullptr, nullptr);
    auto p = engine.get(h);
    p->setSoundOn(true);
    p->play(win.hwnd());
    // A second and a half of play: the device holds its four blocks and more
    // waits in the mixer.
    ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
    while (p->curTimeMs() < int64_t{spec.startDisk} * 1000 + 1500) ASSERT_TRUE(clock.Step(1));
    ASSERT_EQ(1u, MemoryAudio::OutputCount());
    auto out = MemoryAudio::Output(0);
    ASSERT_TRUE(out->waitPending(4, vyx::testing::kWaitBoundMs));
    ASSERT_GT(mixer.queued(h), 0u);
    const size_t written = out->writeSizes().size();
    switch (c.act) {
      case Act::Pause: p->pause(true); break;
      case Act::Seek: p->seek(spec.startDisk + 5); break;
      case Act::Faster: p->fast(); break;
      case Act::Slower: p->slow(); break;
    }
    if (c.act == Act::Slower) {
      // Slower play keeps its sound (with gaps between its pieces).
      EXPECT_EQ(4u, out->pending());
      EXPECT_GT(mixer.queued(h), 0u);
    } else {
      // Nothing of the old sound is left to play.
      EXPECT_EQ(0u, out->pending());
      EXPECT_EQ(0u, mixer.queued(h));
      EXPECT_EQ(written, out->writeSizes().size());
    }
    if (c.act == Act::Faster) {
      // Two seconds of pictures at x2, with their sound units read: silent.
      const uint64_t shown = p->presentedCount();
      while (p->presentedCount() < shown + 16) ASSERT_TRUE(clock.Step(1));
      EXPECT_EQ(0u, mixer.queued(h));
      EXPECT_EQ(written, out->writeSizes().size());
    } else if (c.act == Act::Seek) {
      // The new time's sound comes once its second has played.
      ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
      while (p->curTimeMs() < (int64_t{spec.startDisk} + 6) * 1000 + 500) ASSERT_TRUE(clock.Step(1));
      EXPECT_TRUE(out->waitPending(1, vyx::testing::kWaitBoundMs));
    }
    engine.close(h);
    out->completeAll();
    mixer.shutdown();
    MemoryAudio::Use(true);  // a new device for the next case
  }
  clock.Hold(false);
  MemoryAudio::AutoComplete(true);
  MemoryAudio::Use(false);
}


// Pauses through a sound device that plays in real time, as a sound card
// does: each resume goes on from what the device had played at the pause,
// and nothing it played is heard again. The sound is noise, so any few
// samples the device logged tell where in the recording they lie.
TEST(EngineSound, ThroughADeviceThatPlaysInRealTimeAPauseHearsNothingTwice) {
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = 1700028800;
  spec.seconds = 8;
  spec.fps = 8;
  spec.fullAudio = true;
  spec.noisySound = true;
  const rec::BlockLayout layout = rec::WriteBlockFile(dir.file("noise.rqm"), spec);
  ASSERT_GT(layout.fileSize, 0u);
  // The recording's sound at 8 kHz, as the engine decodes it, and where
  // each frame starts in it, by its recorded time.
  std::vector<int16_t> sound;
  std::map<int64_t, int64_t> placeAtMs;
  uint32_t frameNo = 0;
  for (size_t i = 0; i < layout.frameTypes.size(); ++i) {
    if (layout.frameTypes[i] != rec::kAudioFrame) continue;
    placeAtMs.emplace(layout.frameUs[i] / 1000, static_cast<int64_t>(frameNo) * 480);
    const std::vector<uint8_t> f = rec::AlawFrame(frameNo++, true);
    std::vector<int16_t> pcm;
    ASSERT_EQ(8000, vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::RecorderFrame, f.data(), f.size(), &pcm));
    sound.insert(sound.end(), pcm.begin(), pcm.end());
  }
  constexpr size_t kKey = 8;  // samples that tell a place
  auto keyOf = [](auto sample, size_t at, size_t step) {
    uint64_t k = 1469598103934665603ull;
    for (size_t i = 0; i < kKey; ++i) k = (k ^ static_cast<uint16_t>(sample(at + i * step))) * 1099511628211ull;
    return k;
  };
  std::unordered_map<uint64_t, int64_t> placeOf;  // -1: more than one place
  for (size_t i = 0; i + kKey <= sound.size(); ++i) {
    auto [it, fresh] = placeOf.emplace(keyOf([&](size_t j) { return sound[j]; }, i, 1), static_cast<int64_t>(i));
    if (!fresh) it->second = -1;
  }

  auto& engine = vyxplay::Engine::instance();
  auto& mixer = vyxplay::AudioMixer::instance();
  vyxplay::SetBlockFileSourceFactory([](const std::string& path, int ch) -> std::unique_ptr<vyxplay::MediaSource> {
    return vyxplay::RqmSource::Open(path, ch);
  });
  MemoryAudio::Use(false);
  for (bool synchronised : {false, true}) {
    SCOPED_TRACE(synchronised ? "synchronised" : "own clock");
    vyx::testing::TempDir logDir;
    const std::string log = vyx::alsaclock::Setup(logDir.path());
    mixer.shutdown();  // the next sound opens the device anew
    engine.synchronise(synchronised);
    vyx::MemoryWindow win(32, 24);
    const long h = engine.openPath(dir.file("noise.rqm"), 0, nullptr, nullptr);
    auto p = engine.get(h);
    ASSERT_TRUE(p);
    p->setSoundOn(true);
    // When the mixer has each piece of sound heard (its first sample).
    std::mutex m;
    std::vector<std::pair<int64_t, int64_t>> meant;  // media ms, µs
    mixer.setHeardProbe([&](long, int64_t mediaMs, int64_t, int64_t heardUs) {
      std::lock_guard<std::mutex> lk(m);
      if (heardUs >= 0) meant.emplace_back(mediaMs, heardUs);
    });
    ASSERT_TRUE(engine.play(h, win.hwnd()));
    const int64_t startMs = int64_t{spec.startDisk} * 1000;
    constexpr int kPauses = 4;
    std::vector<std::pair<int64_t, int64_t>> pauses;  // from the pause's return to the resume
    for (int k = 1; k <= kPauses + 1; ++k) {
      // Into a second, a pause at a different place of a sound frame each time.
      ASSERT_TRUE(WaitUntil([&] { return p->curTimeMs() >= startMs + k * 1330; }));
      if (k > kPauses) break;
      ASSERT_TRUE(engine.pause(h, true));
      const int64_t pausedUs = vyx::alsaclock::RealMonotonicUs();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a pause the user makes
      pauses.emplace_back(pausedUs, vyx::alsaclock::RealMonotonicUs());
      ASSERT_TRUE(engine.pause(h, false));
    }
    engine.close(h);
    engine.synchronise(false);
    mixer.shutdown();  // the device closes: its log is whole
    mixer.setHeardProbe(nullptr);
    vyx::alsaclock::Leave();

    // Each place of the recording heard: where in the device's log (16 kHz,
    // every sample twice), first and last.
    const std::vector<vyx::alsaclock::PlayedFrame> heard = vyx::alsaclock::ReadPlayed(log);
    ASSERT_GT(heard.size(), 16000u * 3) << "the device played the sound";
    std::map<int64_t, std::pair<size_t, size_t>> heardAt;
    for (size_t j = 0; j + 2 * kKey <= heard.size(); ++j) {
      const auto it = placeOf.find(keyOf([&](size_t i) { return heard[i].sample[0]; }, j, 2));
      if (it == placeOf.end() || it->second < 0) continue;
      auto [at, fresh] = heardAt.emplace(it->second, std::make_pair(j, j));
      if (!fresh) at->second.second = j;
    }
    // A place heard again more than a sample pair later was heard twice.
    size_t twice = 0;
    for (const auto& [place, at] : heardAt) twice += at.second - at.first > 2;
    const int64_t firstPlace = heardAt.begin()->first, lastPlace = heardAt.rbegin()->first;
    const size_t missed = static_cast<size_t>(lastPlace - firstPlace + 1) - heardAt.size();
    std::printf("%s: heard %zu of %lld places (8 kHz), %zu twice, %zu left out, across %d pauses\n",
                synchronised ? "synchronised" : "own clock", heardAt.size(),
                static_cast<long long>(lastPlace - firstPlace + 1), twice, missed, kPauses);
    // The pause's time is taken to the millisecond, and the device's place
    // as its last wake-up left it: at most 2 ms a pause (a device that
    // played on what it held gave 25-55 ms).
    EXPECT_LE(twice, size_t{16} * kPauses);
    // How much later than the mixer has it heard the device plays a frame's
    // first sample (frames the engine times at their recorded start; a
    // 17-frame second runs 20 ms into the next, which then follows on).
    // Printed, not held to a bound: it is the real clock's.
    std::vector<int64_t> lagUs;
    for (const auto& [ms, us] : meant) {
      const auto f = placeAtMs.find(ms);
      if (f == placeAtMs.end()) continue;
      const auto at = heardAt.find(f->second);
      if (at != heardAt.end()) lagUs.push_back(heard[at->second.first].us - us);
    }
    ASSERT_GT(lagUs.size(), 10u);
    std::sort(lagUs.begin(), lagUs.end());
    const int64_t medianLagUs = lagUs[lagUs.size() / 2];
    std::printf("  device behind the mixer: median %lld us, least %lld, most %lld\n",
                static_cast<long long>(medianLagUs), static_cast<long long>(lagUs.front()),
                static_cast<long long>(lagUs.back()));
    // A pause stops the sound at once: the device plays on nothing it held.
    size_t heardPaused = 0;
    for (const auto& f : heard)
      for (const auto& [from, to] : pauses) heardPaused += f.us > from && f.us < to;
    EXPECT_EQ(heardPaused, 0u) << "samples (16 kHz) heard while paused";
    EXPECT_GE(lastPlace - firstPlace, int64_t{8000} * 4) << "the sound went on after the pauses";
  }
}

}  // namespace
