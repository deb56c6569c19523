#pragma once
// MediaFilePlayer: plays one media file (.nvm, or a recording of another maker
// whose name gives its plug-in tag) into one window through the plug-in that
// the file names, with on-screen texts, a detection box and snapshots.
#include <cstddef>
#include <cstdint>

#include "plugins/include/mdecode.h"
#include "platform/base/export.h"
#include "platform/base/wintypes.h"

class PlexdecLoader;
class CMediaFilePlayer;

// One on-screen text. The text "@Time@" stands for the time of the current
// video chunk.
struct MPDecode_OSDInfo {
  char text[260];
  int position;  // 1 top left, 2 bottom left, 3 top right, 4 bottom right, else at x, y
  int x;
  int y;  // the bottom of the text
  int fontHeight;
  int fontWidth;
  int refHeight;  // the window size x, y and the font sizes are given for (0: no scaling)
  int refWidth;
};

class VYX_EXPORT MediaFilePlayer {
 public:
  MediaFilePlayer();
  // Stops and closes what is open. Destroying the player from inside its own
  // decode or draw callback is deferred rather than refused: once the
  // destructor returns, none of the user's callbacks is called again and no
  // file-end message is posted, and the feeder and the plug-in's handle are
  // stopped, closed and released on another thread after that callback
  // returned. PlexdecLoader's uninit and unload wait for that release.
  virtual ~MediaFilePlayer();
  MediaFilePlayer(const MediaFilePlayer&) = delete;
  MediaFilePlayer& operator=(const MediaFilePlayer&) = delete;

  void setDecoderLoader(PlexdecLoader* loader);
  // 0 when the file cannot be read, no plug-in plays its tag, or the plug-in
  // refuses it (GetLastError then gives the plug-in's error); nothing stays
  // open. OpenFile, CloseFile and Stop called from inside the player's own
  // decode or draw callback are refused. With nothing open, Play, Pause,
  // SetPos and SetScale are refused (0) and change nothing; Stop has nothing
  // to stop (1).
  int OpenFile(const char* path);
  void CloseFile();
  bool IsOpen();
  int Play();
  int Pause(int pause);
  int Stop();
  int GetState();
  // Times the feeder came to rest for a pause: once it rose after Pause(1),
  // nothing is fed until play resumes.
  uint64_t GetPauseRests();
  bool IsPlaying();
  double GetPos();
  int SetPos(double pos);
  int GetDuration(double* duration);
  int SetScale(double speed);
  double GetScale();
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
  int GetDecoderTag();
  const char* GetCode();
  // Bytes held for chunk payloads, at their peak: bounded by the largest
  // chunk the file really holds, whatever lengths it claims.
  size_t GetBufferBytes();

 private:
  CMediaFilePlayer* m_player;
};
