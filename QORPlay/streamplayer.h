#pragma once
// One port of the stream player: a live stream (direct or buffered input) or
// a played stream record file, with recording.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "QORPlay/ringbuffer.h"
#include "QORPlay/streamdecoder.h"
#include "QORPlay/streamrecord.h"
#include "platform/base/sync.h"
#include "platform/base/wintypes.h"

namespace qorplay {

class CStreamPlayer {
 public:
  static constexpr int kRingBytes = 1000000;

  CStreamPlayer();
  ~CStreamPlayer();
  CStreamPlayer(const CStreamPlayer&) = delete;
  CStreamPlayer& operator=(const CStreamPlayer&) = delete;

  // 0, or -2 when the port could not be opened (it is left closed).
  int OpenStream(HWND hwnd, const uint8_t* head, bool direct);
  int OpenFile(HWND hwnd, const char* path);
  // Stops the port's thread first, then recording, display and decoder.
  void Close();
  bool HasFileThread() const { return m_fileThread.joinable(); }
  // Stops the file thread and closes the file.
  void StopFileThread();

  int InputData(const uint8_t* data, int length);

  bool IsFilePort() const { return m_isFile; }
  void Play();
  void Pause();
  // Pauses and rewinds to the first record; the file thread does the rewind.
  void Stop();
  bool SetPlaySpeed(int speed);
  float SpeedFactor() const { return m_speed.load(); }
  bool SetPos(int seconds);
  int GetPos() const;
  int Duration() const { return m_duration; }
  bool Playing() const { return m_playing.load(); }

  int RecordStream(const char* path);
  void StopRecordStream();

  bool Screenshot(const char* path) { return m_decoder.RequestScreenshot(path); }
  void SetOsd(bool on) { m_decoder.Display().SetOsd(on); }
  bool GetOsdDc(HDC* phdc) { return m_decoder.Display().GetOsdDc(phdc); }
  void ReleaseOsdDc(HDC* phdc, bool commit) { m_decoder.Display().ReleaseOsdDc(phdc, commit); }

  CStreamDecoder& Decoder() { return m_decoder; }

 private:
  int OpenPort(HWND hwnd, const uint8_t* head, bool direct);
  bool Deliver(const uint8_t* frame, uint32_t length, const RecordTime& t);
  void Pace(const RecordTime& t);
  void StopStreamThread();
  void StreamThread();
  void FileThread();
  bool RewindAndShow();
  // Reads the next record into the frame buffer; records too large to decode
  // are skipped. False at the end of the file or on a bad read.
  bool ReadRecord(RecordHeader* h, bool* usable);
  void Seek(int seconds);
  void SleepInterruptible(int64_t ms, const std::atomic<bool>& stop);

  CStreamDecoder m_decoder;
  uint8_t m_head[kHeadSize] = {};
  bool m_opened = false;
  bool m_direct = true;

  // Recording, shared by the delivering thread and the exports.
  std::mutex m_recordLock;
  std::FILE* m_record = nullptr;

  // Live pacing (buffered mode, stream thread only).
  bool m_pacingStarted = false;
  RecordTime m_prevTime;
  int64_t m_prevTick = 0;

  // Buffered input.
  CRingBuffer m_ring;
  std::atomic<bool> m_streamStop{false};
  std::thread m_streamThread;

  // File playback.
  bool m_isFile = false;
  RecordFile m_file;
  std::vector<uint8_t> m_frameBuffer;
  RecordTime m_firstTime;
  RecordTime m_lastTime;
  int m_duration = 0;
  std::atomic<uint32_t> m_currentSeconds{0};
  RecordTime m_currentTime;  // file thread
  std::atomic<bool> m_playing{false};
  std::atomic<bool> m_seekPending{false};
  std::atomic<int> m_seekTarget{0};
  std::atomic<bool> m_rewindPending{false};
  std::atomic<float> m_speed{1.0f};
  std::atomic<bool> m_fileStop{false};
  vyx::Event m_wake;  // auto-reset: stop, seek or rewind wakes the file thread
  vyx::Event m_rewindDone{true, false};
  std::thread m_fileThread;
};

}  // namespace qorplay
