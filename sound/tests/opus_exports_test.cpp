// libVYXSound.so offers the libopus decoder and encoder names itself: a host
// that loads it finds them there, and they work as libopus's own.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/exports.h"
#include "testing/testsupport.h"

namespace {

TEST(VyxSoundOpus, DecoderAndEncoderNamesAreTheLibrarysOwnAndRoundTrip) {
  const std::string path = vyx::testing::BuildDir() + "/bin/libVYXSound.so";
  // RTLD_LOCAL keeps the library's symbols out of the global namespace, so the lookups below must
  // find them in this library itself.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  std::vector<std::string> names = vyx::testing::OpusDecoderNames();
  const auto& encoder = vyx::testing::OpusEncoderNames();
  names.insert(names.end(), encoder.begin(), encoder.end());
  // ExportProblems returns one entry for each name the library does not export correctly, so an
  // empty list passes.
  ASSERT_EQ(std::vector<std::string>{}, vyx::testing::ExportProblems(lib, names, "libVYXSound.so"));

  using EncCreate = void* (*)(int32_t, int, int, int*);
  using EncCtl = int (*)(void*, int, ...);
  using Encode = int32_t (*)(void*, const int16_t*, int, unsigned char*, int32_t);
  using DecCreate = void* (*)(int32_t, int, int*);
  using Decode = int (*)(void*, const unsigned char*, int32_t, int16_t*, int, int);
  using Destroy = void (*)(void*);
  auto encCreate = reinterpret_cast<EncCreate>(dlsym(lib, "opus_encoder_create"));
  auto encCtl = reinterpret_cast<EncCtl>(dlsym(lib, "opus_encoder_ctl"));
  auto encode = reinterpret_cast<Encode>(dlsym(lib, "opus_encode"));
  auto encDestroy = reinterpret_cast<Destroy>(dlsym(lib, "opus_encoder_destroy"));
  auto decCreate = reinterpret_cast<DecCreate>(dlsym(lib, "opus_decoder_create"));
  auto decode = reinterpret_cast<Decode>(dlsym(lib, "opus_decode"));
  auto decDestroy = reinterpret_cast<Destroy>(dlsym(lib, "opus_decoder_destroy"));

  int err = -1;
  // Mono 16 kHz input; err must be set to 0 on success.
  void* enc = encCreate(16000, 1, 2048 /* OPUS_APPLICATION_VOIP */, &err);
  ASSERT_NE(nullptr, enc);
  EXPECT_EQ(0, err);
  EXPECT_EQ(0, encCtl(enc, 4002 /* OPUS_SET_BITRATE */, 16000));
  int32_t bitrate = 0;
  // Reading the bitrate back confirms the earlier control call took effect.
  EXPECT_EQ(0, encCtl(enc, 4003 /* OPUS_GET_BITRATE */, &bitrate));
  EXPECT_EQ(16000, bitrate);
  void* dec = decCreate(16000, 1, &err);
  ASSERT_NE(nullptr, dec);

  // Half a second of a 440 Hz tone, 20 ms a frame: what comes back is the tone.
  std::vector<int16_t> in(320), out(320);
  double energyIn = 0, energyOut = 0;
  for (int frame = 0; frame < 25; ++frame) {
    for (int i = 0; i < 320; ++i)
      in[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (frame * 320 + i) / 16000.0));
    unsigned char packet[400];
    const int32_t n = encode(enc, in.data(), 320, packet, sizeof packet);
    ASSERT_GT(n, 0);
    // The decoder must return a full frame of 320 samples per packet.
    ASSERT_EQ(320, decode(dec, packet, n, out.data(), 320, 0));
    // The first five frames (100 ms) stay out of the energy sums, so the decoder's lead-in is not
    // compared.
    if (frame >= 5) {
      for (int i = 0; i < 320; ++i) {
        energyIn += double(in[i]) * in[i];
        energyOut += double(out[i]) * out[i];
      }
    }
  }
  // Output energy must lie within a factor of four of the input's, either way.
  EXPECT_GT(energyOut, energyIn / 4);
  EXPECT_LT(energyOut, energyIn * 4);
  encDestroy(enc);
  decDestroy(dec);
  dlclose(lib);
}

}  // namespace
