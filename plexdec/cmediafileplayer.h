#pragma once
// The media file player behind MediaFilePlayer. Stream mode: the feeder thread
// reads the file chunk by chunk and hands each unit to the plug-in at the pace
// of the recorded timestamps. File mode: the plug-in opens and plays a file by
// itself (a recording of another maker, or the payloads of a .nvm file of
// another tag copied into a temporary file).
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "plexdec/cmediafile.h"
#include "plexdec/mediafileplayer.h"
#include "platform/base/callgate.h"
#include "platform/window/picture.h"
#include "plexdec/plexdec.h"
#include "common/comn/tthread.h"

// A callback of the user's with its value, set on one thread and called on
// others: once set() returns, no call of the callback it replaced runs
// (unless set() is called from inside that call).
template <class Fn>
class UserCallback {
 public:
  void set(Fn fn, void* value) {
    int old;
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_fn = fn;
      m_value = value;
      old = m_calls.Change();
    }
    m_calls.WaitOld(old);
  }
  // Calls it, when set, with `args` and the user's value.
  template <class... Args>
  void call(Args... args) {
    Fn fn;
    void* value;
    int token;
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      fn = m_fn;
      value = m_value;
      if (!fn) return;
      token = m_calls.Enter();
    }
    vyx::RunGated(m_calls, token, [&] { fn(args..., value); });
  }

 private:
  std::mutex m_mutex;
  Fn m_fn = nullptr;
  void* m_value = nullptr;
  vyx::CallGate m_calls;
};

class CMediaFilePlayer : public comn::Thread {
 public:
  CMediaFilePlayer();
  // Never from inside the player's own callbacks (that aborts): see Release.
  ~CMediaFilePlayer() override;
  // Deletes the player. From inside one of its own callbacks the deletion is
  // deferred: no callback of the owner's runs and no file-end message goes
  // out once this returns, and the feeder and the plug-in's handle are
  // stopped, closed and released on another thread after the callback
  // returned. WaitForDeferredReleases returns once every such player is
  // gone (before the plug-ins may be unloaded).
  static void Release(CMediaFilePlayer* player);
  static void WaitForDeferredReleases();
  // Whether the calling thread is inside a callback of any media file player.
  static bool InsideAnyCallback();

  void setDecoderLoader(PlexdecLoader* loader) { m_loader = loader; }
  // OpenFile, CloseFile and Stop called from inside the player's own
  // callbacks are refused (0, or nothing done): they would wait for the
  // feeder, which may be waiting for the render that called them.
  int OpenFile(const char* path);
  void CloseFile();
  bool IsOpen();
  int Play();
  int Pause(int pause);
  int Stop();
  int GetState() const { return m_state.load(); }
  uint64_t GetPauseRests() const { return m_pauseRests.load(); }
  double GetPos();
  int SetPos(double pos);
  int GetDuration(double* duration);
  int SetScale(double speed);
  double GetScale() const { return m_speed.load(); }
  int SetVideoWnd(HWND wnd);
  int GetPictureSize(int* width, int* height);
  int Snap(const char* path);
  void Refresh();
  void SetDecodeCallback(MDecode_DecodeCallback cb, void* user);
  void SetDrawCallback(MDecode_DrawCallback cb, void* user);
  int SetFileEndMsg(HWND wnd, unsigned int msg);
  int OpenSound();
  int CloseSound();
  int SetVolume(unsigned long volume);
  int GetVolume(unsigned long* volume);
  long GetLastError();
  int SetDisplayRegion(unsigned long region, RECT* rect, HWND wnd, int enable);
  int GetDecoderTag() const { return m_reader.getDecoderTag(); }
  const char* GetCode() const { return m_code; }
  // The payload buffer only grows: its size is the most the player held.
  size_t GetBufferBytes() const { return m_buffer.capacity(); }

  // Draws the detection box and the on-screen texts over a frame; 0.
  virtual int drawOSD(HDC dc, HWND wnd);

  bool fileMode() const { return m_fileMode; }
  const std::string& playPath() const { return m_playPath; }

 protected:
  int run() override;
  void interrupt() override { m_event.set(); }

 private:
  static void OverlayCallback(void* handle, HDC dc, HWND wnd, void* user);
  static void DecodeCallback(void* handle, MDecode_Picture* picture, void* user);
  bool insideOwnCallback() const;
  // A failed open: the plug-in's error kept, its handle destroyed, the file
  // and any temporary copy given up.
  void abandonOpen(bool streamOpened);
  bool convertToTempFile();
  void removeTempFile();
  void resetBox();
  // Reads the next chunk into the payload buffer as it is now.
  int readChunk(MediaChunkHeader& hdr);

  PlexdecLoader* m_loader = nullptr;
  CMediaFileReader m_reader;
  Plexdec m_plexdec;
  void* m_handle = nullptr;
  comn::Event m_event;
  comn::CriticalSection m_lock;  // the reader, between the caller and the feeder
  std::atomic<double> m_speed{1.0};
  std::atomic<int> m_state{0};
  bool m_started = false;  // the plug-in plays (or is paused) since Play
  std::atomic<uint64_t> m_pauseRests{0};
  comn::ByteBuffer m_buffer;
  std::atomic<int64_t> m_lastVideoTs{0};
  std::atomic<HWND> m_endWnd{nullptr};
  std::atomic<unsigned int> m_endMsg{0};

  vyx::CallGate m_callbacks;  // the player's callbacks the plug-in is inside
  UserCallback<MDecode_DrawCallback> m_userDraw;
  UserCallback<MDecode_DecodeCallback> m_userDecode;
  // Read by the overlay callback on the plug-in's drawing thread.
  std::mutex m_overlayMutex;
  std::vector<MPDecode_OSDInfo> m_osd;
  vyx::Picture m_shown;  // the last frame as shown, kept while texts are on
  bool m_haveShown = false;

  std::atomic<HWND> m_videoWnd{nullptr};
  bool m_fileMode = false;
  std::atomic<int32_t> m_boxHidden{1};
  std::atomic<int32_t> m_boxReserved{0};
  std::atomic<int32_t> m_boxLeft{0}, m_boxRight{0}, m_boxTop{0}, m_boxBottom{0};
  std::atomic<int> m_boxCountdown{1};
  std::string m_playPath;
  std::string m_tempFile;  // made for the open file; removed at close
  std::atomic<bool> m_endOfFile{false};
  std::atomic<long> m_openError{0};  // the plug-in's error of the last open it refused
  char m_code[25] = {};
};
