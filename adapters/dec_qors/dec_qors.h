#pragma once
// Dec_QORS: the decoder plug-in of the analytics cameras. Its decoder shows
// live streams and stream record files through QORPlay, its writer makes
// stream record files, and its record stream replays a stream record file
// from a remote file server.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "adapters/framework/qvvideo.h"

class CQVQORSVideoDecoder : public CQVVideoDecoder {
 public:
  explicit CQVQORSVideoDecoder(const CQVVideoDecoderDesc& desc);
  ~CQVQORSVideoDecoder() override;

  bool Open(const uint8_t* pHead, int nLen, int nParam) override;
  bool Input(const uint8_t* pData, int nLen, int nFlag) override;
  bool Close() override;
  bool Slower() override;
  bool Faster() override;
  bool NormalSpeed() override;
  std::string SpeedLabel() override;
  bool Pause(BOOL bPause) override;
  bool Screenshot(const char* path) override;
  int OpenFile(const char* path) override;
  bool CloseFile() override;
  int GetPosition() override;
  bool SetPosition(int nSeconds) override;

  int Port() const { return m_nIndex.load(); }
  int Step() const { return m_nStep; }

 private:
  HWND Window() const { return m_desc.m_hWnd; }
  void ClosePort();
  bool ApplySpeed();

  std::mutex m_lock;  // the host may call from more than one thread
  std::atomic<int> m_nIndex{-1};
  bool m_bFilePort = false;
  int m_nStep = 0;
};

class CQVQORSVideoWriter : public CQVVideoWriter {
 public:
  explicit CQVQORSVideoWriter(const char* path) : CQVVideoWriter(path) {}
  ~CQVQORSVideoWriter() override;
  bool Open(const uint8_t* pHead, int nLen) override;
  bool Write(const uint8_t* pData, int nLen, int nFlag) override;
  bool Close() override;

 private:
  int m_fd = -1;
};

class CQVQORSVideoRecordStream : public CQVVideoRecordStream {
 public:
  // Records larger than this are taken for a damaged file.
  static constexpr int32_t kMaxRecordBytes = 64 << 20;

  CQVQORSVideoRecordStream(const CQVVideoDeviceDesc& desc, const CQVVideoRecord& record, CQVVideoPipeline* pipeline);

  void Open() override;
  void Close() override;
  void Pause(BOOL bPause) override;
  int Count() override { return m_nCount.load(); }
  int Position(std::string* text) override;
  std::string UnitText(int n) override;
  bool Seek(int n) override;
  bool Op15() override { return true; }
  bool Slower() override;
  bool Faster() override;
  bool NormalSpeed() override;
  std::string SpeedLabel() override;

  int Unit() const { return m_nUnit.load(); }
  int64_t BytePosition() const;
  int Step() const { return m_nStep.load(); }
  // True while the reader is held by a pause, and once it has ended (the
  // file is done, or the server failed it) and only waits for Stop.
  bool Parked() const { return m_bParked.load(); }
  bool ReaderEnded() const { return m_bReaderEnded.load(); }

  // Unit (1, 1 KiB or 1 MiB) for a size in bytes.
  static int UnitFor(int64_t size);

 private:
  void Reader();
  void SetSize(int64_t size);
  void Pace(uint32_t sec, uint32_t usec);
  void Publish(int64_t offset, int seconds);

  // Where the reader is, published as one: the byte offset, the same offset
  // in units, and the media time since the first record.
  struct Place {
    int64_t position = 0;
    int units = 0;
    int seconds = 0;
  };
  mutable std::mutex m_placeLock;
  Place m_place;
  std::atomic<bool> m_bSeekPending{false};
  std::atomic<int64_t> m_nSeekTarget{0};
  std::atomic<int> m_nStep{0};
  std::atomic<int> m_nUnit{1};
  std::atomic<int> m_nCount{0};
  std::atomic<bool> m_bParked{false};
  std::atomic<bool> m_bReaderEnded{false};

  // Reader-thread pacing state.
  bool m_bHavePrev = false;
  uint32_t m_prevSec = 0, m_prevUsec = 0;
  int64_t m_prevTickMs = 0;
  bool m_bHaveFirst = false;
  uint32_t m_firstSec = 0;
};

namespace decqors {
// QOR_PLAY_Init once per process; the result of that first call.
bool StartPlayer();
}  // namespace decqors
