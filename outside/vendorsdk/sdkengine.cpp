// The playback core of the vendor SDK stand-ins.
#include "outside/vendorsdk/sdkengine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/gdi/dc.h"
#include "platform/window/window.h"

namespace vsdk {

namespace {

// Speed is 2 to the power of the level, so the levels run from 1/16 to 16 times normal, and each
// fast or slow call moves one level.
constexpr int kMinSpeedLevel = -4;  // 1/16
constexpr int kMaxSpeedLevel = 4;   // 16
// The most bytes the stream worker takes from the queue in one pass.
constexpr size_t kParseChunk = 64 * 1024;

// JPEG of a BGRA picture into memory.
std::vector<uint8_t> EncodeJpeg(const vyx::PictureView& pic, int quality) {
  // Writes through libjpeg's memory destination, which allocates the output; the bytes are copied
  // into the vector before that buffer is freed. Each row turns from BGRA into RGB by taking bytes
  // 2, 1 and 0 of every pixel and dropping alpha.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(pic.width);
  cinfo.image_height = static_cast<JDIMENSION>(pic.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Out-of-range quality is clamped to 1..100.
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(pic.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* src = pic.row(static_cast<int>(cinfo.next_scanline));
    for (int x = 0; x < pic.width; ++x) {
      row[x * 3 + 0] = src[x * 4 + 2];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 0];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

// Converts a region of a packed I420 picture to BGRA of width x height.
void I420ToBgra(SwsContext** sws, const uint8_t* yuv, int w, int h, RECT region, vyx::Picture& out, int outW,
                int outH) {
  // Whole chroma samples only: the region starts on even coordinates.
  const int left = std::clamp(static_cast<int>(region.left) & ~1, 0, w - 2);
  const int top = std::clamp(static_cast<int>(region.top) & ~1, 0, h - 2);
  // Right and bottom keep at least two pixels after the start. On a 640x480 picture, the region
  // 5,3 to 100,51 becomes 4,2 to 100,51, a source area of 96x49.
  const int right = std::clamp(static_cast<int>(region.right), left + 2, w);
  const int bottom = std::clamp(static_cast<int>(region.bottom), top + 2, h);
  const uint8_t* y = yuv;
  // Packed I420 holds Y as w*h bytes, then U and V of (w/2)*(h/2) bytes each. The chroma starts
  // are offset by half the luma row and column.
  const uint8_t* u = yuv + static_cast<size_t>(w) * h;
  const uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
  const uint8_t* src[4] = {y + static_cast<size_t>(top) * w + left,
                           u + static_cast<size_t>(top / 2) * (w / 2) + left / 2,
                           v + static_cast<size_t>(top / 2) * (w / 2) + left / 2, nullptr};
  const int srcStride[4] = {w, w / 2, w / 2, 0};
  // The output is reallocated only when its size changes, and sws_getCachedContext reuses the
  // scaler while the sizes and formats stay the same.
  if (out.width != outW || out.height != outH) out.reset(outW, outH);
  *sws = sws_getCachedContext(*sws, right - left, bottom - top, AV_PIX_FMT_YUV420P, outW, outH, AV_PIX_FMT_BGRA,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
  // With no scaler the output keeps its earlier pixels.
  if (!*sws) return;
  uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {out.stride(), 0, 0, 0};
  sws_scale(*sws, src, srcStride, 0, bottom - top, dst, dstStride);
}

}  // namespace

// Per-port state kept behind m, with cv waking the worker for new input, pause, seek, speed and
// stop. Ports are held by unique_ptr, so a Port* from portFor stays valid while the table grows.
struct Engine::Port {
  enum Mode { kNone, kStream, kFile };

  explicit Port(int i) : index(i) {}

  const int index;
  std::mutex m;
  std::condition_variable cv;
  bool taken = false;
  Mode mode = kNone;
  int32_t error = 0;

  // Stream mode: bytes not yet parsed are queue[head..], at most `capacity`.
  std::vector<uint8_t> queue;
  // Bytes before head have already been taken by the worker and stay until the queue is compacted.
  size_t head = 0;
  // inputData refuses any write that would take queued() past this.
  size_t capacity = 0;

  size_t queued() const { return queue.size() - head; }
  void dropQueue() {
    queue.clear();
    head = 0;
  }

  // Decoding (worker thread only, apart from open and close).
  AVFormatContext* fmt = nullptr;
  int videoIndex = -1;
  AVCodecContext* dec = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* toI420 = nullptr;
  SwsContext* toBgra = nullptr;
  std::vector<uint8_t> work;  // stream bytes being parsed
  std::vector<uint8_t> yuv;   // picture being delivered
  double frameRate = 25.0;
  double durationSec = 0.0;
  int64_t stampMs = 0;

  // Worker control.
  std::thread worker;
  // stopWorker checks this so that a callback running on this thread gets a failure instead of
  // joining itself.
  std::thread::id workerId;
  bool running = false;
  bool stopRequest = false;
  bool paused = false;
  uint64_t pauseRests = 0;  // times a file's reader held still for a pause
  // Set by setPlayPos and stop. The file worker takes it, seeks to seekSec and clears ended.
  bool seekRequest = false;
  double seekSec = 0.0;
  // Set when a file has been decoded to its end; the file worker then waits for a seek or a stop.
  bool ended = false;
  // Stays between kMinSpeedLevel and kMaxSpeedLevel, with 0 as normal speed.
  int speedLevel = 0;

  // Settings.
  HWND wnd = nullptr;
  DecodeHook decodeHook = nullptr;
  void* decodeUser = nullptr;
  DrawHook drawHook = nullptr;
  void* drawUser = nullptr;
  HWND endWnd = nullptr;
  UINT endMsg = 0;
  // Source rectangle in picture pixels, which present uses only while regionOn is set.
  RECT region{};
  bool regionOn = false;
  bool sound = false;
  uint32_t volume = 0xFFFF;
  int displayBuffers = 15;
  int openMode = 0;
  int rotation = 0;

  // What was decoded last (for sizes, snapshots and repaints).
  int width = 0;
  int height = 0;
  std::vector<uint8_t> last;  // packed I420
  vyx::Picture shown;         // the last picture presented
  vyx::Picture drawing;       // worker only: the picture being drawn
  // Counts delivered pictures and is reset when media is closed.
  int pictures = 0;
  // Seconds into a file, taken from the last frame's timestamp or from a requested seek.
  double positionSec = 0.0;
};

// --------------------------------------------------------------------------

void CallLog::add(std::string line) {
  // Lines are kept under m_ so that concurrent callers can add them; lines() returns a copy.
  std::lock_guard<std::mutex> lk(m_);
  lines_.push_back(std::move(line));
}
std::vector<std::string> CallLog::lines() const {
  std::lock_guard<std::mutex> lk(m_);
  return lines_;
}
void CallLog::clear() {
  std::lock_guard<std::mutex> lk(m_);
  lines_.clear();
}

std::string Arg(int v) { return std::to_string(v); }
std::string Arg(unsigned v) { return std::to_string(v); }
std::string Arg(long v) { return std::to_string(v); }
std::string Arg(unsigned long v) { return std::to_string(v); }
// %g keeps short forms, such as 0.5 for a half.
std::string Arg(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
// A pointer shows only whether it is null, so the text does not depend on addresses.
std::string Arg(const void* p) { return p ? "ptr" : "NULL"; }
std::string Arg(const char* text) { return text ? text : "NULL"; }

// --------------------------------------------------------------------------

Engine::Engine(int ports) { setPortCount(ports); }

// freePort fails at once on a port that is not taken, so only taken ports are torn down.
Engine::~Engine() {
  for (int i = 0; i < portCount(); ++i) freePort(i);
}

int Engine::portCount() const {
  std::lock_guard<std::mutex> lk(m_);
  return static_cast<int>(ports_.size());
}

// Grows by appending fresh ports. It shrinks only from the back and stops at the first taken port:
// with 10 ports and port 7 taken, a request for 5 leaves 8.
void Engine::setPortCount(int ports) {
  std::lock_guard<std::mutex> lk(m_);
  while (static_cast<int>(ports_.size()) < ports)
    ports_.push_back(std::make_unique<Port>(static_cast<int>(ports_.size())));
  while (static_cast<int>(ports_.size()) > ports && !ports_.back()->taken) ports_.pop_back();
}

// An out-of-range port records kBadPort only engine-wide, since there is no Port to hold it. A
// port that exists but is not taken records it in both places.
Engine::Port* Engine::portFor(int port, bool mustBeTaken) {
  std::lock_guard<std::mutex> lk(m_);
  if (port < 0 || port >= static_cast<int>(ports_.size())) {
    lastError_ = kBadPort;
    return nullptr;
  }
  Port* p = ports_[port].get();
  if (mustBeTaken && !p->taken) {
    lastError_ = kBadPort;
    p->error = kBadPort;
    return nullptr;
  }
  return p;
}

// Records the error on the port and engine-wide, and returns false so a caller can return it
// directly.
bool Engine::fail(Port* p, int32_t e) {
  if (p) p->error = e;
  std::lock_guard<std::mutex> lk(m_);
  lastError_ = e;
  return false;
}

// Hands out the lowest untaken port and clears its error; reports kNoPort when all are taken.
bool Engine::getPort(int* port) {
  if (!port) return fail(nullptr, kBadArgument);
  std::lock_guard<std::mutex> lk(m_);
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (!ports_[i]->taken) {
      ports_[i]->taken = true;
      ports_[i]->error = kOk;
      *port = static_cast<int>(i);
      return true;
    }
  }
  lastError_ = kNoPort;
  return false;
}

bool Engine::freePort(int port) {
  Port* p = portFor(port, true);
  if (!p) return false;
  // The worker must be gone before media is freed, because it uses the decoder without the lock.
  // From inside a callback this fails with kOrder and the port stays taken.
  if (!stopWorker(p)) return fail(p, kOrder);
  closeMedia(p);
  std::lock_guard<std::mutex> lk(p->m);
  p->wnd = nullptr;
  p->decodeHook = nullptr;
  p->decodeUser = nullptr;
  p->drawHook = nullptr;
  p->drawUser = nullptr;
  p->endWnd = nullptr;
  p->regionOn = false;
  p->sound = false;
  p->volume = 0xFFFF;
  p->speedLevel = 0;
  p->rotation = 0;
  p->taken = false;
  return true;
}

bool Engine::portTaken(int port) { return portFor(port, true) != nullptr; }

// The thread is moved out under the lock but joined without it, because the worker needs p->m to
// see stopRequest and to finish its last step.
bool Engine::stopWorker(Port* p) {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(p->m);
    if (!p->running) return true;
    // A callback cannot stop or close the port it is called from: that
    // would wait for itself, or free the decoder it is running in.
    if (p->workerId == std::this_thread::get_id()) return false;
    p->stopRequest = true;
    p->cv.notify_all();
    t = std::move(p->worker);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lk(p->m);
  p->running = false;
  p->stopRequest = false;
  return true;
}

// Must come after stopWorker. It frees the decoder, parser, packet, frame and scalers, empties the
// queue, and returns the port to kNone with no picture, position or duration.
void Engine::closeMedia(Port* p) {
  std::lock_guard<std::mutex> lk(p->m);
  if (p->parser) av_parser_close(p->parser);
  p->parser = nullptr;
  avcodec_free_context(&p->dec);
  avformat_close_input(&p->fmt);
  av_packet_free(&p->pkt);
  av_frame_free(&p->frame);
  sws_freeContext(p->toI420);
  p->toI420 = nullptr;
  sws_freeContext(p->toBgra);
  p->toBgra = nullptr;
  p->dropQueue();
  p->mode = Port::kNone;
  p->videoIndex = -1;
  p->width = p->height = 0;
  p->last.clear();
  p->shown = vyx::Picture();
  p->drawing = vyx::Picture();
  p->pictures = 0;
  p->positionSec = 0.0;
  p->durationSec = 0.0;
  p->paused = false;
  p->ended = false;
  p->seekRequest = false;
}

bool Engine::openStream(int port, const uint8_t* head, uint32_t headLen, uint32_t bufferSize) {
  Port* p = portFor(port, true);
  if (!p) return false;
  // Needs a buffer of at least 1024 bytes and a port with nothing open; the decoder and parser
  // handle H.264 only.
  if (bufferSize < 1024) return fail(p, kBadArgument);
  std::lock_guard<std::mutex> lk(p->m);
  if (p->mode != Port::kNone) return fail(p, kOrder);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  p->dec = codec ? avcodec_alloc_context3(codec) : nullptr;
  p->parser = av_parser_init(AV_CODEC_ID_H264);
  if (!p->dec || !p->parser || avcodec_open2(p->dec, codec, nullptr) < 0) {
    if (p->parser) av_parser_close(p->parser);
    p->parser = nullptr;
    avcodec_free_context(&p->dec);
    return fail(p, kOpenFailed);
  }
  p->pkt = av_packet_alloc();
  p->frame = av_frame_alloc();
  p->capacity = bufferSize;
  p->dropQueue();
  // Reserves at most 1 MiB up front, so a 4 MiB buffer reserves 1 MiB while capacity stays 4 MiB.
  // Head bytes past the capacity are cut.
  p->queue.reserve(std::min<size_t>(bufferSize, 1 << 20));
  if (head && headLen > 0) p->queue.assign(head, head + std::min<size_t>(headLen, bufferSize));
  p->frameRate = 25.0;
  p->stampMs = 0;
  p->mode = Port::kStream;
  p->error = kOk;
  return true;
}

bool Engine::closeStream(int port) {
  Port* p = portFor(port, true);
  if (!p) return false;
  {
    std::lock_guard<std::mutex> lk(p->m);
    if (p->mode != Port::kStream) return fail(p, kOrder);
  }
  if (!stopWorker(p)) return fail(p, kOrder);
  closeMedia(p);
  return true;
}

// All or nothing: with capacity 1024 and 1000 bytes queued, 100 more are refused with kBufferFull
// and none of them are kept, so the caller must retry after the worker drains some.
bool Engine::inputData(int port, const uint8_t* data, uint32_t len) {
  Port* p = portFor(port, true);
  if (!p) return false;
  if (!data || len == 0) return fail(p, kBadArgument);
  std::lock_guard<std::mutex> lk(p->m);
  if (p->mode != Port::kStream) return fail(p, kOrder);
  if (p->queued() + len > p->capacity) return fail(p, kBufferFull);
  p->queue.insert(p->queue.end(), data, data + len);
  p->cv.notify_all();
  return true;
}

// Drops only unparsed bytes; a chunk the worker has already taken is still decoded.
bool Engine::resetSourceBuffer(int port) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  p->dropQueue();
  return true;
}

uint32_t Engine::bufferedBytes(int port) {
  Port* p = portFor(port, true);
  if (!p) return 0;
  std::lock_guard<std::mutex> lk(p->m);
  return static_cast<uint32_t>(p->queued());
}

bool Engine::openFile(int port, const char* path) {
  Port* p = portFor(port, true);
  if (!p) return false;
  if (!path) return fail(p, kBadArgument);
  std::lock_guard<std::mutex> lk(p->m);
  if (p->mode != Port::kNone) return fail(p, kOrder);
  AVFormatContext* fmt = nullptr;
  // libavformat picks the container, and the best video stream and its decoder are chosen after
  // the stream info is read.
  if (avformat_open_input(&fmt, path, nullptr, nullptr) < 0) return fail(p, kOpenFailed);
  const AVCodec* codec = nullptr;
  int index = -1;
  if (avformat_find_stream_info(fmt, nullptr) >= 0)
    index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* dec = index >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!dec || avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar) < 0 ||
      avcodec_open2(dec, codec, nullptr) < 0) {
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return fail(p, kOpenFailed);
  }
  AVStream* st = fmt->streams[index];
  p->fmt = fmt;
  p->dec = dec;
  p->videoIndex = index;
  p->pkt = av_packet_alloc();
  p->frame = av_frame_alloc();
  // The frame rate comes from the average rate, else from the real base rate, else it is 25.
  const AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  p->frameRate = r.num > 0 && r.den > 0 ? av_q2d(r) : 25.0;
  // The duration comes from the container in AV_TIME_BASE units, else from the frame count over
  // the frame rate, so 750 frames at 25 fps give 30 s. Otherwise it stays 0, and playPos then
  // reports 0.
  if (fmt->duration > 0) {
    p->durationSec = static_cast<double>(fmt->duration) / AV_TIME_BASE;
  } else if (st->nb_frames > 0) {
    p->durationSec = static_cast<double>(st->nb_frames) / p->frameRate;
  }
  p->width = dec->width;
  p->height = dec->height;
  p->mode = Port::kFile;
  p->error = kOk;
  return true;
}

bool Engine::closeFile(int port) {
  Port* p = portFor(port, true);
  if (!p) return false;
  {
    std::lock_guard<std::mutex> lk(p->m);
    if (p->mode != Port::kFile) return fail(p, kOrder);
  }
  if (!stopWorker(p)) return fail(p, kOrder);
  closeMedia(p);
  return true;
}

// Starts the worker on the first play. On a port that is already running, it only takes the new
// window and resumes from a pause.
bool Engine::play(int port, HWND wnd) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  if (p->mode == Port::kNone) return fail(p, kOrder);
  p->wnd = wnd;
  p->paused = false;
  if (p->running) {
    p->cv.notify_all();
    return true;
  }
  p->running = true;
  p->stopRequest = false;
  p->worker = std::thread([this, p] { run(p); });
  p->workerId = p->worker.get_id();
  return true;
}

bool Engine::pause(int port, bool pause) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  // Pausing needs a running worker; a stopped port reports kOrder.
  if (!p->running) return fail(p, kOrder);
  p->paused = pause;
  p->cv.notify_all();
  return true;
}

// Ends the worker but keeps the media open. A stream keeps its queue and decoder, so the next play
// goes on parsing where it left off.
bool Engine::stop(int port) {
  Port* p = portFor(port, true);
  if (!p) return false;
  if (!stopWorker(p)) return fail(p, kOrder);
  std::lock_guard<std::mutex> lk(p->m);
  if (p->mode == Port::kFile) {
    // Playing again starts from the beginning.
    p->seekRequest = true;
    p->seekSec = 0.0;
    p->ended = false;
  }
  return true;
}

bool Engine::fast(int port) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  if (p->speedLevel >= kMaxSpeedLevel) return fail(p, kBadArgument);
  ++p->speedLevel;
  p->cv.notify_all();
  return true;
}

bool Engine::slow(int port) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  if (p->speedLevel <= kMinSpeedLevel) return fail(p, kBadArgument);
  --p->speedLevel;
  p->cv.notify_all();
  return true;
}

// Returns 2^level: level -2 gives 0.25, and level 3 gives 8.
double Engine::speed(int port) {
  Port* p = portFor(port, true);
  if (!p) return 0.0;
  std::lock_guard<std::mutex> lk(p->m);
  return std::ldexp(1.0, p->speedLevel);
}

bool Engine::pictureSize(int port, int* width, int* height) {
  Port* p = portFor(port, true);
  if (!p) return false;
  if (!width || !height) return fail(p, kBadArgument);
  std::lock_guard<std::mutex> lk(p->m);
  if (p->mode == Port::kNone) return fail(p, kOrder);
  *width = p->width;
  *height = p->height;
  return true;
}

float Engine::playPos(int port) {
  Port* p = portFor(port, true);
  if (!p) return 0.0f;
  std::lock_guard<std::mutex> lk(p->m);
  // Returns 0 for streams and for files of unknown length, and 1 once the end is reached, whatever
  // positionSec holds.
  if (p->mode != Port::kFile || p->durationSec <= 0.0) return 0.0f;
  if (p->ended) return 1.0f;
  return static_cast<float>(std::clamp(p->positionSec / p->durationSec, 0.0, 1.0));
}

bool Engine::setPlayPos(int port, float pos) {
  Port* p = portFor(port, true);
  if (!p) return false;
  // The negated form also refuses NaN.
  if (!(pos >= 0.0f && pos <= 1.0f)) return fail(p, kBadArgument);
  std::lock_guard<std::mutex> lk(p->m);
  if (p->mode != Port::kFile) return fail(p, kOrder);
  p->seekRequest = true;
  // positionSec takes the target at once, so playPos reports it before the worker seeks; 0.5 of a
  // 120 s file asks for 60 s.
  p->seekSec = pos * p->durationSec;
  p->positionSec = p->seekSec;
  p->ended = false;
  p->cv.notify_all();
  return true;
}

uint32_t Engine::fileTimeSeconds(int port) {
  Port* p = portFor(port, true);
  if (!p) return 0;
  std::lock_guard<std::mutex> lk(p->m);
  if (p->mode != Port::kFile) {
    fail(p, kOrder);
    return 0;
  }
  // Rounded to whole seconds, so 29.6 s reports 30.
  return static_cast<uint32_t>(std::lround(p->durationSec));
}

bool Engine::setDecodeHook(int port, DecodeHook hook, void* user) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  p->decodeHook = hook;
  p->decodeUser = user;
  return true;
}

bool Engine::setDrawHook(int port, DrawHook hook, void* user) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  p->drawHook = hook;
  p->drawUser = user;
  return true;
}

bool Engine::setFileEndMsg(int port, HWND wnd, UINT msg) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  p->endWnd = wnd;
  p->endMsg = msg;
  return true;
}

// Repaints the last presented picture without decoding, and reports kNoPicture until a picture has
// been presented.
bool Engine::refresh(int port) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  if (p->shown.empty()) return fail(p, kNoPicture);
  if (IsWindow(p->wnd)) vyx::PresentPicture(p->wnd, p->shown.view());
  return true;
}

// The last I420 picture is copied under the lock, then converted and encoded outside it with a
// scaler of its own, so the worker is not held up. The whole picture is used, not the display
// region.
bool Engine::snapshot(int port, bool jpeg, int quality, uint8_t* buf, uint32_t bufSize, uint32_t* written) {
  Port* p = portFor(port, true);
  if (!p) return false;
  if (!buf || !written) return fail(p, kBadArgument);
  std::vector<uint8_t> yuv;
  int w = 0, h = 0;
  {
    std::lock_guard<std::mutex> lk(p->m);
    if (p->last.empty()) return fail(p, kNoPicture);
    yuv = p->last;
    w = p->width;
    h = p->height;
  }
  SwsContext* sws = nullptr;
  vyx::Picture pic;
  I420ToBgra(&sws, yuv.data(), w, h, RECT{0, 0, w, h}, pic, w, h);
  sws_freeContext(sws);
  const std::vector<uint8_t> image = jpeg ? EncodeJpeg(pic.view(), quality) : vyx::EncodeBmp32(pic.view());
  if (image.empty()) return fail(p, kBadArgument);
  // When the buffer is too small nothing is copied and written is left untouched.
  if (image.size() > bufSize) return fail(p, kBufferSmall);
  std::memcpy(buf, image.data(), image.size());
  *written = static_cast<uint32_t>(image.size());
  return true;
}

bool Engine::setDisplayRegion(int port, const RECT* rect, bool enable) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  // A null rect or a disable turns the region off; a right or bottom edge past the picture is
  // clamped when drawing.
  if (!rect || !enable) {
    p->regionOn = false;
    return true;
  }
  if (rect->right <= rect->left || rect->bottom <= rect->top || rect->left < 0 || rect->top < 0)
    return fail(p, kBadArgument);
  p->region = *rect;
  p->regionOn = true;
  return true;
}

bool Engine::setSound(int port, bool on) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  p->sound = on;
  return true;
}

bool Engine::soundOn(int port) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  return p->sound;
}

bool Engine::setVolume(int port, uint32_t volume) {
  Port* p = portFor(port, true);
  if (!p) return false;
  if (volume > 0xFFFF) return fail(p, kBadArgument);
  std::lock_guard<std::mutex> lk(p->m);
  p->volume = volume;
  return true;
}

uint32_t Engine::volume(int port) {
  Port* p = portFor(port, true);
  if (!p) return 0;
  std::lock_guard<std::mutex> lk(p->m);
  return p->volume;
}

bool Engine::setDisplayBuffers(int port, int count) {
  Port* p = portFor(port, true);
  if (!p) return false;
  if (count < 1 || count > 50) return fail(p, kBadArgument);
  std::lock_guard<std::mutex> lk(p->m);
  p->displayBuffers = count;
  return true;
}

bool Engine::setStreamOpenMode(int port, int mode) {
  Port* p = portFor(port, true);
  if (!p) return false;
  std::lock_guard<std::mutex> lk(p->m);
  p->openMode = mode;
  return true;
}

bool Engine::setRotation(int port, int rotation) {
  Port* p = portFor(port, true);
  if (!p) return false;
  if (rotation < 0 || rotation > 3) return fail(p, kBadArgument);
  std::lock_guard<std::mutex> lk(p->m);
  p->rotation = rotation;
  return true;
}

int Engine::rotation(int port) {
  Port* p = portFor(port, true);
  if (!p) return 0;
  std::lock_guard<std::mutex> lk(p->m);
  return p->rotation;
}

int Engine::pictureCount(int port) {
  Port* p = portFor(port, true);
  if (!p) return 0;
  std::lock_guard<std::mutex> lk(p->m);
  return p->pictures;
}

uint64_t Engine::pauseRests(int port) {
  Port* p = portFor(port, true);
  if (!p) return 0;
  std::lock_guard<std::mutex> lk(p->m);
  return p->pauseRests;
}

// Uses portFor without the taken check, so an error recorded on a freed port can still be read;
// only an out-of-range port yields kBadPort directly.
int32_t Engine::lastError(int port) {
  Port* p = portFor(port, false);
  if (!p) return kBadPort;
  std::lock_guard<std::mutex> lk(p->m);
  return p->error;
}

int32_t Engine::lastError() {
  std::lock_guard<std::mutex> lk(m_);
  return lastError_;
}

// --------------------------------------------------------------------------
// The worker thread.

void Engine::run(Port* p) {
  // The mode is read once, so a worker serves the media that was open when play started.
  Port::Mode mode;
  {
    std::lock_guard<std::mutex> lk(p->m);
    mode = p->mode;
  }
  if (mode == Port::kStream) runStream(p);
  if (mode == Port::kFile) runFile(p);
}

void Engine::runStream(Port* p) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(p->m);
      // A pause stops new chunks from being taken, but bytes already taken are decoded first.
      p->cv.wait(lk, [p] { return p->stopRequest || (!p->paused && p->queued() > 0); });
      if (p->stopRequest) return;
      // Takes at most one chunk so that a reset still finds data to drop. The
      // bytes taken are moved out of the queue only once they are half of it.
      const size_t n = std::min(kParseChunk, p->queued());
      const auto from = p->queue.begin() + static_cast<long>(p->head);
      p->work.assign(from, from + static_cast<long>(n));
      p->head += n;
      // The queue is compacted when all of it or half of it has been taken. With 200 KiB queued,
      // the first 64 KiB chunk leaves head at 64 KiB, below half; after the second chunk head
      // reaches 128 KiB, passes half, and the taken bytes are erased.
      if (p->head == p->queue.size()) {
        p->dropQueue();
      } else if (p->head >= p->queue.size() / 2) {
        p->queue.erase(p->queue.begin(), p->queue.begin() + static_cast<long>(p->head));
        p->head = 0;
      }
    }
    // Parsing and decoding run without the lock, so inputData can queue more bytes in the
    // meantime.
    const uint8_t* data = p->work.data();
    int left = static_cast<int>(p->work.size());
    while (left > 0) {
      uint8_t* out = nullptr;
      int outSize = 0;
      const int used = av_parser_parse2(p->parser, p->dec, &out, &outSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                                        0);
      // A parser error drops the rest of this chunk.
      if (used < 0) break;
      data += used;
      left -= used;
      if (outSize <= 0) continue;
      p->pkt->data = out;
      p->pkt->size = outSize;
      if (avcodec_send_packet(p->dec, p->pkt) < 0) continue;
      while (avcodec_receive_frame(p->dec, p->frame) == 0) {
        deliver(p, p->frame);
        av_frame_unref(p->frame);
        // Stamps advance by whole milliseconds per picture: 1000/25 gives 40.
        p->stampMs += static_cast<int64_t>(1000.0 / p->frameRate);
      }
    }
  }
}

void Engine::runFile(Port* p) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point due = Clock::now();
  AVStream* st = p->fmt->streams[p->videoIndex];
  bool draining = false;
  for (;;) {
    bool seek = false;
    double seekSec = 0.0;
    {
      std::unique_lock<std::mutex> lk(p->m);
      // Counts a rest only when the wait below will actually hold for the pause.
      if (p->paused && !p->stopRequest && !p->seekRequest) ++p->pauseRests;
      // Waits while paused or ended, and a seek wakes it from either state.
      p->cv.wait(lk, [p] { return p->stopRequest || p->seekRequest || (!p->paused && !p->ended); });
      if (p->stopRequest) return;
      if (p->seekRequest) {
        seek = true;
        seekSec = p->seekSec;
        p->seekRequest = false;
        p->ended = false;
      }
    }
    if (seek) {
      // The target in stream time units: with a time_base of 1/90000, 60 s becomes 5,400,000. The
      // backward flag lands on a keyframe at or before it, and the flush drops frames from before
      // the seek.
      const int64_t ts = static_cast<int64_t>(seekSec / av_q2d(st->time_base));
      av_seek_frame(p->fmt, p->videoIndex, ts, AVSEEK_FLAG_BACKWARD);
      avcodec_flush_buffers(p->dec);
      draining = false;
      due = Clock::now();
    }
    if (!draining) {
      const int r = av_read_frame(p->fmt, p->pkt);
      if (r < 0) {
        // At end of input a null packet starts draining the decoder, and no more packets are read
        // until a seek.
        avcodec_send_packet(p->dec, nullptr);
        draining = true;
      } else if (p->pkt->stream_index == p->videoIndex) {
        avcodec_send_packet(p->dec, p->pkt);
        av_packet_unref(p->pkt);
      } else {
        av_packet_unref(p->pkt);
        // Packets of other streams are skipped without asking the decoder for frames.
        continue;
      }
    }
    bool any = false;
    while (avcodec_receive_frame(p->dec, p->frame) == 0) {
      any = true;
      // Paces by the frame rate and the speed; a stop, seek or pause wakes it.
      {
        std::unique_lock<std::mutex> lk(p->m);
        // A pause is noticed only once the frame is due, and then holds that frame; when play
        // resumes, the clock restarts from now.
        p->cv.wait_until(lk, due, [p] { return p->stopRequest || p->seekRequest; });
        if (p->paused) {
          // A pause holds the picture that is due until play resumes.
          ++p->pauseRests;
          p->cv.wait(lk, [p] { return p->stopRequest || p->seekRequest || !p->paused; });
          due = Clock::now();
        }
        if (p->stopRequest || p->seekRequest) {
          av_frame_unref(p->frame);
          break;
        }
        const double speed = std::ldexp(1.0, p->speedLevel);
        // The next frame is due one interval later: 1e6/25 = 40000 µs at speed 1, and 640000 µs at
        // 1/16. A late schedule is pulled up to 200 ms behind now, so after a stall at most that
        // much is caught up in a burst.
        due = std::max(due, Clock::now() - std::chrono::milliseconds(200)) +
              std::chrono::microseconds(static_cast<int64_t>(1e6 / p->frameRate / speed));
        const int64_t pts = p->frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
          // Position counts from the stream's start_time, so a stream starting at 10 s reports 0
          // for a frame stamped 10 s.
          const double start = st->start_time != AV_NOPTS_VALUE ? st->start_time * av_q2d(st->time_base) : 0.0;
          p->positionSec = pts * av_q2d(st->time_base) - start;
        }
        p->stampMs = static_cast<int64_t>(p->positionSec * 1000.0);
      }
      deliver(p, p->frame);
      av_frame_unref(p->frame);
    }
    // Draining gave no frame, so the file is at its end. ended is set unless a seek has arrived,
    // and the end message is posted outside the lock.
    if (draining && !any) {
      HWND endWnd;
      UINT endMsg;
      {
        std::lock_guard<std::mutex> lk(p->m);
        if (p->seekRequest) continue;
        p->ended = true;
        endWnd = p->endWnd;
        endMsg = p->endMsg;
      }
      if (endWnd) PostMessage(endWnd, endMsg, 0, 0);
    }
  }
}

// Hands one decoded picture on: packed I420 to the decode hook, then the
// draw hook over the window-sized picture, then the window.
void Engine::deliver(Port* p, AVFrame* f) {
  // Odd sizes lose their last row or column: 1921x1081 becomes 1920x1080, and its I420 takes
  // 1920*1080 + 2*518400 = 3110400 bytes.
  const int w = f->width & ~1;
  const int h = f->height & ~1;
  if (w <= 0 || h <= 0) return;
  const size_t ySize = static_cast<size_t>(w) * h;
  const size_t size = ySize + 2 * (ySize / 4);
  p->yuv.resize(size);
  uint8_t* dst[4] = {p->yuv.data(), p->yuv.data() + ySize, p->yuv.data() + ySize + ySize / 4, nullptr};
  const int dstStride[4] = {w, w / 2, w / 2, 0};
  // Planar 4:2:0 is copied plane by plane; any other format goes through a cached scaler into I420
  // at the even size.
  if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) {
    av_image_copy_plane(dst[0], w, f->data[0], f->linesize[0], w, h);
    av_image_copy_plane(dst[1], w / 2, f->data[1], f->linesize[1], w / 2, h / 2);
    av_image_copy_plane(dst[2], w / 2, f->data[2], f->linesize[2], w / 2, h / 2);
  } else {
    p->toI420 = sws_getCachedContext(p->toI420, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!p->toI420) return;
    sws_scale(p->toI420, f->data, f->linesize, 0, f->height, dst, dstStride);
  }

  // The hooks and sizes are read under the lock, but the hook is called outside it, so a callback
  // can use the port's other calls.
  DecodeHook decodeHook;
  void* decodeUser;
  FrameInfo info;
  {
    std::lock_guard<std::mutex> lk(p->m);
    decodeHook = p->decodeHook;
    decodeUser = p->decodeUser;
    p->width = w;
    p->height = h;
    info.width = w;
    info.height = h;
    info.stamp = static_cast<int32_t>(p->stampMs);
    info.type = kFrameI420;
    info.frameRate = static_cast<int32_t>(std::lround(p->frameRate));
  }
  if (decodeHook) decodeHook(p->index, p->yuv.data(), static_cast<int32_t>(size), &info, decodeUser);
  // present converts yuv before the swap below moves it into last, where snapshot finds the newest
  // picture; the old last buffer becomes yuv for the next frame.
  present(p);
  std::lock_guard<std::mutex> lk(p->m);
  p->last.swap(p->yuv);
  ++p->pictures;
}

// Converts the picture, or its display region, to BGRA at the window's client size, or at the
// picture size when there is no client area. The draw hook paints on the result before the window
// shows it. With neither a window nor a draw hook, nothing is converted and shown keeps its old
// picture.
void Engine::present(Port* p) {
  HWND wnd;
  DrawHook drawHook;
  void* drawUser;
  RECT region;
  {
    std::lock_guard<std::mutex> lk(p->m);
    wnd = p->wnd;
    drawHook = p->drawHook;
    drawUser = p->drawUser;
    region = p->regionOn ? p->region : RECT{0, 0, p->width, p->height};
  }
  const bool window = IsWindow(wnd) != FALSE;
  if (!window && !drawHook) return;
  RECT client{0, 0, 0, 0};
  if (window) GetClientRect(wnd, &client);
  const int outW = client.right > 0 ? static_cast<int>(client.right) : p->width;
  const int outH = client.bottom > 0 ? static_cast<int>(client.bottom) : p->height;
  // Drawn into the worker's own picture, which then becomes the shown one.
  I420ToBgra(&p->toBgra, p->yuv.data(), p->width, p->height, region, p->drawing, outW, outH);
  if (drawHook) {
    vyx::Dc dc(p->drawing.pixels.data(), p->drawing.width, p->drawing.height, p->drawing.stride());
    drawHook(p->index, &dc, drawUser);
    dc.flush();
  }
  if (window) vyx::PresentPicture(wnd, p->drawing.view());
  std::lock_guard<std::mutex> lk(p->m);
  // The drawn picture becomes shown for refresh, and the old one is reused as the next drawing.
  std::swap(p->shown, p->drawing);
}

}  // namespace vsdk
