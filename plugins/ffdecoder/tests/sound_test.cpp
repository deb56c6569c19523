// Audio units through the loaded plug-in reach VYXSound's play channels (on
// the in-memory wave devices).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plugins/ffdecoder/tests/mdecode_plugin.h"
#include "platform/audio/waveio.h"
#include "sound/voice/companding.h"
#include "sound/vyxsound.h"
#include "testing/fakeclock.h"

using vyx::audio::MemoryAudio;

namespace {

using vyx::testing::WaitUntil;

// Each test runs against the in-memory wave devices, which finish buffers on their own. The sound
// library must initialise to 1 before any plug-in call.
class PluginSound : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    MemoryAudio::Use(true);
    MemoryAudio::AutoComplete(true);
    ASSERT_EQ(1, VYXSOUND_Init());
  }
  // Uninitialises in reverse order so later tests get real devices again.
  void TearDown() override {
    VYXSOUND_UnInit();
    MemoryAudio::Use(false);
  }
};

}  // namespace

// Runs every test once for each plug-in number, named Decoder_98 and Decoder_99.
INSTANTIATE_TEST_SUITE_P(Both, PluginSound, ::testing::Values(98, 99),
                         [](const auto& info) { return "Decoder_" + std::to_string(info.param); });

TEST_P(PluginSound, EachAudioTypeReachesAChannelOfItsCodec) {
  MDecodePlugin& d = MDecodePlugin::get(GetParam());
  ASSERT_TRUE(d.ok());
  struct Case {
    int type;
    uint32_t rate;   // of the device the channel opened
    int law;         // 1 A-law, 2 mu-law: the played samples are checked
    bool hevcOpens;  // the HEVC plug-in opens a channel for it
  };
  // Types 21 and 22 open 16 kHz devices on plug-in 98 only. The HEVC plug-in opens no channel for
  // them.
  const Case cases[] = {
      {8, 8000, 1, true}, {1, 8000, 2, true}, {21, 16000, 1, false}, {22, 16000, 0, false}, {3, 8000, 0, true}};
  std::vector<uint8_t> codes(160);
  // Multiplying by 7 wraps modulo 256, spreading the 160 codes over the byte range.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i * 7);
  for (const Case& k : cases) {
    const bool opens = GetParam() == 98 || k.hevcOpens;
    const size_t before = MemoryAudio::OutputCount();
    void* h = d.CreateHandle();
    ASSERT_EQ(1, d.OpenStream(h, nullptr, 0));
    // Sound off: dropped, still answered 1.
    EXPECT_EQ(1, d.InputData(h, codes.data(), 160, k.type, 0, 0));
    EXPECT_EQ(before, MemoryAudio::OutputCount());
    ASSERT_EQ(1, d.OpenSound(h));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(1, d.InputData(h, codes.data(), 160, k.type, 0, 0));
    ASSERT_EQ(before + (opens ? 1 : 0), MemoryAudio::OutputCount()) << "type " << k.type;
    if (opens) {
      auto dev = MemoryAudio::Output(before);
      EXPECT_EQ(k.rate, dev->format().nSamplesPerSec) << "type " << k.type;
      if (k.law) {
        // 320 bytes are the 160 samples of the first unit at two bytes each.
        ASSERT_TRUE(WaitUntil([&] { return dev->played().size() >= 320; })) << "type " << k.type;
        const auto played = dev->played();
        for (size_t i = 0; i < 160; ++i) {
          const int16_t want = k.law == 1 ? vyx::voice::AlawToLinear(codes[i]) : vyx::voice::UlawToLinear(codes[i]);
          // Samples are read as little-endian 16-bit values and must equal the companding table's
          // output for the same code.
          const int16_t got = static_cast<int16_t>(played[2 * i] | (played[2 * i + 1] << 8));
          ASSERT_EQ(want, got) << "type " << k.type << " sample " << i;
        }
      }
    }
    d.DestroyHandle(h);
    // Destroying the handle must also close the device that its channel opened.
    if (opens) {
      EXPECT_FALSE(MemoryAudio::Output(before)->isOpen());  // closed with the player
    }
  }
}
