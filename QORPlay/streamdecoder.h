#pragma once
// The decoder-and-display part of a port: MPEG-4 part 2 decoding with
// libavcodec's send/receive interface, primed with the stream head's
// configuration bytes; nothing is shown before the first key frame (which is
// itself shown); screenshots of the next shown picture.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QORPlay/videodisplay.h"
#include "common/avpacket/packetbuffer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace qorplay {

// 24-bit BMP, rows top-down (negative height), each row padded to 4 bytes.
std::vector<uint8_t> EncodeTopDownBmp24(int width, int height, const uint8_t* bgr, int stride);

class CStreamDecoder {
 public:
  CStreamDecoder();
  ~CStreamDecoder();
  CStreamDecoder(const CStreamDecoder&) = delete;
  CStreamDecoder& operator=(const CStreamDecoder&) = delete;

  bool OpenDecoder();
  void CloseDecoder();
  // Gives the configuration bytes to the decoder; true when it is primed.
  bool Prime(const uint8_t* config, int length);
  bool Primed() const { return m_primed; }
  // Decodes one frame and presents what comes out; false on a decode error
  // or when the decoder is not primed.
  bool Decode(const uint8_t* data, int length);
  // After a seek: showing resumes at the next key frame.
  void ClearKeyFrameSeen() { m_keyFrameSeen = false; }

  CVideoDisplay& Display() { return m_display; }
  bool RequestScreenshot(const char* path);

  // Pictures shown so far (tests and diagnostics).
  int ShownCount() const { return m_shown.load(); }

 private:
  void OnPicture(AVFrame* frame);
  void WriteScreenshot(const AVFrame* frame);

  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  vyx::av::PacketBuffer m_input;  // the unit with the zero padding the decoder may read into
  bool m_primed = false;
  bool m_keyFrameSeen = false;
  std::atomic<int> m_shown{0};

  SwsContext* m_shotSws = nullptr;
  std::vector<uint8_t> m_shotPixels;
  std::mutex m_shotLock;
  std::atomic<bool> m_shotPending{false};
  std::string m_shotPath;

  CVideoDisplay m_display;
};

}  // namespace qorplay
