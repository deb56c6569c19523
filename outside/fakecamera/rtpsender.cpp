// The video: one sender per playing session, RTP over UDP with the fault
// switches applied packet by packet.
#include "outside/fakecamera/camerastate.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

namespace vyx::fakecam {

namespace {

constexpr size_t kOversizeDatagram = 65000;

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool Every(int n, uint64_t count) { return n > 0 && count % static_cast<uint64_t>(n) == 0; }

// 13 to 200 random bytes: more than an RTP header, rarely valid RTP.
void RandomBytes(std::minstd_rand& rng, std::vector<uint8_t>* out) {
  out->resize(13 + rng() % 188);
  for (uint8_t& b : *out) b = static_cast<uint8_t>(rng() >> 7);
}

}  // namespace

bool FakeCamera::Impl::OpenVideoPorts(std::string* error) {
  const std::string& from = cfg.videoAddress.empty() ? cfg.address : cfg.videoAddress;
  if (cfg.rtpPort != 0) {
    rtpFd = net::BindUdp(from, cfg.rtpPort, error);
    if (rtpFd < 0) return false;
    rtcpFd = net::BindUdp(from, static_cast<uint16_t>(cfg.rtpPort + 1), nullptr);
    rtpPort = cfg.rtpPort;
  } else {
    // An even port with its odd neighbour free for RTCP, as receivers expect.
    for (int attempt = 0; attempt < 20 && rtcpFd < 0; ++attempt) {
      net::CloseFd(rtpFd);
      rtpFd = net::BindUdp(from, 0, error);
      if (rtpFd < 0) return false;
      rtpPort = net::LocalPort(rtpFd);
      if (rtpPort % 2 != 0 || rtpPort == 65535) continue;
      rtcpFd = net::BindUdp(from, static_cast<uint16_t>(rtpPort + 1), nullptr);
    }
  }
  net::SetSendBuffer(rtpFd, 4 * 1024 * 1024);
  return true;
}

void FakeCamera::Impl::SendForeignDatagrams(const Session& s, const std::string& address, int count) {
  // The video's port number too, where it is free on that address: only what
  // the camera announced beyond its port tells these datagrams apart.
  int fd = net::BindUdp(address, rtpPort, nullptr);
  if (fd < 0) fd = net::BindUdp(address, 0, nullptr);
  if (fd < 0) {
    Log("foreign sender: cannot bind " + address);
    return;
  }
  // A whole one-packet frame (marker set) of a source the camera never uses.
  uint8_t packet[12 + 8] = {0x80, static_cast<uint8_t>(0x80 | kPayloadType), 0, 1, 0, 0, 0, 0};
  uint32_t own;
  {
    std::lock_guard<std::mutex> lock(mu);
    own = ssrc;
  }
  PutBE32(packet + 8, ~own);
  const uint8_t frame[8] = {0, 0, 1, 0xB6, 0xF0, 0x0F, 0xF0, 0x0F};
  std::memcpy(packet + 12, frame, sizeof frame);
  std::minstd_rand junk(static_cast<unsigned>(count));
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    long r;
    if (i % 2 == 0) {
      PutBE16(packet + 2, static_cast<uint16_t>(i));
      r = net::SendDatagram(fd, s.dest, packet, sizeof packet);
    } else {
      RandomBytes(junk, &bytes);
      r = net::SendDatagram(fd, s.dest, bytes.data(), bytes.size());
    }
    if (r > 0) {
      ++packetsSent;
      bytesSent += static_cast<uint64_t>(r);
    }
  }
  net::CloseFd(fd);
}

void FakeCamera::Impl::SendLoop(Session* s) {
  uint8_t header[12];
  uint8_t foreign[12];
  std::vector<uint8_t> held;      // a packet kept back by the reorder fault
  std::vector<uint8_t> oversize;  // made on first use
  bool haveHeld = false;
  uint64_t packetNo = 0, frameNo = 0;
  uint16_t foreignSeq = 0;
  std::minstd_rand junk(s->seq);
  std::vector<uint8_t> junkBytes;
  auto next = std::chrono::steady_clock::now();
  const int stopWake = stopFd();

  auto sendv = [&](const uint8_t* h, size_t hlen, const uint8_t* p, size_t plen) {
    long r = net::SendDatagram(rtpFd, s->dest, h, hlen, p, plen);
    if (r >= 0) {
      ++packetsSent;
      bytesSent += static_cast<uint64_t>(r);
    }
  };

  for (;;) {
    int rate;
    size_t payloadMax;
    Faults f;
    std::shared_ptr<const FrameList> list;
    std::shared_ptr<const std::vector<uint8_t>> big;
    uint32_t currentSsrc;
    {
      std::lock_guard<std::mutex> lock(mu);
      rate = std::max(1, frameRate);
      payloadMax = std::max<size_t>(1, maxPayload);
      f = faults;
      list = frames;
      currentSsrc = ssrc;
      if (f.oversizeFrameEvery > 0 &&
          (!oversizeFrame || oversizeFrame->size() != std::max<size_t>(4, f.oversizeFrameBytes))) {
        auto frame = std::make_shared<std::vector<uint8_t>>(std::max<size_t>(4, f.oversizeFrameBytes), 0x5A);
        (*frame)[0] = 0;
        (*frame)[1] = 0;
        (*frame)[2] = 1;
        (*frame)[3] = 0xB6;
        oversizeFrame = frame;
      }
      big = oversizeFrame;
    }
    auto now = std::chrono::steady_clock::now();
    if (next > now) {
      int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count());
      if (!net::Sleep(stopWake, s->wake.fd(), std::max(1, waitMs))) return;
    } else if (net::WaitFor(stopWake, POLLIN, s->wake.fd(), -1, 0) != net::Wait::kTimeout) {
      return;
    }
    next += std::chrono::microseconds(1000000 / rate);
    if (next < std::chrono::steady_clock::now() - std::chrono::seconds(1)) next = std::chrono::steady_clock::now();

    ++frameNo;
    if (f.videoSilent || !list || list->empty()) {
      s->timestamp += 90000u / static_cast<uint32_t>(rate);
      continue;
    }
    const std::vector<uint8_t>* frame = &(*list)[(frameNo - 1) % list->size()];
    if (Every(f.oversizeFrameEvery, frameNo) && big) frame = big.get();

    header[0] = 0x80;
    PutBE32(header + 4, s->timestamp);
    PutBE32(header + 8, currentSsrc);

    if (Every(f.oversizePacketEvery, frameNo)) {
      if (oversize.empty()) oversize.assign(kOversizeDatagram - 12, 0x5A);
      header[1] = kPayloadType;
      PutBE16(header + 2, s->seq++);
      sendv(header, 12, oversize.data(), oversize.size());
    }

    size_t size = frame->size();
    for (size_t at = 0; at < size || (size == 0 && at == 0);) {
      size_t n = std::min(payloadMax, size - at);
      bool last = at + n >= size;
      ++packetNo;
      header[1] = static_cast<uint8_t>((last ? 0x80 : 0) | kPayloadType);
      PutBE16(header + 2, s->seq++);
      const uint8_t* payload = frame->data() + at;
      at += n;
      if (size == 0) at = 1;

      if (Every(f.junkEvery, packetNo)) {
        RandomBytes(junk, &junkBytes);
        sendv(junkBytes.data(), junkBytes.size(), nullptr, 0);
      }
      if (Every(f.dropEvery, packetNo)) continue;
      if (Every(f.reorderEvery, packetNo) && !haveHeld) {
        held.assign(header, header + 12);
        held.insert(held.end(), payload, payload + n);
        haveHeld = true;
        continue;
      }
      sendv(header, 12, payload, n);
      if (Every(f.duplicateEvery, packetNo)) sendv(header, 12, payload, n);
      if (haveHeld) {
        sendv(held.data(), held.size(), nullptr, 0);
        haveHeld = false;
      }
      if (Every(f.foreignSsrcEvery, packetNo)) {
        std::memcpy(foreign, header, 12);
        PutBE32(foreign + 8, ~currentSsrc);
        for (int i = 0; i < std::max(1, f.foreignSsrcCount); ++i) {
          PutBE16(foreign + 2, foreignSeq++);
          sendv(foreign, 12, payload, n);
        }
      }
      if (Every(f.emptyDatagramEvery, packetNo)) sendv(nullptr, 0, nullptr, 0);
      if (Every(f.shortDatagramEvery, packetNo)) {
        std::memcpy(foreign, header, 12);
        foreign[1] = static_cast<uint8_t>(0x80 | kPayloadType);
        sendv(foreign, 12, nullptr, 0);
      }
    }
    s->timestamp += 90000u / static_cast<uint32_t>(rate);
    ++framesSent;
    {
      std::lock_guard<std::mutex> lock(mu);
      changed.notify_all();
    }
  }
}

// ---------------------------------------------------------------- public

void FakeCamera::SetFrames(std::vector<std::vector<uint8_t>> frames) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->frames = std::make_shared<const FrameList>(std::move(frames));
}

std::vector<std::vector<uint8_t>> FakeCamera::Frames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->frames ? *impl_->frames : FrameList{};
}

void FakeCamera::SetFrameRate(int framesPerSecond) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->frameRate = std::max(1, framesPerSecond);
  impl_->BuildSdp();
}

void FakeCamera::SetMaxPayload(size_t bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->maxPayload = std::max<size_t>(1, bytes);
}

bool FakeCamera::WaitForFramesSent(uint64_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->framesSent >= count; });
}

int FakeCamera::SendRawDatagram(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> life(impl_->lifeMu);
  if (!impl_->running) return 0;
  std::lock_guard<std::mutex> lock(impl_->mu);
  int n = 0;
  for (auto* s : impl_->sessions) {
    if (!s->playing) continue;
    if (net::SendDatagram(impl_->rtpFd, s->dest, bytes.data(), bytes.size()) >= 0) ++n;
  }
  return n;
}

}  // namespace vyx::fakecam
