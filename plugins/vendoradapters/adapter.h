#pragma once
// What the vendor-SDK adapter plug-ins share: the per-handle record and the
// table of them, the record-file entries, the speed steps and writing a
// snapshot the SDK made.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>

#include "platform/base/callgate.h"
#include "plugins/include/mdecode.h"

namespace vadapt {

// One record per handle; the SDK's callbacks read it on their own threads.
// The host's callbacks with their user values are set, dropped and read as
// one under a lock, so a callback never pairs with another one's user value.
// A change of a callback (a clear, a close) returns only once no delivery that
// read the old one is still running, so the host may free what the old user
// value points to; it waits without holding the lock.
class DecoderContext {
 public:
  virtual ~DecoderContext() = default;

  struct Binding {
    MDecode_DecodeCallback decode = nullptr;
    void* decodeUser = nullptr;
    MDecode_DrawCallback draw = nullptr;
    void* drawUser = nullptr;
    int32_t port = -1;
  };
  enum Kind { kDecodeCall, kDrawCall };

  void clear() {
    int oldDecode, oldDraw;
    {
      std::lock_guard<std::mutex> lk(bindLock_);
      binding_ = Binding{};
      port = -1;
      oldDecode = gates_[kDecodeCall].Change();
      oldDraw = gates_[kDrawCall].Change();
    }
    gates_[kDecodeCall].WaitOld(oldDecode);
    gates_[kDrawCall].WaitOld(oldDraw);
    wnd = nullptr;
    speed = 1.0;
    volumeSet = false;
    volume = 0;
    open = kClosed;
  }
  void setDecode(MDecode_DecodeCallback cb, void* user) {
    rebind(kDecodeCall, [&] {
      binding_.decode = cb;
      binding_.decodeUser = user;
    });
  }
  void setDraw(MDecode_DrawCallback cb, void* user) {
    rebind(kDrawCall, [&] {
      binding_.draw = cb;
      binding_.drawUser = user;
    });
  }
  void dropCallbacks() {
    setDecode(nullptr, nullptr);
    setDraw(nullptr, nullptr);
  }
  // The callbacks with their user values and the handle, as one.
  Binding binding() const {
    std::lock_guard<std::mutex> lk(bindLock_);
    Binding b = binding_;
    b.port = port.load();
    return b;
  }

  // Runs `call(binding)` when a callback of `kind` is set, counted as in
  // flight until it returns.
  template <class Call>
  void deliver(Kind kind, Call call) {
    Binding b;
    int token;
    {
      std::lock_guard<std::mutex> lk(bindLock_);
      b = binding_;
      b.port = port.load();
      if (kind == kDecodeCall ? !b.decode : !b.draw) return;
      token = gates_[kind].Enter();
    }
    vyx::RunGated(gates_[kind], token, [&] { call(b); });
  }

  // Changes of a callback now waiting for a delivery in flight (for tests).
  int waitingChanges() const { return gates_[kDecodeCall].Waiting() + gates_[kDrawCall].Waiting(); }

  enum Open { kClosed, kStream, kFile };

  std::atomic<int32_t> port{-1};
  std::atomic<HWND> wnd{nullptr};
  double speed = 1.0;
  // Kept where the SDK cannot be asked (Decoder_112).
  bool volumeSet = false;
  uint32_t volume = 0;
  Open open = kClosed;

 private:
  // Changes one callback under the lock, then waits, without it, for the
  // delivery that read the old one.
  template <class Change>
  void rebind(Kind kind, Change change) {
    int old;
    {
      std::lock_guard<std::mutex> lk(bindLock_);
      change();
      old = gates_[kind].Change();
    }
    gates_[kind].WaitOld(old);
  }

  mutable std::mutex bindLock_;
  Binding binding_;
  vyx::CallGate gates_[2];
};

// The SDK port of a handle. Values that do not fit a port become -1, which
// no SDK accepts (a truncated value could name another channel).
inline int32_t PortOf(void* h) {
  const intptr_t v = reinterpret_cast<intptr_t>(h);
  if (v < 0 || v > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(v);
}
inline void* HandleOf(int32_t port) { return reinterpret_cast<void*>(static_cast<intptr_t>(port)); }

// Hands an SDK picture to the host's decode callback of a record, if any.
inline void DeliverPicture(DecoderContext& rec, const void* data, int32_t size, int32_t width, int32_t height,
                           int type) {
  rec.deliver(DecoderContext::kDecodeCall, [&](const DecoderContext::Binding& b) {
    MDecode_Picture pic;
    pic.data = static_cast<const unsigned char*>(data);
    pic.size = size;
    pic.width = width;
    pic.height = height;
    pic.type = type;
    b.decode(HandleOf(b.port), &pic, b.decodeUser);
  });
}

// Offers the SDK's drawing context to the host's draw callback of a record.
inline void DeliverDraw(DecoderContext& rec, HDC dc) {
  rec.deliver(DecoderContext::kDrawCall,
              [&](const DecoderContext::Binding& b) { b.draw(HandleOf(b.port), dc, rec.wnd.load(), b.drawUser); });
}

// Picture type of the SDKs' frame-type numbers 3 (YV12) and 7 (RGB32).
inline int PictureTypeOf(int32_t sdkType) {
  return sdkType == 3 ? MDECODE_PICTURE_YUV420 : sdkType == 7 ? MDECODE_PICTURE_BGRA : MDECODE_PICTURE_OTHER;
}

inline int LibraryInfo(MDecode_Info* info, const char* vendor) {
  if (!info) return 0;
  auto copy = [](char* dst, const char* src) {
    std::strncpy(dst, src, 127);
    dst[127] = '\0';
  };
  copy(info->version, "1.0");
  copy(info->maker, "ZW");
  copy(info->codec, vendor);
  return 1;
}

// Speed changes step the SDK by factors of two until the record's speed is
// at or beyond the request. A step the SDK refuses ends the change with 0;
// the record keeps the speed the SDK really reached.
template <class Faster, class Slower>
int StepSpeed(DecoderContext& rec, double speed, Faster faster, Slower slower) {
  if (!(speed >= 0.0625 && speed <= 16.0)) return 0;
  if (speed > rec.speed) {
    do {
      if (faster() != 1) return 0;
      rec.speed *= 2.0;
    } while (rec.speed < speed);
  } else if (speed < rec.speed) {
    do {
      if (slower() != 1) return 0;
      rec.speed *= 0.5;
    } while (rec.speed > speed);
  }
  return 1;
}

// The records of an adapter by SDK port. Handles are 1..N-1: port 0 is never
// handed out (Decoder_112 keeps it for MDecode_Init).
template <int32_t N>
class RecordTable {
 public:
  static bool valid(int32_t port) { return port >= 1 && port < N; }
  DecoderContext& operator[](int32_t port) { return records_[port]; }
  DecoderContext* begin() { return records_; }
  DecoderContext* end() { return records_ + N; }

  // From the SDK's callbacks to the host's callback of the port's record.
  void deliverPicture(int32_t port, const void* data, int32_t size, int32_t width, int32_t height, int type) {
    if (valid(port)) DeliverPicture(records_[port], data, size, width, height, type);
  }
  void deliverDraw(int32_t port, HDC dc) {
    if (valid(port)) DeliverDraw(records_[port], dc);
  }

  // The entries' work on the record of handle `h`; a handle that names no
  // record gets 0 (false) and changes nothing.
  int setVideoWnd(void* h, HWND wnd) {
    DecoderContext* rec = of(h);
    if (!rec) return 0;
    rec->wnd = wnd;
    return 1;
  }
  bool setDecode(void* h, MDecode_DecodeCallback cb, void* user) {
    DecoderContext* rec = of(h);
    if (rec) rec->setDecode(cb, user);
    return rec != nullptr;
  }
  bool setDraw(void* h, MDecode_DrawCallback cb, void* user) {
    DecoderContext* rec = of(h);
    if (rec) rec->setDraw(cb, user);
    return rec != nullptr;
  }
  // `faster(port)` and `slower(port)` step the SDK port of `h` (see StepSpeed).
  template <class Faster, class Slower>
  int setScale(void* h, double speed, Faster faster, Slower slower) {
    const int32_t port = PortOf(h);
    if (!valid(port)) return 0;
    return StepSpeed(
        records_[port], speed, [&] { return faster(port); }, [&] { return slower(port); });
  }
  int getScale(void* h, double* speed) {
    DecoderContext* rec = of(h);
    if (!rec || !speed) return 0;
    *speed = rec->speed;
    return 1;
  }

 private:
  DecoderContext* of(void* h) {
    const int32_t port = PortOf(h);
    return valid(port) ? &records_[port] : nullptr;
  }

  DecoderContext records_[N];
};

// True when the text after the last '.' of the path is exactly "bmp".
inline bool IsBmpPath(const char* path) {
  const char* dot = std::strrchr(path, '.');
  return dot && std::strcmp(dot + 1, "bmp") == 0;
}

// Snapshot: `grab(buffer, size, &written)` asks the SDK for the image. An SDK
// result other than 1 is returned as it is; an image larger than the buffer
// is refused; 1 only when the whole image reached the file.
template <class Grab>
int SnapToFile(const char* path, size_t bufferSize, Grab grab) {
  if (!path || bufferSize == 0) return 0;
  auto* buffer = static_cast<unsigned char*>(std::malloc(bufferSize));
  if (!buffer) return 0;
  DWORD written = 0;
  const int r = grab(buffer, static_cast<DWORD>(bufferSize), &written);
  int result = r;
  if (r == 1) {
    result = 0;
    if (written <= bufferSize) {
      if (FILE* f = std::fopen(path, "wb")) {
        const bool all = std::fwrite(buffer, 1, written, f) == written;
        result = std::fclose(f) == 0 && all ? 1 : 0;
      }
    }
  }
  std::free(buffer);
  return result;
}

// Buffer for a snapshot of a width x height picture at `bytesPerPixel`, plus
// room for the file header; 0 when the size is unknown or absurd.
inline size_t SnapBufferFor(int32_t width, int32_t height, size_t bytesPerPixel) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerPixel + 1024;
}

// The fixed snapshot buffer of the builds that do not ask for the size.
constexpr size_t kFixedSnapBuffer = 3687424;

// Record files: the bytes given, unchanged, in the order given.
inline void* OpenRecord(const char* path) { return path ? std::fopen(path, "wb") : nullptr; }
inline int WriteRecord(void* record, const unsigned char* data, uint32_t len) {
  if (!record) return 0;
  if (len == 0) return 1;
  if (!data) return 0;
  return std::fwrite(data, 1, len, static_cast<FILE*>(record)) == len ? 1 : 0;
}
inline void CloseRecord(void* record) {
  if (record) std::fclose(static_cast<FILE*>(record));
}

}  // namespace vadapt

// The record-file entries are the same in every adapter.
#define VADAPT_RECORD_ENTRIES \
  void* MDecode_OpenRecord(const char* path) { return vadapt::OpenRecord(path); } \
  int MDecode_WriteRecordProp(void* record, const unsigned char* data, uint32_t len, int) { \
    if (!data || len == 0) return 1; \
    return vadapt::WriteRecord(record, data, len); \
  } \
  int MDecode_WriteRecordData(void* record, const unsigned char* data, uint32_t len, int) { \
    return vadapt::WriteRecord(record, data, len); \
  } \
  void MDecode_CloseRecord(void* record) { vadapt::CloseRecord(record); }
