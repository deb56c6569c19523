#include "plugins/ffdecoder/decodecore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/bytes.h"
#include "platform/base/debuglog.h"
#include "platform/gdi/dc.h"
#include "platform/window/window.h"

namespace ffdec {

namespace {

bool is420(int fmt) { return fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P; }

// swscale warns about the full-range 4:2:0 name; it is the same layout.
AVPixelFormat plainFormat(int fmt) {
  switch (fmt) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    default: return static_cast<AVPixelFormat>(fmt);
  }
}

uint64_t PackSize(int w, int h) {
  return static_cast<uint64_t>(static_cast<uint32_t>(w)) << 32 | static_cast<uint32_t>(h);
}

}  // namespace

DecodeCore::CoreLock::CoreLock(const DecodeCore& core) : core_(const_cast<DecodeCore&>(core)) {
  core_.lock_.lock();
  owns_ = true;
  ++core_.lockDepth_;
}

DecodeCore::CoreLock::CoreLock(const DecodeCore& core, std::try_to_lock_t) : core_(const_cast<DecodeCore&>(core)) {
  owns_ = core_.lock_.try_lock();
  if (owns_) ++core_.lockDepth_;
}

DecodeCore::CoreLock::~CoreLock() {
  if (!owns_) return;
  const bool last = --core_.lockDepth_ == 0;
  core_.lock_.unlock();
  // A repaint came while the lock was held: the window asks again.
  if (last && core_.repaintMissed_.exchange(false)) InvalidateRect(core_.wnd_.load(), nullptr, FALSE);
}

DecodeCore::DecodeCore(const Variant& variant, const WAVEFORMATEX& audioFormat)
    : variant_(variant), audio_(variant.hevc, audioFormat) {
  frame_ = av_frame_alloc();
  presenterFactory_ = MakeWindowPresenter;
}

DecodeCore::~DecodeCore() {
  close();
  av_frame_free(&frame_);
  std::lock_guard<std::mutex> pl(pendingLock_);
  for (AVFrame* f : pending_) av_frame_free(&f);
  for (AVFrame* f : spare_) av_frame_free(&f);
}

bool DecodeCore::open() {
  std::lock_guard<std::recursive_mutex> dl(decodeLock_);
  if (ctx_) return true;
  const AVCodecID id = variant_.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return false;
  if (!variant_.hevc) {
    parser_ = av_parser_init(id);
    if (!parser_) return false;
  }
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_ || avcodec_open2(ctx_, codec, nullptr) < 0) {
    avcodec_free_context(&ctx_);
    if (parser_) av_parser_close(parser_);
    parser_ = nullptr;
    return false;
  }
  packet_ = av_packet_alloc();
  decoded_ = av_frame_alloc();
  open_ = true;
  return true;
}

bool DecodeCore::isOpen() const { return open_.load(); }

void DecodeCore::close() {
  unhookWindow();
  CoreLock cl(*this);
  std::lock_guard<std::recursive_mutex> dl(decodeLock_);
  if (!ctx_) return;
  open_ = false;
  dropPending();
  av_frame_unref(frame_);
  av_frame_free(&decoded_);
  av_packet_free(&packet_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  scalerKey_ = {};
  sws_freeContext(yuvScaler_);
  yuvScaler_ = nullptr;
  yuvKey_ = {};
  av_frame_free(&yuvFrame_);
  scaled_ = {};
  stretched_ = {};
  stretchDc_.reset();
  avcodec_free_context(&ctx_);
  if (parser_) av_parser_close(parser_);
  parser_ = nullptr;
  presenter_.reset();
  pictureAvailable_ = false;
  pictureCount_ = 0;
  pictureSize_ = 0;
}

void DecodeCore::feed(const uint8_t* data, size_t length) {
  decode(data, length);
  showPictures();
}

void DecodeCore::drain() {
  finish();
  showPictures();
}

void DecodeCore::decode(const uint8_t* data, size_t length) {
  if (!data || length == 0) return;
  std::lock_guard<std::recursive_mutex> dl(decodeLock_);
  if (!ctx_) return;
  if (!parser_) {
    decodePacket(data, length);
    return;
  }
  // The parser reads a little past the end of its input: it works on a
  // padded copy.
  const size_t need = length + AV_INPUT_BUFFER_PADDING_SIZE;
  if (input_.size() < need) input_.resize(need);
  std::memcpy(input_.data(), data, length);
  std::memset(input_.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  const uint8_t* p = input_.data();
  while (length > 0) {
    uint8_t* out = nullptr;
    int outSize = 0;
    const int used = av_parser_parse2(parser_, ctx_, &out, &outSize, p, static_cast<int>(length), AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (used < 0) break;
    p += used;
    length -= static_cast<size_t>(used);
    if (outSize > 0) decodePacket(out, static_cast<size_t>(outSize));
    if (used == 0 && outSize == 0) break;
  }
}

void DecodeCore::finish() {
  std::lock_guard<std::recursive_mutex> dl(decodeLock_);
  if (!ctx_) return;
  if (parser_) {
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_, ctx_, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) decodePacket(out, static_cast<size_t>(outSize));
  }
  if (avcodec_send_packet(ctx_, nullptr) >= 0) receivePictures();
  restart();
}

void DecodeCore::reset() {
  std::lock_guard<std::recursive_mutex> dl(decodeLock_);
  if (!ctx_) return;
  dropPending();  // pictures from before a seek are not shown after it
  restart();
}

void DecodeCore::restart() {
  avcodec_flush_buffers(ctx_);
  if (parser_) {
    av_parser_close(parser_);
    parser_ = av_parser_init(AV_CODEC_ID_H264);
  }
}

bool DecodeCore::decodePacket(const uint8_t* data, size_t length) {
  // The packet references a padded buffer of the core's own, which the
  // decoder then takes without copying it again.
  av_packet_unref(packet_);
  if (!packetBuffer_.fill(packet_, data, length)) return false;
  int ret = avcodec_send_packet(ctx_, packet_);
  if (ret == AVERROR(EAGAIN)) {
    receivePictures();
    ret = avcodec_send_packet(ctx_, packet_);
  }
  av_packet_unref(packet_);
  receivePictures();
  return ret >= 0;
}

void DecodeCore::receivePictures() {
  while (avcodec_receive_frame(ctx_, decoded_) == 0) takePicture();
}

// Decode lock held: the picture waits for showPictures(). Frames are reused,
// so a steady stream allocates none.
void DecodeCore::takePicture() {
  std::lock_guard<std::mutex> pl(pendingLock_);
  AVFrame* f = nullptr;
  if (!spare_.empty()) {
    f = spare_.back();
    spare_.pop_back();
  } else if (!(f = av_frame_alloc())) {
    av_frame_unref(decoded_);
    return;
  }
  av_frame_move_ref(f, decoded_);
  pending_.push_back(f);
}

void DecodeCore::dropPending() {
  std::lock_guard<std::mutex> pl(pendingLock_);
  for (AVFrame* f : pending_) {
    av_frame_unref(f);
    spare_.push_back(f);
  }
  pending_.clear();
}

void DecodeCore::showPictures() {
  CoreLock cl(*this);
  if (rendering_) {
    // Fed from inside a callback: the render around it shows them after.
    fedInside_ = true;
    return;
  }
  for (;;) {
    AVFrame* f = nullptr;
    {
      std::lock_guard<std::mutex> pl(pendingLock_);
      if (pending_.empty()) break;
      f = pending_.front();
      pending_.erase(pending_.begin());
    }
    av_frame_unref(frame_);
    av_frame_move_ref(frame_, f);
    {
      std::lock_guard<std::mutex> pl(pendingLock_);
      spare_.push_back(f);
    }
    const uint64_t size = PackSize(frame_->width, frame_->height);
    if (size != pictureSize_.load() && sizeChangeHook_) sizeChangeHook_();
    pictureSize_ = size;
    pictureAvailable_ = true;
    ++pictureSeq_;
    render(true);
    if (!variant_.hevc && !snapPath_.empty()) {
      writeSnapshot(snapPath_);
      snapPath_.clear();
      snapEvent_.set();
    }
    ++pictureCount_;
  }
}

void DecodeCore::showFedPictures() {
  if (!fedInside_ || rendering_) return;
  fedInside_ = false;
  showPictures();
}

int DecodeCore::dispatch(const uint8_t* data, uint32_t length, int type) {
  if (!data || length == 0) return 0;
  if (MDecodeIsVideoType(type)) {
    feed(data, length);
    return 1;
  }
  if (MDecodeIsAudioType(type)) return audio_.input(data, length, type);
  return 0;
}

// ---- window -------------------------------------------------------------------

void DecodeCore::setWindow(HWND wnd) {
  unhookWindow();
  {
    CoreLock cl(*this);
    wnd_ = wnd;
    displayWanted_ = true;
    resizePending_ = true;
  }
  if (IsWindow(wnd)) hookWindow();
}

void DecodeCore::hookWindow() {
  std::lock_guard<std::mutex> hl(hookLock_);
  if (hookWnd_) return;
  HWND w = wnd_.load();
  if (!IsWindow(w)) return;
  hookId_ = vyx::AddMessageHook(w, [this](HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT*) {
    onMessage(msg, wp, lp);
    return false;  // the window's own procedure sees every message too
  });
  if (hookId_) hookWnd_ = w;
}

void DecodeCore::unhookWindow() {
  HWND w;
  int id;
  {
    std::lock_guard<std::mutex> hl(hookLock_);
    w = hookWnd_;
    id = hookId_;
    hookWnd_ = nullptr;
    hookId_ = 0;
  }
  if (w) vyx::RemoveMessageHook(w, id);
}

bool DecodeCore::hooked() const {
  auto& self = const_cast<DecodeCore&>(*this);
  std::lock_guard<std::mutex> hl(self.hookLock_);
  return hookWnd_ != nullptr;
}

bool DecodeCore::onMessage(UINT msg, WPARAM, LPARAM lp) {
  if (variant_.hevc) vyx::DebugPrintf("H265Decode::winProc ----------------------->>> uMsg=0x%08X\r\n", msg);
  switch (msg) {
    case WM_SIZE: resizePending_ = true; break;
    case WM_PAINT:
      if (pictureCount_ > 0) onPaint();
      break;
    case WM_WINDOWPOSCHANGED:
      if (lp) {
        const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(lp);
        drawOnDecode_ = pos->cx != 0 || pos->cy != 0;
      }
      break;
    default: break;
  }
  return false;
}

// The window's thread never waits for a render on another thread (whose
// callbacks may be waiting for this thread, or be taking the hook away).
// Asked while the lock is held, the repaint is asked for again when the
// holder lets go; the holder may let go before it could see the request, so
// the lock is tried once more after the request was made.
void DecodeCore::onPaint() {
  CoreLock cl(*this, std::try_to_lock);
  if (!cl.owns()) {
    repaintMissed_ = true;
    CoreLock again(*this, std::try_to_lock);
    if (again.owns() && pictureAvailable_) {
      render(false, true);
      showFedPictures();
    }
    return;
  }
  if (pictureAvailable_) {
    render(false, true);
    showFedPictures();
  }
}

void DecodeCore::setDisplayMode(int mode) {
  CoreLock cl(*this);
  displayMode_ = mode;
  if (mode == 0 && !presenter_) {
    // Make the display at the next picture.
    displayWanted_ = true;
    resizePending_ = true;
  }
}

void DecodeCore::setPresenterFactory(PresenterFactory f) {
  CoreLock cl(*this);
  presenterFactory_ = f ? std::move(f) : PresenterFactory(MakeWindowPresenter);
  presenter_.reset();
  displayWanted_ = true;
  resizePending_ = true;
}

int DecodeCore::setDisplayRegion(const RECT& r) {
  CoreLock cl(*this);
  if (variant_.hevc) return 1;
  int cw = 0, ch = 0;
  pictureSize(&cw, &ch);
  auto mapX = [&](LONG x) {
    return cw ? static_cast<LONG>(static_cast<float>(targetW_) * static_cast<float>(x) / static_cast<float>(cw) + 0.5f)
              : 0;
  };
  auto mapY = [&](LONG y) {
    return ch ? static_cast<LONG>(static_cast<float>(targetH_) * static_cast<float>(y) / static_cast<float>(ch) + 0.5f)
              : 0;
  };
  region_ = {mapX(r.left), mapY(r.top), mapX(r.right), mapY(r.bottom)};
  return 1;
}

RECT DecodeCore::displayRegion() const {
  CoreLock cl(*this);
  return region_;
}

SIZE DecodeCore::targetSize() const {
  CoreLock cl(*this);
  return {targetW_, targetH_};
}

void DecodeCore::pictureSize(int* w, int* h) const {
  const uint64_t size = pictureSize_.load();
  if (w) *w = static_cast<int>(static_cast<uint32_t>(size >> 32));
  if (h) *h = static_cast<int>(static_cast<uint32_t>(size));
}

int DecodeCore::pictureCount() const { return pictureCount_; }

void DecodeCore::refresh() {
  CoreLock cl(*this);
  if (pictureAvailable_) render(false);
  showFedPictures();
}

bool DecodeCore::renderingHere() const {
  CoreLock cl(*this, std::try_to_lock);
  return cl.owns() && rendering_;
}

void DecodeCore::setDecodeCallback(void* handle, MDecode_DecodeCallback cb, void* user) {
  CoreLock cl(*this);
  decodeHandle_ = handle;
  decodeCb_ = cb;
  decodeUser_ = user;
}

void DecodeCore::setDrawCallback(void* handle, MDecode_DrawCallback cb, void* user) {
  CoreLock cl(*this);
  drawHandle_ = handle;
  drawCb_ = cb;
  drawUser_ = user;
}

// ---- rendering (core lock held) ----------------------------------------------

void DecodeCore::makeDisplay() {
  displayWanted_ = false;
  if (displayMode_ != 0) return;  // an existing display is kept
  presenter_.reset();
  HWND w = wnd_.load();
  auto p = presenterFactory_ ? presenterFactory_() : nullptr;
  if (!p || p->create(w, targetW_, targetH_) != kDisplayOk) {
    displayMode_ = 1;  // plain drawing from now on
    return;
  }
  presenter_ = std::move(p);
}

void DecodeCore::resizeCheck() {
  HWND w = wnd_.load();
  const int picW = frame_->width, picH = frame_->height;
  if (variant_.hevc && !IsWindow(w)) {
    // Without a window the picture keeps its own size (for the callback).
    targetW_ = picW;
    targetH_ = picH;
  }
  if (!resizePending_ || !IsWindow(w)) return;
  resizePending_ = false;
  RECT rc{};
  GetClientRect(w, &rc);
  int cw = rc.Width(), ch = rc.Height();
  if (variant_.hevc) {
    if (cw <= 0 || ch <= 0) {
      cw = picW;
      ch = picH;
    }
    targetW_ = cw;
    targetH_ = ch;
    region_ = {0, 0, cw, ch};
    if (picW != displayW_ || picH != displayH_ || displayWanted_) {
      displayW_ = picW;
      displayH_ = picH;
      makeDisplay();
    }
    return;
  }
  if (cw > 0 && ch > 0 && (cw != targetW_ || ch != targetH_)) {
    targetW_ = cw;
    targetH_ = ch;
    region_ = {0, 0, cw, ch};
    makeDisplay();
  } else if (displayWanted_ && targetW_ > 0) {
    makeDisplay();
  }
}

bool DecodeCore::ensureScaler(int dstW, int dstH) {
  const ScalerKey key{frame_->width, frame_->height, frame_->format, dstW, dstH};
  if (scaler_ && key == scalerKey_) return true;
  // Rebuilt whenever the source size, the source layout or the target changes.
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  scalerKey_ = {};
  if (key.srcW <= 0 || key.srcH <= 0 || key.srcFmt < 0 || dstW <= 0 || dstH <= 0) return false;
  scaler_ = sws_getContext(key.srcW, key.srcH, plainFormat(key.srcFmt), dstW, dstH, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                           nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  scalerKey_ = key;
  if (scaled_.width != dstW || scaled_.height != dstH) scaled_.reset(dstW, dstH);
  ++scalerBuilds_;
  return true;
}

void DecodeCore::deliverYuv() {
  if (!decodeCb_) return;
  const int w = frame_->width, h = frame_->height, cw = w / 2, ch = h / 2;
  const size_t ySize = static_cast<size_t>(w) * h, cSize = static_cast<size_t>(cw) * ch;
  const size_t total = ySize + 2 * cSize;
  if (yuv_.size() < total) yuv_.resize(total);

  const uint8_t* planes[3];
  int strides[3];
  if (is420(frame_->format)) {
    for (int i = 0; i < 3; ++i) {
      planes[i] = frame_->data[i];
      strides[i] = frame_->linesize[i];
    }
  } else {
    // 4:2:2, 4:4:4, 10-bit, ...: converted to 8-bit 4:2:0 first.
    const ScalerKey key{w, h, frame_->format, w, h};
    if (!yuvScaler_ || !(key == yuvKey_)) {
      sws_freeContext(yuvScaler_);
      yuvScaler_ = sws_getContext(w, h, plainFormat(frame_->format), w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                  nullptr, nullptr);
      yuvKey_ = key;
      av_frame_free(&yuvFrame_);
      yuvFrame_ = av_frame_alloc();
      yuvFrame_->width = w;
      yuvFrame_->height = h;
      yuvFrame_->format = AV_PIX_FMT_YUV420P;
      if (!yuvScaler_ || av_frame_get_buffer(yuvFrame_, 0) < 0) {
        sws_freeContext(yuvScaler_);
        yuvScaler_ = nullptr;
        yuvKey_ = {};
        return;
      }
    }
    sws_scale(yuvScaler_, frame_->data, frame_->linesize, 0, h, yuvFrame_->data, yuvFrame_->linesize);
    for (int i = 0; i < 3; ++i) {
      planes[i] = yuvFrame_->data[i];
      strides[i] = yuvFrame_->linesize[i];
    }
  }
  uint8_t* out = yuv_.data();
  for (int y = 0; y < h; ++y, out += w) std::memcpy(out, planes[0] + static_cast<ptrdiff_t>(y) * strides[0], w);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < ch; ++y, out += cw) std::memcpy(out, planes[p] + static_cast<ptrdiff_t>(y) * strides[p], cw);

  MDecode_Picture pic{yuv_.data(), static_cast<int32_t>(total), w, h, MDECODE_PICTURE_YUV420};
  decodeCb_(decodeHandle_, &pic, decodeUser_);
}

void DecodeCore::deliverBgra() {
  if (!decodeCb_) return;
  MDecode_Picture pic{scaled_.pixels.data(), scaled_.stride(), frame_->width, frame_->height, MDECODE_PICTURE_BGRA};
  decodeCb_(decodeHandle_, &pic, decodeUser_);
}

void DecodeCore::drawCallback() {
  if (!drawCb_) return;
  vyx::Dc dc(scaled_.pixels.data(), scaled_.width, scaled_.height, scaled_.stride());
  drawCb_(drawHandle_, &dc, wnd_.load(), drawUser_);
  dc.flush();
}

RECT DecodeCore::shownRegion() const {
  RECT r = region_;
  r.left = std::max<LONG>(0, std::min<LONG>(r.left, scaled_.width));
  r.right = std::max<LONG>(0, std::min<LONG>(r.right, scaled_.width));
  r.top = std::max<LONG>(0, std::min<LONG>(r.top, scaled_.height));
  r.bottom = std::max<LONG>(0, std::min<LONG>(r.bottom, scaled_.height));
  if (r.IsEmpty()) r = {0, 0, scaled_.width, scaled_.height};  // nothing sensible asked: the whole picture
  return r;
}

void DecodeCore::paintPlain() {
  drawCallback();
  HWND w = wnd_.load();
  const RECT r = variant_.hevc ? RECT{0, 0, scaled_.width, scaled_.height} : shownRegion();
  if (r.left == 0 && r.top == 0 && r.right == scaled_.width && r.bottom == scaled_.height) {
    vyx::PresentOwnedPicture(w, scaled_);
    return;
  }
  if (!stretchDc_ || stretchDc_->width() != scaled_.width || stretchDc_->height() != scaled_.height)
    stretchDc_ = std::make_unique<vyx::Dc>(scaled_.width, scaled_.height);
  stretchDc_->drawPicture({0, 0, scaled_.width, scaled_.height}, scaled_.view(), r);
  vyx::PresentPicture(w, stretchDc_->view());
}

void DecodeCore::paintAccelerated() {
  drawCallback();
  const RECT r = variant_.hevc ? RECT{0, 0, scaled_.width, scaled_.height} : shownRegion();
  const int32_t res = presenter_->drawAndPresent(scaled_, r);
  if (res == kDisplayOk || res == kSurfaceLost || res == kSurfaceBusy) return;
  if (presenter_->testCooperativeLevel() == kWrongMode) {
    presenter_.reset();
    makeDisplay();
  }
}

DecodeCore::PaintKey DecodeCore::paintKey() const {
  PaintKey k;
  k.picture = pictureSeq_;
  k.wnd = wnd_.load();
  k.w = targetW_;
  k.h = targetH_;
  k.mode = displayMode_;
  k.region = region_;
  return k;
}

bool DecodeCore::windowShows() const {
  const HWND w = wnd_.load();
  RECT rc{};
  return GetClientRect(w, &rc) && !rc.IsEmpty() && IsWindowVisible(w);
}

void DecodeCore::render(bool fromDecode, bool fromPaint) {
  // A callback that asks for a refresh or a repaint of its own frame gets
  // none: the frame it draws on is about to be shown.
  if (rendering_ || !frame_->data[0]) return;
  struct Rendering {
    bool& flag;
    explicit Rendering(bool& f) : flag(f) { flag = true; }
    ~Rendering() { flag = false; }
  } rendering(rendering_);
  resizeCheck();
  if (!variant_.hevc) deliverYuv();
  // A window shows what was presented to it last, and presenting asks it to
  // repaint: a repaint with nothing new presents nothing (else the two would
  // call each other for ever). A hidden window or one without a client area
  // shows nothing at all.
  const bool paint = !(fromDecode && !drawOnDecode_) && !(fromPaint && paintKey() == presented_) && windowShows();
  // The scaled picture is made for painting, and in the HEVC plug-in for its
  // decode callback too; for nobody it is not made.
  const bool callback = variant_.hevc && decodeCb_;
  if (!paint && !callback) return;
  if (!ensureScaler(targetW_, targetH_)) return;
  uint8_t* dst[4] = {scaled_.pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {scaled_.stride(), 0, 0, 0};
  sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, dst, dstStride);
  if (callback) deliverBgra();
  if (!paint) return;
  const int mode = displayMode_;
  if (mode == 1) {
    paintPlain();
    presented_ = paintKey();
  } else if (presenter_) {
    paintAccelerated();
    presented_ = paintKey();
  } else {
    // No display to draw through: the H.264 plug-in falls back to plain
    // drawing from the next picture on; the HEVC plug-in resets the mode.
    displayMode_ = variant_.hevc ? 0 : 1;
  }
}

// ---- snapshots ------------------------------------------------------------------

bool DecodeCore::writeSnapshot(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    vyx::DebugPrintf("can not open file: %s\n", path.c_str());
    return false;
  }
  const int w = frame_->width, h = frame_->height;
  vyx::Picture pic(w, h);
  SwsContext* sws = sws_getContext(w, h, plainFormat(frame_->format), w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
  if (sws) {
    uint8_t* dst[4] = {pic.pixels.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {pic.stride(), 0, 0, 0};
    sws_scale(sws, frame_->data, frame_->linesize, 0, h, dst, dstStride);
    sws_freeContext(sws);
  }
  const std::vector<uint8_t> bmp = vyx::EncodeBmp32(pic.view());
  bool ok = bmp.size() >= 54;
  if (ok) {
    const size_t hdr = std::fwrite(bmp.data(), 1, 14, f);
    vyx::DebugPrintf("write hdr. written: %d\n", static_cast<int>(hdr));
    const size_t info = std::fwrite(bmp.data() + 14, 1, 40, f);
    vyx::DebugPrintf("write bmpInfo. written: %d\n", static_cast<int>(info));
    ok = hdr == 14 && info == 40 && std::fwrite(bmp.data() + 54, 1, bmp.size() - 54, f) == bmp.size() - 54;
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) vyx::DebugPrintf("failed to write file. error:%d\n", errno);
  return true;  // the file could be created
}

bool DecodeCore::snapshot(const std::string& path, uint32_t timeoutMs) {
  if (variant_.hevc) {
    // Written at once from the last picture, which decoding cannot replace
    // while the core lock is held.
    CoreLock cl(*this);
    if (!frame_->data[0]) return false;
    return writeSnapshot(path);
  }
  {
    CoreLock cl(*this);
    snapEvent_.reset();
    snapPath_ = path;
    // Asked from inside a callback, the next picture cannot come while this
    // thread waits: the answer is that of a wait that timed out (the request
    // stays and the next picture serves it).
    if (rendering_) return false;
  }
  const bool served = snapEvent_.wait(timeoutMs);
  CoreLock cl(*this);
  snapEvent_.reset();
  return served;
}

}  // namespace ffdec
