/*
 * Drives a wave-out device through a ring of 16 fixed buffers. Write copies bytes into the current
 * buffer and sends it once it is full. A semaphore starting at 16 counts the buffers the device
 * has handed back. Each buffer takes one count before its first byte; the device callback, or a
 * refused write, returns that count.
 */
#include "sound/wavebuffer.h"

#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/debuglog.h"

WaveBuffer::WaveBuffer() : m_sem(kCount, kCount) {}

WaveBuffer::~WaveBuffer() { Close(); }

bool WaveBuffer::openWave(const WAVEFORMATEX* fmt) {
  if (m_open || !fmt) return m_open;
  for (Element& e : m_elements) {
    e.header = vyx::audio::WaveHeader{};
    e.header.data = e.data;
    e.header.bufferLength = kSize;
    e.fill = 0;
  }
  m_index = 0;
  m_needFree = true;
  int r = vyx::audio::OpenWaveOut(
      *fmt, [this](vyx::audio::WaveHeader*) { m_sem.Unlock(1, nullptr); }, &m_device);
  if (r != vyx::audio::kOk) {
    vyx::DebugPrintf("WaveBuffer openWave failed:%d\n", r);
    m_device.reset();
    return false;
  }
  const DWORD rate = fmt->nAvgBytesPerSec ? fmt->nAvgBytesPerSec : 16000;
  // At 16000 bytes per second the ring's 6400 bytes play in 400 ms, so Flush waits up to 1400 ms.
  m_flushWaitMs = 1000 + static_cast<DWORD>(uint64_t(kCount) * kSize * 1000 / rate);
  m_open = true;
  return true;
}

void WaveBuffer::Send(Element& e, int bytes) {
  e.header.bufferLength = static_cast<uint32_t>(bytes);
  e.fill = 0;
  // A buffer the device refuses never comes back: give its count back here.
  if (m_device->Write(&e.header) != vyx::audio::kOk) m_sem.Unlock(1, nullptr);
  m_needFree = true;
  m_index = (m_index + 1) % kCount;
}

void WaveBuffer::Write(const uint8_t* data, int n, const std::atomic<bool>* keepGoing) {
  if (!m_open || !data) return;
  while (n > 0) {
    if (m_needFree) {
      // Polls in 10 ms steps so a false keepGoing ends the wait; m_needFree stays set, so the next
      // Write waits again.
      while (!m_sem.Lock(10)) {
        if (keepGoing && !keepGoing->load()) return;
      }
      m_needFree = false;
    }
    Element& e = m_elements[m_index];
    const int take = n < kSize - e.fill ? n : kSize - e.fill;
    std::memcpy(e.data + e.fill, data, take);
    e.fill += take;
    data += take;
    n -= take;
    if (e.fill == kSize) Send(e, kSize);
    else break;
  }
}

void WaveBuffer::Flush() {
  if (!m_open) return;
  Element& e = m_elements[m_index];
  // Only a buffer that already holds a count may be sent.
  if (e.fill > 0 && !m_needFree) Send(e, e.fill);
  // Taking all 16 counts means every buffer has come back.
  const uint64_t deadline = vyx::MonotonicUs() / 1000 + m_flushWaitMs;
  int taken = 0;
  for (; taken < kCount; ++taken) {
    const uint64_t now = vyx::MonotonicUs() / 1000;
    if (now >= deadline || !m_sem.Lock(static_cast<DWORD>(deadline - now))) break;
  }
  // The counts taken are returned, leaving the ring free for later writes.
  if (taken > 0) m_sem.Unlock(taken, nullptr);
}

void WaveBuffer::Close() {
  if (!m_device) return;
  m_device->Reset();
  m_device->Close();
  m_device.reset();
  m_open = false;
}
