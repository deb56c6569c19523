/*
 * Capture channel: the wave-in device records into two buffers of m_NotifySize bytes and hands
 * them back in turn. Each callback copies the recorded bytes into a pool block, queues it and
 * re-adds the buffer. A worker thread waits on the queue, applies the gain, encodes with the
 * chosen processor and passes the result to the user callback under m_procMutex. SetFormat calls
 * Init on whatever processor exists, so for Opus it must follow SetCodec. StopCapAudio stops the
 * device before the worker.
 */
#include <cstring>

#include "sound/channels.h"
#include "platform/base/debuglog.h"
#include "sound/soundgain.h"

using vyx::audio::WaveHeader;

// The default format is 16-bit PCM at 8000 Hz; one output block is reused for every encoded
// result.
CSCapSound::CSCapSound(MemPool* pool) : m_pool(pool), m_queue(pool) {
  m_fmt = vyx::audio::Pcm16(8000);
  m_output = m_pool->Alloc(kOutputBytes);
}

CSCapSound::~CSCapSound() {
  StopCapAudio();
  delete m_processor;
  m_pool->Free(m_output);
  m_queue.Clear();
}

// Replacing the codec deletes the old processor; an Opus processor stays unusable until SetFormat
// runs Init.
void CSCapSound::SetCodec(int codec) {
  m_codec = codec;
  delete m_processor;
  m_processor = CreateAudioProcessor(codec);
}

void CSCapSound::SetFormat(const WAVEFORMATEX* fmt) {
  if (fmt) m_fmt = *fmt;
  if (m_processor) m_processor->Init(&m_fmt);
}

void CSCapSound::SetCapDataProc(CapDataProc proc, void* user) {
  std::lock_guard<std::mutex> lk(m_procMutex);
  m_proc = proc;
  m_user = user;
}

bool CSCapSound::StartCapAudio(int notifyBytes) {
  m_NotifySize = notifyBytes;
  if (m_NotifySize <= 0) {
    vyx::DebugPrintf("CSCapSound StartCapAudio m_NotifySize error:%d\n", m_NotifySize);
    return false;
  }
  m_pCapBuffer1.reset(new (std::nothrow) uint8_t[m_NotifySize + 1]);
  if (!m_pCapBuffer1) {
    vyx::DebugPrintf("CSCapSound StartCapAudio new failed:%d\n", m_NotifySize);
    return false;
  }
  // The device opens before the second buffer is allocated; a failed open frees the first.
  int r = vyx::audio::OpenWaveIn(
      m_fmt, [this](WaveHeader* h) { OnDeviceData(h); }, &m_device);
  if (r != vyx::audio::kOk) {
    m_pCapBuffer1.reset();
    m_pCapBuffer2.reset();
    vyx::DebugPrintf("waveInOpen Failed!Audio can not be open,ret:%d", r);
    return false;
  }
  m_header1 = WaveHeader{};
  m_header1.data = m_pCapBuffer1.get();
  m_header1.bufferLength = static_cast<uint32_t>(m_NotifySize);
  m_pCapBuffer2.reset(new (std::nothrow) uint8_t[m_NotifySize + 1]);
  if (!m_pCapBuffer2) {
    vyx::DebugPrintf("Memory Alloc Failed! NULL == m_pCapBuffer2");
    return false;
  }
  m_header2 = WaveHeader{};
  m_header2.data = m_pCapBuffer2.get();
  m_header2.bufferLength = static_cast<uint32_t>(m_NotifySize);
  // The stop flag is cleared before buffers are added, since OnDeviceData drops data and stops
  // re-adding while it is set.
  m_stop.store(false);
  if ((r = m_device->AddBuffer(&m_header1)) != vyx::audio::kOk) {
    vyx::DebugPrintf("CSCapSound StartCapAudio waveInAddBuffer1 failed:%d\n", r);
    return false;
  }
  if ((r = m_device->AddBuffer(&m_header2)) != vyx::audio::kOk) {
    vyx::DebugPrintf("CSCapSound StartCapAudio waveInAddBuffer2 failed:%d\n", r);
    return false;
  }
  if ((r = m_device->Start()) != vyx::audio::kOk) {
    vyx::DebugPrintf("CSCapSound StartCapAudio waveInStart failed:%d\n", r);
    return false;
  }
  // The worker starts only once the device is running.
  m_worker.Start([this] { WorkerProc(); });
  return true;
}

void CSCapSound::OnDeviceData(WaveHeader* h) {
  if (m_stop.load()) return;
  // Empty callbacks and a queue of 1000 or more blocks drop the data, but the buffer is still
  // re-added.
  if (h->bytesRecorded > 0 && m_queue.Size() < kMaxQueued) {
    MemPoolBlock* b = m_pool->Alloc(static_cast<int>(h->bytesRecorded));
    if (b) {
      std::memcpy(b->data, h->data, h->bytesRecorded);
      b->used = static_cast<int>(h->bytesRecorded);
      if (m_queue.Push(b) < 0) m_pool->Free(b);
    }
  }
  // The event keeps re-adding apart from the closing of the device; a stop
  // that came in meanwhile wins.
  m_deviceEvent.wait();
  if (!m_stop.load() && m_device) m_device->AddBuffer(h);
  m_deviceEvent.set();
}

void CSCapSound::StopDevice() {
  if (!m_device) return;
  m_stop.store(true);
  // Holding the event keeps a callback from re-adding a buffer between setting the flag and
  // Stop/Reset.
  m_deviceEvent.wait();
  m_device->Stop();
  m_device->Reset();
  m_deviceEvent.set();
  // Close waits for callbacks still running; they find the stop flag set.
  m_device->Close();
  m_device.reset();
  m_pCapBuffer1.reset();
  m_pCapBuffer2.reset();
  m_NotifySize = 0;
}

void CSCapSound::StopCapAudio() {
  StopDevice();
  m_worker.Stop();
}

void CSCapSound::Deliver(const void* data, int len) {
  std::lock_guard<std::mutex> lk(m_procMutex);
  if (m_proc) m_proc(m_codec, data, len, m_user);
}

void CSCapSound::WorkerProc() {
  // The 20 ms wait lets the loop notice Running turning false.
  while (m_worker.Running()) {
    while (m_worker.Running() && m_queue.Wait(20)) {
      MemPoolBlock* b = m_queue.Pop();
      if (!b) continue;
      // Gain is applied in place to the block's bytes before any encoding.
      ApplyGainDb(b->data, b->used, m_gainDb.load());
      switch (m_codec) {
        case SOUND_CODEC_PCM: Deliver(b->data, b->used); break;
        case SOUND_CODEC_G711A:
        case SOUND_CODEC_G711U:
          if (m_processor && m_output) {
            int out = kOutputBytes;
            // G.711 gives one callback per buffer, with half the buffer's byte count.
            if (m_processor->Encode(b->data, b->used, m_output->data, &out)) Deliver(m_output->data, out);
          }
          break;
        case SOUND_CODEC_ADPCM:
        case SOUND_CODEC_G726:
          if (m_processor && m_output) {
            int out = kOutputBytes;
            if (m_processor->Encode(b->data, b->used, m_output->data, &out)) {
              // One callback per voice-codec frame.
              for (int at = 0; at + 4 <= out;) {
                // Example: a word count of 60 delivers a 124-byte frame.
                const int bytes = 4 + 2 * (m_output->data[at + 2] | (m_output->data[at + 3] << 8));
                Deliver(m_output->data + at, bytes);
                at += bytes;
              }
            }
          }
          break;
        case SOUND_CODEC_OPUS:
          if (m_processor && m_output) {
            int out = kOutputBytes;
            bool ok = m_processor->Encode(b->data, b->used, m_output->data, &out);
            // One large buffer can leave more than one Opus frame gathered; calls with no input
            // drain them until one yields 0 bytes. A first result of -1 delivers nothing, and that
            // block's PCM is lost.
            while (ok && out > 0) {
              Deliver(m_output->data, out);
              out = kOutputBytes;
              ok = m_processor->Encode(nullptr, 0, m_output->data, &out);
            }
          }
          break;
        default: break;
      }
      // Every popped block goes back to the pool, whatever the codec.
      m_pool->Free(b);
    }
  }
}
