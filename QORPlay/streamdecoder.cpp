/*
 * Decodes MPEG-4 part 2 and shows the pictures for one port. Call OpenDecoder, then Prime with the
 * head's configuration, before Decode will accept data. Decode sends one packet and drains every
 * picture it yields into OnPicture. OnPicture skips pictures until the first key frame, then
 * presents and counts them, and writes a pending screenshot. A screenshot is requested from the
 * caller's thread under m_shotLock and written on the decoding thread.
 */
#include "QORPlay/streamdecoder.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "platform/base/bytes.h"

namespace qorplay {

std::vector<uint8_t> EncodeTopDownBmp24(int width, int height, const uint8_t* bgr, int stride) {
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  // Each row is rounded up to a multiple of 4 bytes: width 5 gives 15 bytes, padded to 16.
  const size_t padded = (rowBytes + 3) & ~static_cast<size_t>(3);
  const size_t image = padded * static_cast<size_t>(height);
  std::vector<uint8_t> out(54 + image, 0);
  uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  // The file size is the 54 header bytes (a 14-byte file header plus a 40-byte info header) plus
  // the padded image.
  vyx::WriteLE32(p + 2, static_cast<uint32_t>(image + 54));
  vyx::WriteLE32(p + 10, 54);
  vyx::WriteLE32(p + 14, 40);
  vyx::WriteLE32(p + 18, static_cast<uint32_t>(width));
  vyx::WriteLE32(p + 22, static_cast<uint32_t>(-height));  // rows run top-down
  vyx::WriteLE16(p + 26, 1);
  vyx::WriteLE16(p + 28, 24);
  vyx::WriteLE32(p + 30, 0);
  vyx::WriteLE32(p + 34, static_cast<uint32_t>(image));
  // These are the horizontal and vertical resolution fields, in pixels per metre.
  vyx::WriteLE32(p + 38, 3780);
  vyx::WriteLE32(p + 42, 3780);
  for (int y = 0; y < height; ++y)
    std::memcpy(p + 54 + padded * static_cast<size_t>(y), bgr + static_cast<ptrdiff_t>(y) * stride, rowBytes);
  return out;
}

CStreamDecoder::CStreamDecoder() = default;

CStreamDecoder::~CStreamDecoder() {
  // The display is closed before the decoder, so nothing is still presented from decoder frames as
  // they are freed.
  m_display.Close();
  CloseDecoder();
}

bool CStreamDecoder::OpenDecoder() {
  // Closing first lets OpenDecoder be called again on a used decoder; it also clears m_primed, so
  // Prime is needed once more.
  CloseDecoder();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  if (!codec) return false;
  m_ctx = avcodec_alloc_context3(codec);
  if (!m_ctx) return false;
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_frame || !m_packet) {
    CloseDecoder();
    return false;
  }
  m_ctx->thread_count = 1;
  return true;
}

void CStreamDecoder::CloseDecoder() {
  if (m_ctx) avcodec_free_context(&m_ctx);  // also frees the configuration bytes
  if (m_frame) av_frame_free(&m_frame);
  if (m_packet) av_packet_free(&m_packet);
  if (m_shotSws) sws_freeContext(m_shotSws);
  m_shotSws = nullptr;
  m_primed = false;
  m_keyFrameSeen = false;
  // The lock covers only the screenshot request state, which the caller's thread can touch at the
  // same time.
  std::lock_guard<std::mutex> lk(m_shotLock);
  m_shotPending = false;
  m_shotPath.clear();
}

bool CStreamDecoder::Prime(const uint8_t* config, int length) {
  if (!m_ctx || m_primed || !config || length <= 0) return false;
  // The configuration must carry a video object layer header (00 00 01 2x).
  bool vol = false;
  // Scans for a video object layer start code: in 00 00 01 B0 … 00 00 01 25 the second code
  // matches, because 0x25 & 0xF0 is 0x20.
  for (int i = 0; i + 4 <= length && !vol; ++i)
    vol = config[i] == 0 && config[i + 1] == 0 && config[i + 2] == 1 && (config[i + 3] & 0xF0) == 0x20;
  if (!vol) return false;
  // The decoder takes the configuration as its stream header, read before the
  // first picture.
  m_ctx->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!m_ctx->extradata) return false;
  std::memcpy(m_ctx->extradata, config, static_cast<size_t>(length));
  m_ctx->extradata_size = length;
  if (avcodec_open2(m_ctx, m_ctx->codec, nullptr) < 0) return false;
  m_primed = true;
  return true;
}

bool CStreamDecoder::Decode(const uint8_t* data, int length) {
  if (!m_frame || !m_primed || !data || length <= 0) return false;
  // The decoder takes the packet as it is: it references a padded buffer of
  // ours, reused from unit to unit.
  if (!m_input.fill(m_packet, data, static_cast<size_t>(length))) return false;
  int r = avcodec_send_packet(m_ctx, m_packet);
  // The packet is unreferenced right after sending; on a send error no pictures are drained.
  av_packet_unref(m_packet);
  if (r < 0) return false;
  for (;;) {
    r = avcodec_receive_frame(m_ctx, m_frame);
    // EAGAIN (more input needed) and EOF both mean every picture from this packet has been
    // handled.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    OnPicture(m_frame);
    av_frame_unref(m_frame);
  }
}

void CStreamDecoder::OnPicture(AVFrame* f) {
  if (!m_keyFrameSeen) {
    if (!(f->key_frame || f->pict_type == AV_PICTURE_TYPE_I)) return;
    m_keyFrameSeen = true;  // and this key frame is shown too
  }
  m_display.Present(f);
  m_shown.fetch_add(1);
  // Called on the decoding thread right after presenting, so the screenshot is the picture just
  // shown.
  if (m_shotPending.load()) WriteScreenshot(f);
}

bool CStreamDecoder::RequestScreenshot(const char* path) {
  std::lock_guard<std::mutex> lk(m_shotLock);
  // A new request is refused while another is pending. m_shotPending stays true until the pending
  // screenshot is finished.
  if (!path || m_shotPending.load() || !m_shotPath.empty()) return false;
  m_shotPath = path;
  m_shotPending = true;
  return true;
}

void CStreamDecoder::WriteScreenshot(const AVFrame* f) {
  std::string path;
  {
    std::lock_guard<std::mutex> lk(m_shotLock);
    // Swapping takes the path out under the lock, leaving m_shotPath empty for the next request.
    path.swap(m_shotPath);
  }
  // The screenshot has the decoded picture's own size, whatever the head said.
  const int w = f->width, h = f->height;
  // The cached context is reused as long as the picture's size and format stay the same.
  m_shotSws = sws_getCachedContext(m_shotSws, w, h, static_cast<AVPixelFormat>(f->format), w, h, AV_PIX_FMT_BGR24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (m_shotSws && w > 0 && h > 0) {
    const int stride = w * 3;
    m_shotPixels.resize(static_cast<size_t>(stride) * h);
    uint8_t* dst[4] = {m_shotPixels.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    sws_scale(m_shotSws, f->data, f->linesize, 0, h, dst, dstStride);
    const std::vector<uint8_t> bmp = EncodeTopDownBmp24(w, h, m_shotPixels.data(), stride);
    // If the file cannot be opened, nothing is written, but the request is still cleared below.
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bmp.data(), 1, bmp.size(), file);
      std::fclose(file);
    }
  }
  m_shotPending = false;
}

}  // namespace qorplay
