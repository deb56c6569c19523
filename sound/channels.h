#pragma once
// The three channel kinds behind VYXSound's handles: capture, play and the
// two-way talk recorder. Each owns one worker thread and one block queue of
// the shared pool.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sound/audioprocessor.h"
#include "sound/mempool.h"
#include "platform/audio/waveio.h"
#include "platform/base/sync.h"
#include "sound/soundworker.h"
#include "sound/wavebuffer.h"

typedef void (*CapDataProc)(int codec, const void* data, int len, void* user);

class CSCapSound {
 public:
  static constexpr int kMaxQueued = 1000;
  static constexpr int kOutputBytes = 20480;

  explicit CSCapSound(MemPool* pool);
  ~CSCapSound();
  CSCapSound(const CSCapSound&) = delete;
  CSCapSound& operator=(const CSCapSound&) = delete;

  void SetCodec(int codec);
  void SetFormat(const WAVEFORMATEX* fmt);
  bool StartCapAudio(int notifyBytes);
  void StopCapAudio();  // device first, then the worker
  void Close() { StopCapAudio(); }
  void SetCapDataProc(CapDataProc proc, void* user);
  void SetVolume(double dB) { m_gainDb.store(dB); }

 private:
  void OnDeviceData(vyx::audio::WaveHeader* h);
  void WorkerProc();
  void StopDevice();
  void Deliver(const void* data, int len);

  MemPool* m_pool;
  WAVEFORMATEX m_fmt;
  int m_codec = 0;
  AudioProcessor* m_processor = nullptr;
  int m_NotifySize = 0;
  std::unique_ptr<uint8_t[]> m_pCapBuffer1, m_pCapBuffer2;
  vyx::audio::WaveHeader m_header1, m_header2;
  std::unique_ptr<vyx::audio::WaveIn> m_device;
  std::atomic<bool> m_stop{true};
  vyx::Event m_deviceEvent{false, true};
  std::mutex m_procMutex;
  CapDataProc m_proc = nullptr;
  void* m_user = nullptr;
  std::atomic<double> m_gainDb{0};
  MemPoolBuffQueue m_queue;
  MemPoolBlock* m_output = nullptr;
  SoundWorker m_worker;
};

class CSPlaySound {
 public:
  static constexpr int kMaxQueued = 100;
  static constexpr int kDecodeBytes = 204800;
  static constexpr int kStartAfter = 10;  // plays once more than this many wait

  explicit CSPlaySound(MemPool* pool);
  ~CSPlaySound();
  CSPlaySound(const CSPlaySound&) = delete;
  CSPlaySound& operator=(const CSPlaySound&) = delete;

  void Open(const WAVEFORMATEX* fmt, int codec);
  // Queues one buffer (decoded first for codecs other than 0); full queues
  // and failed decodes drop it.
  void PlayAudio(const void* data, int len);
  void SetVolume(double dB) { m_gainDb.store(dB); }
  double Volume() const { return m_gainDb.load(); }
  void Pause(bool pause) { m_paused.store(pause); }
  void Clear() { m_queue.Clear(); }
  int Queued() { return m_queue.Size(); }
  void Close();

 private:
  void WorkerProc();
  void QueueBytes(const uint8_t* data, int len);

  MemPool* m_pool;
  int m_codec = 0;
  AudioProcessor* m_processor = nullptr;
  std::atomic<double> m_gainDb{0};
  std::atomic<bool> m_paused{false};
  MemPoolBuffQueue m_queue;
  WaveBuffer m_wave;
  SoundWorker m_worker;
  bool m_closed = false;
};

class CSRecordSound {
 public:
  static constexpr int kMaxQueued = 100;
  static constexpr int kMixBytes = 204800;
  static constexpr uint8_t kClientTag = 1;
  static constexpr uint8_t kDevTag = 2;

  CSRecordSound(MemPool* pool, const char* path);
  ~CSRecordSound();
  CSRecordSound(const CSRecordSound&) = delete;
  CSRecordSound& operator=(const CSRecordSound&) = delete;

  void Open(const WAVEFORMATEX* fmt, int codec);
  void Write(uint8_t tag, const void* data, int len);
  void Clear() { m_queue.Clear(); }
  int Queued() { return m_queue.Size(); }
  // True while the worker gathers blocks (ten or fewer queued) rather than
  // pairing them.
  bool Gathering() const { return m_gathering.load(); }
  bool FileOpen() const { return m_file != nullptr; }
  void Close();
  // For tests, set before Open: runs on the worker once it holds the partner
  // block of a pair, before it mixes it.
  void SetPartnerTakenHook(std::function<void()> hook) { m_partnerTaken = std::move(hook); }

 private:
  void WorkerProc();
  void WriteMix(int length);

  MemPool* m_pool;
  int m_codec = 0;
  AudioProcessor* m_processor = nullptr;
  MemPoolBuffQueue m_queue;
  SoundWorker m_worker;
  FILE* m_file = nullptr;
  int m_dataBytes = 0;
  std::vector<uint8_t> m_mix;
  uint8_t m_pendingTag = 0;
  int m_pendingLength = 0;
  bool m_closed = false;
  std::atomic<bool> m_gathering{false};
  std::function<void()> m_partnerTaken;
};

// The 44-byte header of the talk recorder's WAV files.
void BuildWavHeader(const WAVEFORMATEX& fmt, int dataBytes, uint8_t out[44]);
