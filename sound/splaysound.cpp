/*
 * Plays audio through a worker thread fed by a queue of pool blocks. PlayAudio copies PCM straight
 * into a block, or decodes other codecs into a scratch block first, and applies the gain to the
 * copy. The worker sleeps until more than kStartAfter blocks are queued, then writes one block per
 * semaphore count until a 10 ms wait finds none. Open must run first, because it sets the codec
 * and starts the worker.
 */
#include <cstring>

#include "sound/channels.h"
#include "platform/base/clock.h"
#include "platform/base/debuglog.h"
#include "sound/soundgain.h"

CSPlaySound::CSPlaySound(MemPool* pool) : m_pool(pool), m_queue(pool) {}

CSPlaySound::~CSPlaySound() { Close(); }

void CSPlaySound::Open(const WAVEFORMATEX* fmt, int codec) {
  m_codec = codec;
  m_processor = CreateAudioProcessor(codec);
  if (m_processor) m_processor->Init(fmt);
  if (fmt) m_wave.openWave(fmt);
  m_worker.Start([this] { WorkerProc(); });
}

void CSPlaySound::QueueBytes(const uint8_t* data, int len) {
  // A failed allocation drops the data without any report.
  MemPoolBlock* b = m_pool->Alloc(len);
  if (!b) return;
  std::memcpy(b->data, data, len);
  b->used = len;
  // The gain scales the pool's copy, never the caller's bytes.
  ApplyGainDb(b->data, len, m_gainDb.load());
  // A negative Push result means the queue refused the block, so it goes back to the pool.
  if (m_queue.Push(b) < 0) m_pool->Free(b);
}

void CSPlaySound::PlayAudio(const void* data, int len) {
  if (!data || len <= 0) return;
  // A full queue drops new audio rather than blocking the caller.
  if (m_queue.Size() >= kMaxQueued) return;
  if (m_codec == SOUND_CODEC_PCM) {
    QueueBytes(static_cast<const uint8_t*>(data), len);
    return;
  }
  if (!m_processor) return;
  MemPoolBlock* d = m_pool->Alloc(kDecodeBytes);
  if (!d) return;
  // out is the scratch block's capacity going in and the decoded byte count coming out.
  int out = kDecodeBytes;
  if (m_processor->Decode(data, len, d->data, &out) && out > 0) QueueBytes(d->data, out);
  // The scratch block is freed on every path, because QueueBytes has already copied what it
  // needed.
  m_pool->Free(d);
}

void CSPlaySound::WorkerProc() {
  while (m_worker.Running()) {
    // The worker waits for a backlog before it plays, and goes back to waiting whenever the queue
    // drains.
    if (m_paused.load() || m_queue.Size() <= kStartAfter) {
      vyx::SleepUs(10000);
      continue;
    }
    OutputDebugStringA("while");
    while (m_worker.Running()) {
      // A 10 ms wait with no block ends the drain and returns the worker to the backlog check.
      if (!m_queue.Wait(10)) break;
      if (m_paused.load()) {
        // The count taken stands for a block that stays queued: give it back.
        m_queue.Signal();
        vyx::SleepUs(10000);
        continue;
      }
      MemPoolBlock* b = m_queue.Pop();
      if (!b) continue;
      OutputDebugStringA("write");
      m_wave.Write(b->data, b->used, m_worker.RunningFlag());
      m_pool->Free(b);
    }
  }
}

void CSPlaySound::Close() {
  if (m_closed) return;
  m_closed = true;
  // The worker is stopped first, so nothing pops or writes while the wave output closes and the
  // queue is cleared.
  m_worker.Stop();
  m_wave.Flush();
  m_wave.Close();
  m_queue.Clear();
  delete m_processor;
  m_processor = nullptr;
}
