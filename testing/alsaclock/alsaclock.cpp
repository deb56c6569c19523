/*
 * Connects tests to the vyxclock plug-in and reads back what it played. Setup writes an ALSA
 * configuration that keeps the system one and adds the device, then sets the environment variables
 * that point ALSA, the wave-out layer and the plug-in's log at it. Leave removes those variables.
 * ReadPlayed walks the plug-in's binary log record by record and expands each record into one
 * entry per frame. It stops at the first record that is malformed or cut short.
 */
#include "testing/alsaclock/alsaclock.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef VYX_ALSACLOCK_MODULE
#error "VYX_ALSACLOCK_MODULE (the plug-in's absolute path) is set by the build"
#endif

namespace vyx::alsaclock {
namespace {

uint64_t GetLe(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}

// 24 bytes: magic, first-frame time, rate, channels, a zero pad and the frame count.
constexpr size_t kHeaderBytes = 4 + 8 + 4 + 2 + 2 + 4;

}  // namespace

std::string Setup(const std::string& dir) {
  const std::string conf = dir + "/vyxclock-asound.conf";
  const std::string log = dir + "/vyxclock-played.log";
  {
    std::ofstream f(conf, std::ios::trunc);
    f << "</usr/share/alsa/alsa.conf>\n"
      << "pcm_type.vyxclock {\n  lib \"" << VYX_ALSACLOCK_MODULE << "\"\n}\n"
      << "pcm.vyxclock {\n  type vyxclock\n}\n";
    if (!f) throw std::runtime_error("cannot write " + conf);
  }
  // The plug-in opens the log for appending, so records left from an earlier run would otherwise
  // be read back as well.
  std::remove(log.c_str());
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  setenv("VYX_AUDIO_DEVICE", "vyxclock", 1);
  setenv("VYX_CLOCKPCM_LOG", log.c_str(), 1);
  return log;
}

void Leave() {
  unsetenv("ALSA_CONFIG_PATH");
  unsetenv("VYX_AUDIO_DEVICE");
  unsetenv("VYX_CLOCKPCM_LOG");
}

std::vector<PlayedFrame> ReadPlayed(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::vector<PlayedFrame> out;
  size_t at = 0;
  // `at` never passes b.size(), so the subtraction cannot wrap.
  while (b.size() - at >= kHeaderBytes) {
    if (GetLe(b, at, 4) != kLogMagic) break;
    const auto first = static_cast<int64_t>(GetLe(b, at + 4, 8));
    const auto rate = static_cast<uint32_t>(GetLe(b, at + 12, 4));
    const auto channels = static_cast<uint16_t>(GetLe(b, at + 16, 2));
    const uint64_t frames = GetLe(b, at + 20, 4);
    if (rate == 0 || channels < 1 || channels > 2) break;
    const size_t body = b.size() - at - kHeaderBytes;
    // Each frame takes 2 bytes per channel: 100 stereo frames need 400 body bytes, and a shorter
    // body means a cut-off record.
    if (frames > body / (2u * channels)) break;
    at += kHeaderBytes;
    for (uint64_t k = 0; k < frames; ++k) {
      PlayedFrame p{};
      // Integer division truncates: at 16000 Hz, frame 3 gets first + 187 us (not 187.5).
      p.us = first + static_cast<int64_t>(k * 1000000 / rate);
      p.rate = rate;
      p.channels = channels;
      for (unsigned c = 0; c < channels; ++c) {
        // The 16 raw bits are read back as a signed sample.
        p.sample[c] = static_cast<int16_t>(static_cast<uint16_t>(GetLe(b, at, 2)));
        at += 2;
      }
      out.push_back(p);
    }
  }
  return out;
}

int64_t RealMonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace vyx::alsaclock
