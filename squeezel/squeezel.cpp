/*
 * Detects change between frames. Each 3-channel frame, read at m_offset into the caller's data, is
 * turned grey, scaled to a quarter of the InitCompress size and blurred. The result is compared
 * with the stored thumbnail of the previous frame. The callback gets the full frame when the
 * caller forces it, when no check is asked, or when more than 200 positions differ by more than
 * 20. Without InitCompress, or after a refused size, inputData returns 0.
 */
#include "squeezel/squeezel.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kChangedLevel = 20;       // a position changed when |diff| > 20
constexpr int kChangedPositions = 200;  // a frame changed when > 200 positions did
constexpr int kMinSide = 4;

}  // namespace

struct DLLCompressClass::Scratch {
  cv::Mat grey;
  cv::Mat thumb;
  cv::Mat diff;
  cv::Mat changed;
};

DLLCompressClass::DLLCompressClass() = default;

DLLCompressClass::~DLLCompressClass() {
  GetFreeCompress();
  delete m_scratch;
}

DLLCompressClass::DLLCompressClass(const DLLCompressClass& other) { *this = other; }

DLLCompressClass& DLLCompressClass::operator=(const DLLCompressClass& other) {
  if (this == &other) return *this;
  GetFreeCompress();
  m_thumbWidth = other.m_thumbWidth;
  m_thumbHeight = other.m_thumbHeight;
  m_offset = other.m_offset;
  m_callback = other.m_callback;
  m_user = other.m_user;
  if (other.m_reference) {
    size_t n = static_cast<size_t>(m_thumbWidth) * static_cast<size_t>(m_thumbHeight);
    m_reference = static_cast<unsigned char*>(std::malloc(n));
    if (m_reference) std::memcpy(m_reference, other.m_reference, n);
  }
  return *this;
}

void DLLCompressClass::InitCompress(int width, int height, int offset, CompressCallback callback, unsigned int user) {
  GetFreeCompress();
  m_offset = offset;
  m_callback = callback;
  m_user = user;
  if (width < kMinSide || height < kMinSide || offset < 0) {
    m_thumbWidth = m_thumbHeight = 0;
    return;  // refused: inputData answers 0
  }
  // A 640x480 frame gives a 160x120 thumbnail of 19200 positions, of which 200 is about one
  // percent.
  m_thumbWidth = width >> 2;
  m_thumbHeight = height >> 2;
  m_reference = static_cast<unsigned char*>(
      std::calloc(static_cast<size_t>(m_thumbWidth) * static_cast<size_t>(m_thumbHeight), 1));
}

int DLLCompressClass::inputData(unsigned char* data, int width, int height, bool force, double check) {
  if (!data || !m_reference || width < kMinSide || height < kMinSide) return 0;
  try {
    if (!m_scratch) m_scratch = new Scratch;
    // Wraps the caller's bytes without copying. The call's own width and height describe them,
    // while the thumbnail keeps the InitCompress size.
    cv::Mat frame(height, width, CV_8UC3, data + m_offset);
    cv::cvtColor(frame, m_scratch->grey, cv::COLOR_RGB2GRAY);
    cv::resize(m_scratch->grey, m_scratch->thumb, cv::Size(m_thumbWidth, m_thumbHeight), 0, 0, cv::INTER_LINEAR);
    cv::GaussianBlur(m_scratch->thumb, m_scratch->thumb, cv::Size(5, 5), 0, 0, cv::BORDER_REFLECT_101);
  } catch (...) {
    return 0;  // nothing leaves the library
  }
  const unsigned char* thumb = m_scratch->thumb.ptr<unsigned char>(0);
  const size_t n = static_cast<size_t>(m_thumbWidth) * static_cast<size_t>(m_thumbHeight);

  if (force) {
    std::memcpy(m_reference, thumb, n);
    if (m_callback) m_callback(data, width, height, m_user);
    return 1;
  }
  if (check != 0.0) {
    int changed = 0;
    try {
      cv::Mat reference(m_thumbHeight, m_thumbWidth, CV_8UC1, m_reference);
      cv::absdiff(m_scratch->thumb, reference, m_scratch->diff);
      cv::compare(m_scratch->diff, kChangedLevel, m_scratch->changed, cv::CMP_GT);
      changed = cv::countNonZero(m_scratch->changed);
    } catch (...) {
      return 0;
    }
    // The reference moves to the current frame on every checked call, so change is measured
    // against the previous frame, not the last one reported.
    std::memcpy(m_reference, thumb, n);
    if (changed > kChangedPositions && m_callback) m_callback(data, width, height, m_user);
    // A checked call returns 0 even when it reports a change.
    return 0;
  }
  std::memcpy(m_reference, thumb, n);
  if (m_callback) m_callback(data, width, height, m_user);
  return 1;
}

void DLLCompressClass::GetFreeCompress() {
  if (m_reference) {
    std::free(m_reference);
    m_reference = nullptr;
  }
}
