#pragma once
// The decoder core of one player: elementary-stream bytes in, pictures out.
// FFmpeg's parser (H.264) and decoder make pictures; each picture goes to the
// decode callback, is scaled to the video window's client size (bilinear,
// BGRA), offered to the draw callback and presented into the window. The core
// watches its window through a message hook (size changes, repaints), writes
// BMP snapshots and shows a sub-rectangle of the picture on request.
//
// Threads: feed()/drain() run on the decoding thread (the caller's, the
// smoothing thread or a file reader); painting also runs on the window's
// thread (WM_PAINT) and on refresh(). The decoder is serialised by its own
// lock; rendering, the last picture, the snapshot request and the picture
// count by the core lock. Callbacks run with the core lock held.
//
// Lock order: core lock, then the decode lock. A callback may call any entry
// point (which may take the decode lock), so no thread takes the core lock
// while it holds the decode lock: decoding only queues its pictures, and
// they are rendered once the decode lock is let go (showPictures). A window
// repaint never waits for the core lock: when a render is under way it asks
// for the repaint again once the lock is free. Queries (open state, picture
// size, picture count) read values published for them and take no lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/ffdecoder/audiopath.h"
#include "common/avpacket/packetbuffer.h"
#include "plugins/include/mdecode.h"
#include "platform/base/sync.h"
#include "platform/base/wintypes.h"
#include "platform/window/picture.h"
#include "plugins/ffdecoder/presenter.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
namespace vyx {
class Dc;
}

namespace ffdec {

struct Variant {
  bool hevc = false;  // the HEVC plug-in: no parser, BGRA to the decode callback, ...
};

class DecodeCore {
 public:
  DecodeCore(const Variant& variant, const WAVEFORMATEX& audioFormat);
  ~DecodeCore();
  DecodeCore(const DecodeCore&) = delete;
  DecodeCore& operator=(const DecodeCore&) = delete;

  // --- codec ---------------------------------------------------------------
  bool open();
  void close();
  bool isOpen() const;
  // Stream bytes: through the parser (H.264), or one whole unit (HEVC).
  // The pictures that come out are rendered before it returns.
  void feed(const uint8_t* data, size_t length);
  // End of stream: pictures still inside the parser and decoder come out.
  // The core then decodes further input as a new stream.
  void drain();
  // feed() and drain() without the rendering, for callers that hold a lock
  // of their own while they decode: the pictures wait for showPictures(),
  // which they call once they let go of it.
  void decode(const uint8_t* data, size_t length);
  void finish();
  // Renders the pictures decoded so far, in order, each delivered to the
  // callbacks and, with its window, shown.
  void showPictures();
  // Drops what is inside the parser and decoder (after a seek).
  void reset();
  // Media dispatch: video types to the decoder (1), audio to the audio path,
  // other types refused (0).
  int dispatch(const uint8_t* data, uint32_t length, int type);

  // --- window and display ------------------------------------------------------
  void setWindow(HWND wnd);
  HWND window() const { return wnd_.load(); }
  void hookWindow();
  void unhookWindow();
  bool hooked() const;
  void setDisplayMode(int mode);
  int displayMode() const { return displayMode_.load(); }
  // Rectangle in picture pixels; returns 1.
  int setDisplayRegion(const RECT& pictureRect);
  RECT displayRegion() const;
  SIZE targetSize() const;
  void refresh();
  // True on the thread that is rendering, inside this core's callbacks.
  bool renderingHere() const;
  // Tests put a failing presenter in place.
  void setPresenterFactory(PresenterFactory f);
  // Tests: called on the decoding thread while a picture of another size
  // than the last is being published.
  void setSizeChangeHook(std::function<void()> hook) { sizeChangeHook_ = std::move(hook); }

  // --- callbacks ----------------------------------------------------------------
  void setDecodeCallback(void* handle, MDecode_DecodeCallback cb, void* user);
  void setDrawCallback(void* handle, MDecode_DrawCallback cb, void* user);

  // --- queries --------------------------------------------------------------------
  // The decoder's current picture size (0, 0 before the first picture).
  void pictureSize(int* w, int* h) const;
  int pictureCount() const;
  int scalerBuilds() const { return scalerBuilds_.load(); }

  // --- snapshots --------------------------------------------------------------------
  // H.264: asks for a BMP of the next decoded picture and waits up to
  // timeoutMs for it. HEVC: writes the last picture at once. See the .cpp.
  bool snapshot(const std::string& path, uint32_t timeoutMs = 5000);

  AudioPath& audio() { return audio_; }

 private:
  // The core lock of every user of the rendering state. A repaint that found
  // it taken is asked for again when the last holder lets go.
  class CoreLock {
   public:
    explicit CoreLock(const DecodeCore& core);
    CoreLock(const DecodeCore& core, std::try_to_lock_t);
    ~CoreLock();
    CoreLock(const CoreLock&) = delete;
    CoreLock& operator=(const CoreLock&) = delete;
    bool owns() const { return owns_; }

   private:
    DecodeCore& core_;
    bool owns_ = false;
  };

  bool decodePacket(const uint8_t* data, size_t length);
  // Decode lock held: the parser and decoder start a new stream.
  void restart();
  void receivePictures();
  void takePicture();
  // Core lock held: pictures decoded from inside a callback, once the render
  // around that callback is done.
  void showFedPictures();
  void dropPending();
  void onPaint();
  // fromPaint: a repaint of the window, which shows what was presented last;
  // the picture is presented again only when something changed since.
  void render(bool fromDecode, bool fromPaint = false);
  struct PaintKey {
    uint64_t picture = 0;
    HWND wnd = nullptr;
    int w = 0, h = 0, mode = -1;
    RECT region{};
    bool operator==(const PaintKey&) const = default;
  };
  PaintKey paintKey() const;
  void resizeCheck();
  bool windowShows() const;
  void makeDisplay();
  bool ensureScaler(int dstW, int dstH);
  void deliverYuv();
  void deliverBgra();
  void drawCallback();
  RECT shownRegion() const;
  void paintPlain();
  void paintAccelerated();
  bool writeSnapshot(const std::string& path);
  bool onMessage(UINT msg, WPARAM wp, LPARAM lp);

  const Variant variant_;
  AudioPath audio_;

  // Decoder state (decode lock).
  std::recursive_mutex decodeLock_;
  AVCodecContext* ctx_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;

  std::atomic<bool> open_{false};  // a codec is open (for queries)

  // Decoded pictures waiting to be rendered, and frames to reuse for them.
  std::mutex pendingLock_;
  std::vector<AVFrame*> pending_;
  std::vector<AVFrame*> spare_;

  // Rendering state (core lock).
  mutable vyx::CriticalSection lock_;
  int lockDepth_ = 0;
  bool rendering_ = false;  // a render runs on the thread that holds the lock
  bool fedInside_ = false;  // a callback decoded pictures during a repaint
  std::atomic<bool> repaintMissed_{false};
  AVFrame* frame_ = nullptr;  // the last picture
  bool pictureAvailable_ = false;
  uint64_t pictureSeq_ = 0;
  PaintKey presented_;
  std::atomic<int> pictureCount_{0};
  // The picture size, width in the high half: one value, so that a query
  // never pairs one picture's width with another's height.
  std::atomic<uint64_t> pictureSize_{0};
  std::function<void()> sizeChangeHook_;
  SwsContext* scaler_ = nullptr;
  struct ScalerKey {
    int srcW = 0, srcH = 0, srcFmt = -1, dstW = 0, dstH = 0;
    bool operator==(const ScalerKey&) const = default;
  } scalerKey_;
  std::atomic<int> scalerBuilds_{0};
  SwsContext* yuvScaler_ = nullptr;  // other layouts to 8-bit 4:2:0
  ScalerKey yuvKey_;
  std::vector<uint8_t> yuv_;
  AVFrame* yuvFrame_ = nullptr;
  std::vector<uint8_t> input_;          // padded copy of the bytes the parser reads
  vyx::av::PacketBuffer packetBuffer_;  // the unit handed to the decoder
  vyx::Picture scaled_;
  vyx::Picture stretched_;
  std::unique_ptr<vyx::Dc> stretchDc_;
  int targetW_ = 0, targetH_ = 0;
  RECT region_{};
  int displayW_ = 0, displayH_ = 0;  // picture size the display was made for (HEVC)
  std::unique_ptr<Presenter> presenter_;
  PresenterFactory presenterFactory_;
  bool displayWanted_ = false;

  std::atomic<HWND> wnd_{nullptr};
  std::atomic<int> displayMode_{0};
  std::atomic<bool> resizePending_{true};
  std::atomic<bool> drawOnDecode_{true};

  std::mutex hookLock_;
  HWND hookWnd_ = nullptr;
  int hookId_ = 0;

  void* decodeHandle_ = nullptr;
  MDecode_DecodeCallback decodeCb_ = nullptr;
  void* decodeUser_ = nullptr;
  void* drawHandle_ = nullptr;
  MDecode_DrawCallback drawCb_ = nullptr;
  void* drawUser_ = nullptr;

  std::string snapPath_;
  vyx::Event snapEvent_{true, false};
};

}  // namespace ffdec
