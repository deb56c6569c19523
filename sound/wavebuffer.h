#pragma once
// The output ring of a play channel: 16 buffers of 400 bytes on the wave-out
// device, with a semaphore counting the buffers the device has given back.
#include <atomic>
#include <memory>

#include "platform/audio/waveio.h"
#include "sound/swsync.h"

class WaveBuffer {
 public:
  static constexpr int kCount = 16;
  static constexpr int kSize = 400;

  WaveBuffer();
  ~WaveBuffer();
  WaveBuffer(const WaveBuffer&) = delete;
  WaveBuffer& operator=(const WaveBuffer&) = delete;

  // Opens the output device; false (logged) when it cannot be opened.
  bool openWave(const WAVEFORMATEX* fmt);
  // Fills the ring and sends every full buffer. While waiting for a free
  // buffer it gives up once *keepGoing turns false.
  void Write(const uint8_t* data, int n, const std::atomic<bool>* keepGoing = nullptr);
  // Sends the partly filled buffer (only its filled bytes), then waits for
  // every buffer to come back, at most as long as playing the ring takes
  // plus a second.
  void Flush();
  void Close();
  bool IsOpen() const { return m_open; }

 private:
  struct Element {
    vyx::audio::WaveHeader header;
    uint8_t data[kSize];
    int fill = 0;
  };
  void Send(Element& e, int bytes);

  CSWSemaphore m_sem;
  Element m_elements[kCount];
  int m_index = 0;
  bool m_needFree = true;
  std::unique_ptr<vyx::audio::WaveOut> m_device;
  bool m_open = false;
  DWORD m_flushWaitMs = 1400;
};
