/*
 * Gathers what a decoder's picture callback hands over, so a test can count and compare pictures
 * afterwards. Callback hashes each picture outside the lock, then under the mutex appends to every
 * list together, so index i of md5s, records, handles and times describe the same picture
 * (pictures too, when keepPictures stayed on throughout), and wakes waitFor. count, waitFor and
 * clear take the same mutex, so the test thread can use them while decoding runs on another.
 */
#pragma once
// What tests keep of decoded pictures: MD5s, the pictures themselves, when
// they came and on which thread.
extern "C" {
#include <libavutil/md5.h>
}

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/include/mdecode.h"
#include "testing/fakeclock.h"

// Formats the 16-byte MD5 as 32 lowercase hex digits; each snprintf writes two digits and a
// terminator, and the last terminator lands in hex[32].
inline std::string Md5Hex(const uint8_t* data, size_t size) {
  uint8_t sum[16];
  av_md5_sum(sum, data, size);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

struct Collector {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> md5s;
  std::vector<std::vector<uint8_t>> pictures;  // kept when keepPictures
  std::vector<MDecode_Picture> records;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<void*> handles;
  bool keepPictures = false;

  static void Callback(void* h, MDecode_Picture* p, void* user) {
    auto* c = static_cast<Collector*>(user);
    // A type 2 picture is `height` rows of `size` bytes.
    const size_t bytes = p->type == MDECODE_PICTURE_BGRA ? static_cast<size_t>(p->size) * p->height
                                                         : static_cast<size_t>(p->size);
    std::string md5 = Md5Hex(p->data, bytes);
    std::lock_guard<std::mutex> lk(c->m);
    c->md5s.push_back(md5);
    c->records.push_back(*p);
    c->handles.push_back(h);
    c->times.push_back(std::chrono::steady_clock::now());
    if (c->keepPictures) c->pictures.emplace_back(p->data, p->data + bytes);
    c->cv.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> lk(m);
    return md5s.size();
  }
  // Returns false if fewer than n pictures arrived within ms milliseconds.
  bool waitFor(size_t n, int ms = vyx::testing::kWaitBoundMs) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return md5s.size() >= n; });
  }
  void clear() {
    std::lock_guard<std::mutex> lk(m);
    md5s.clear();
    pictures.clear();
    records.clear();
    times.clear();
    handles.clear();
  }
};
