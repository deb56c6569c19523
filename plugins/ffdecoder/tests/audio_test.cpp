/*
 * Tests AudioPath against a fake backend installed for each test. They check which codec and
 * format each unit type opens, and that opening waits for sound to be on and is retried after a
 * refusal. They also check that one channel serves later types and that HEVC ignores types 21 and
 * 22 until a channel is open. Last, ReadAudioFormat must write defaults back for missing or zero
 * INI keys.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "plugins/ffdecoder/audiopath.h"
#include "platform/base/profile.h"
#include "testing/testsupport.h"

using namespace ffdec;

namespace {

// Records each open with its format and codec, returns its own channel address unless refuse is
// set, and counts plays and closes.
struct FakeAudio : AudioBackend {
  struct Open {
    WAVEFORMATEX format;
    int codec;
  };
  std::vector<Open> opens;
  std::vector<std::pair<void*, uint32_t>> plays;
  int closes = 0;
  bool refuse = false;
  int channel = 0;
  void* openPlay(const WAVEFORMATEX& f, int codec) override {
    opens.push_back({f, codec});
    return refuse ? nullptr : &channel;
  }
  void play(void* ch, const uint8_t*, uint32_t n) override { plays.emplace_back(ch, n); }
  void closePlay(void*) override { ++closes; }
};

// Clears the global backend on scope exit, so no later test reaches a destroyed fake.
struct UseBackend {
  explicit UseBackend(AudioBackend* b) { SetAudioBackend(b); }
  ~UseBackend() { SetAudioBackend(nullptr); }
};

// Only the lengths are checked, never the bytes.
const uint8_t kUnit[10] = {1, 2, 3};

}  // namespace

TEST(AudioPath, EachTypeOpensItsCodecWithItsFormat) {
  struct Case {
    int type;
    int codec;
    uint32_t rate;
  };
  // Type, expected codec and rate; the 16 kHz types open mono, the others take the INI's stereo
  // format.
  const Case cases[] = {{1, 2, 11025}, {3, 3, 11025}, {8, 1, 11025}, {21, 1, 16000}, {22, 4, 16000}};
  const WAVEFORMATEX ini = PcmFormat(11025, 16, 2);
  for (const Case& k : cases) {
    FakeAudio fake;
    UseBackend use(&fake);
    {
      // The inner scope destroys the player before closes is checked.
      AudioPath a(false, ini);
      a.setSound(true);
      EXPECT_EQ(1, a.input(kUnit, sizeof kUnit, k.type));
      ASSERT_EQ(1u, fake.opens.size()) << k.type;
      EXPECT_EQ(k.codec, fake.opens[0].codec) << k.type;
      EXPECT_EQ(k.rate, fake.opens[0].format.nSamplesPerSec) << k.type;
      const uint16_t ch = k.rate == 16000 ? 1 : 2;
      EXPECT_EQ(ch, fake.opens[0].format.nChannels);
      // Example: type 22 gives 16000*2*1 = 32000 bytes/s, and type 1 gives 11025*2*2 = 44100.
      EXPECT_EQ(k.rate * 2 * ch, fake.opens[0].format.nAvgBytesPerSec);
      EXPECT_EQ(2 * ch, fake.opens[0].format.nBlockAlign);
      EXPECT_EQ(1u, fake.plays.size());
    }
    EXPECT_EQ(1, fake.closes);  // closed with the player
  }
}

TEST(AudioPath, SoundSwitchLazyOpenAndOneChannelPerPlayer) {
  FakeAudio fake;
  UseBackend use(&fake);
  AudioPath a(false, PcmFormat(8000, 16, 1));
  EXPECT_EQ(1, a.input(kUnit, sizeof kUnit, 1));  // sound off: dropped
  // A zero length answers 0 even with sound off.
  EXPECT_EQ(0, a.input(kUnit, 0, 1));
  EXPECT_TRUE(fake.opens.empty());
  a.setSound(true);
  // A refused open leaves no channel, and the next unit opens again.
  fake.refuse = true;  // library not initialised: tried again with the next unit
  EXPECT_EQ(1, a.input(kUnit, sizeof kUnit, 22));
  EXPECT_FALSE(a.channelOpen());
  fake.refuse = false;
  EXPECT_EQ(1, a.input(kUnit, sizeof kUnit, 22));
  EXPECT_EQ(1, a.input(kUnit, 5, 1));  // a later type plays on the same channel
  ASSERT_EQ(2u, fake.opens.size());
  EXPECT_EQ(4, fake.opens[1].codec);
  // The format of the first open stays, whatever type comes later.
  EXPECT_EQ(16000u, a.format().nSamplesPerSec);  // the 16 kHz format stays
  ASSERT_EQ(2u, fake.plays.size());
  EXPECT_EQ(5u, fake.plays[1].second);
  a.setSound(false);
  EXPECT_EQ(1, a.input(kUnit, sizeof kUnit, 1));
  EXPECT_EQ(2u, fake.plays.size());
  EXPECT_TRUE(a.channelOpen());  // switching off keeps the channel
}

TEST(AudioPath, HevcOpensOnlyForItsOwnTypes) {
  FakeAudio fake;
  UseBackend use(&fake);
  AudioPath a(true, PcmFormat(8000, 16, 1));
  a.setSound(true);
  EXPECT_EQ(1, a.input(kUnit, sizeof kUnit, 21));
  EXPECT_EQ(1, a.input(kUnit, sizeof kUnit, 22));
  EXPECT_TRUE(fake.opens.empty());
  EXPECT_EQ(1, a.input(kUnit, sizeof kUnit, 8));
  ASSERT_EQ(1u, fake.opens.size());
  EXPECT_EQ(1, fake.opens[0].codec);
  EXPECT_EQ(8000u, fake.opens[0].format.nSamplesPerSec);
  EXPECT_EQ(1, a.input(kUnit, sizeof kUnit, 22));  // passed to the open channel
  EXPECT_EQ(2u, fake.plays.size());
}

TEST(AudioPath, IniKeysThatAreMissingOrZeroGetTheirDefaultsWritten) {
  vyx::testing::TempDir dir;
  const std::string ini = dir.file("Decoder_98.ini");
  vyx::testing::WriteFileText(ini, "[音频采样参数]\nSamplesPerSec=0\nChannels=2\n");
  const WAVEFORMATEX f = ReadAudioFormat(ini);
  EXPECT_EQ(8000u, f.nSamplesPerSec);
  EXPECT_EQ(16, f.wBitsPerSample);
  EXPECT_EQ(2, f.nChannels);
  // 16-bit stereo: block align 4, and 8000*4 = 32000 bytes/s.
  EXPECT_EQ(4, f.nBlockAlign);
  EXPECT_EQ(32000u, f.nAvgBytesPerSec);
  // The defaults are written back into the file, not only returned.
  EXPECT_EQ(8000u, GetPrivateProfileIntA("音频采样参数", "SamplesPerSec", 0, ini.c_str()));
  EXPECT_EQ(16u, GetPrivateProfileIntA("音频采样参数", "BitsPerSample", 0, ini.c_str()));
  EXPECT_EQ(2u, GetPrivateProfileIntA("音频采样参数", "Channels", 0, ini.c_str()));
}
