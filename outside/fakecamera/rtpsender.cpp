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

// Total size of the oversize datagram: a 12-byte header plus 64988 payload bytes.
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

// True on every n-th count, so n=3 matches 3, 6, 9; n of zero or less turns the fault off.
bool Every(int n, uint64_t count) { return n > 0 && count % static_cast<uint64_t>(n) == 0; }

// 13 to 200 random bytes: more than an RTP header, rarely valid RTP.
void RandomBytes(std::minstd_rand& rng, std::vector<uint8_t>* out) {
  // rng() % 188 gives 0..187, so lengths run from 13 to 200; shifting by 7 takes each byte from
  // higher bits of the generator.
  out->resize(13 + rng() % 188);
  for (uint8_t& b : *out) b = static_cast<uint8_t>(rng() >> 7);
}

// Where the frameNo-th picture sent (from 1) is stamped, from its place in
// sending order: B-pictures come after the reference picture that follows
// them, and capture jitter moves each stamp.
uint32_t StampOffset(const Faults& f, uint64_t frameNo, int rate, std::minstd_rand& jitter) {
  // RTP ticks per picture at 90 kHz, so 25 fps gives 3600.
  const int64_t step = 90000 / rate;
  int64_t offset = 0;
  if (f.bPictures > 0) {
    // Sending order I0 P(m) B1 .. B(m-1) P(2m) B(m+1) ...
    const int64_t m = std::min(f.bPictures, 2) + 1;
    // The first picture sent, frameNo 1, has index 0 plus the join point, so --join-at 2 starts in
    // the middle of a group.
    const int64_t sent = static_cast<int64_t>(frameNo) - 1 + std::max(0, f.bPicturesJoinAt);
    int64_t shown = 0;
    if (sent > 0) {
      const int64_t group = (sent - 1) / m, within = (sent - 1) % m;
      shown = within == 0 ? (group + 1) * m : group * m + within;
    }
    offset += (shown - sent) * step;
  }
  if (f.timestampJitterMs > 0) {
    // Jitter is uniform over ±ms*90 ticks, so 10 ms moves a stamp anywhere from -900 to +900.
    const int64_t ticks = int64_t{f.timestampJitterMs} * 90;
    offset += static_cast<int64_t>(jitter() % static_cast<uint64_t>(2 * ticks + 1)) - ticks;
  }
  // A negative offset wraps modulo 2^32, so adding it to the timestamp moves the stamp back.
  return static_cast<uint32_t>(offset);
}

}  // namespace

// Binds the UDP port the video is sent from, plus a neighbour for RTCP. An RTCP bind failure is
// not reported, so rtcpFd may stay negative.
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
      // An odd port, or 65535 which has no neighbour, leaves rtcpFd negative so the next attempt
      // rebinds.
      if (rtpPort % 2 != 0 || rtpPort == 65535) continue;
      rtcpFd = net::BindUdp(from, static_cast<uint16_t>(rtpPort + 1), nullptr);
    }
  }
  net::SetSendBuffer(rtpFd, 4 * 1024 * 1024);
  return true;
}

int FakeCamera::Impl::BindStranger(const std::string& address, int port) {
  // The video's port number too, where it is free on that address: only what
  // the camera announced beyond its port tells these datagrams apart.
  int fd = port < 0 ? -1 : net::BindUdp(address, port == 0 ? rtpPort : static_cast<uint16_t>(port), nullptr);
  if (fd < 0) fd = net::BindUdp(address, 0, nullptr);
  if (fd < 0) Log("foreign sender: cannot bind " + address);
  return fd;
}

namespace {
// A whole one-packet frame (marker set) of a source the camera never uses.
void StrangerPacket(uint32_t own, uint16_t seq, uint8_t (&packet)[20]) {
  // Version 2 with the marker set and the camera's payload type; the timestamp is seq*3600 and the
  // SSRC is the bitwise inverse of the camera's, so it never equals it.
  const uint8_t head[8] = {0x80, static_cast<uint8_t>(0x80 | kPayloadType), 0, 0, 0, 0, 0, 0};
  std::memcpy(packet, head, sizeof head);
  PutBE16(packet + 2, seq);
  PutBE32(packet + 4, static_cast<uint32_t>(seq) * 3600u);
  PutBE32(packet + 8, ~own);
  const uint8_t frame[8] = {0, 0, 1, 0xB6, 0xF0, 0x0F, 0xF0, 0x0F};
  std::memcpy(packet + 12, frame, sizeof frame);
}
}  // namespace

void FakeCamera::Impl::SendForeignDatagrams(Session& s, const Faults& f) {
  int fd = BindStranger(f.foreignSender, f.foreignSenderPort);
  if (fd < 0) return;
  uint32_t own;
  {
    std::lock_guard<std::mutex> lock(mu);
    own = ssrc;
  }
  uint8_t packet[20];
  // Seeded with the count, so the same count always yields the same junk.
  std::minstd_rand junk(static_cast<unsigned>(f.foreignSenderCount));
  std::vector<uint8_t> bytes;
  // In-sequence mode continues the session's stranger numbering; otherwise even i send a stranger
  // frame numbered i, and odd i send random bytes.
  for (int i = 0; i < f.foreignSenderCount; ++i) {
    long r;
    if (f.foreignSenderInSequence) {
      StrangerPacket(own, s.strangerSeq++, packet);
      r = net::SendDatagram(fd, s.dest, packet, sizeof packet);
    } else if (i % 2 == 0) {
      StrangerPacket(own, static_cast<uint16_t>(i), packet);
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

// One loop per playing session: it paces frames at the current rate, splits them into RTP packets
// and applies the faults. It returns when the camera stops, the session's wake fires, or the
// session expires.
void FakeCamera::Impl::SendLoop(Session* s) {
  std::vector<uint8_t> packet;    // the packet going out now
  std::vector<uint8_t> foreign;   // a copy under another source
  std::vector<uint8_t> held;      // a packet kept back by the reorder fault
  std::vector<uint8_t> oversize;  // made on first use
  bool haveHeld = false;
  uint64_t packetNo = 0, frameNo = 0;
  uint16_t foreignSeq = 0;
  // Both generators are seeded from the session's starting sequence, so junk and jitter repeat for
  // the same session start.
  std::minstd_rand junk(s->seq);
  std::minstd_rand jitter(s->seq + 1u);
  std::random_device restartSeed;
  std::vector<uint8_t> junkBytes;
  auto next = std::chrono::steady_clock::now();
  const int stopWake = stopFd();
  int strangerFd = -1;    // the foreign sender while playing, opened on first use
  int secondPortFd = -1;  // the video's second source port, opened on first use
  bool fromSecondPort = false;
  // Sockets opened on first use are closed on every return path out of the loop.
  struct CloseOnExit {
    int& fd;
    ~CloseOnExit() { net::CloseFd(fd); }
  } closeStranger{strangerFd}, closeSecondPort{secondPortFd};
  uint16_t burstSeq = 0;

  auto sendv = [&](const uint8_t* h, size_t hlen, const uint8_t* p, size_t plen) {
    // Switches to the second source port only once it is bound; otherwise everything goes out from
    // rtpFd.
    long r = net::SendDatagram(fromSecondPort && secondPortFd >= 0 ? secondPortFd : rtpFd, s->dest, h, hlen, p, plen);
    if (r >= 0) {
      ++packetsSent;
      bytesSent += static_cast<uint64_t>(r);
    }
  };
  auto send = [&](const std::vector<uint8_t>& d) { sendv(d.data(), d.size(), nullptr, 0); };

  for (;;) {
    int rate;
    size_t payloadMax;
    Faults f;
    std::shared_ptr<const FrameList> list;
    std::shared_ptr<const std::vector<uint8_t>> big;
    uint32_t currentSsrc, cameraSsrc;
    {
      std::lock_guard<std::mutex> lock(mu);
      cameraSsrc = ssrc;
      rate = std::max(1, frameRate);
      payloadMax = std::max<size_t>(1, maxPayload);
      f = faults;
      list = frames;
      // After an encoder restart the session keeps its own SSRC rather than the camera's.
      currentSsrc = s->ownSsrc ? s->ssrc : ssrc;
      // The oversize frame is rebuilt only when the requested size changes, and it is at least 4
      // bytes so that it holds the 00 00 01 B6 start code.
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
    // Requiring frameNo >= 2 puts the burst between two frames already sent; half a frame period
    // before next is the midpoint, 20 ms at 25 fps.
    if (f.foreignBurstCount > 0 && frameNo >= 2 && list && !list->empty()) {
      // Half-way to the next frame, a burst of another source.
      const auto half = next - std::chrono::microseconds(500000 / rate);
      const auto at = std::chrono::steady_clock::now();
      if (half > at) {
        const int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(half - at).count());
        if (!net::Sleep(stopWake, s->wake.fd(), std::max(1, waitMs))) return;
      }
      // Whole one-packet frames, none of the camera's.
      static const uint8_t kBurstFrame[8] = {0, 0, 1, 0xB6, 0xF0, 0x0F, 0xF0, 0x0F};
      uint8_t burst[12];
      burst[0] = 0x80;
      burst[1] = static_cast<uint8_t>(0x80 | kPayloadType);
      PutBE32(burst + 4, s->timestamp);
      PutBE32(burst + 8, ~currentSsrc);
      // Bursts always leave from the first port; the alternation state is restored afterwards so
      // the frame's own packets keep their pattern.
      const bool second = fromSecondPort;
      fromSecondPort = false;
      for (int i = 0; i < f.foreignBurstCount; ++i) {
        PutBE16(burst + 2, burstSeq++);
        sendv(burst, sizeof burst, kBurstFrame, sizeof kBurstFrame);
      }
      fromSecondPort = second;
    }
    auto now = std::chrono::steady_clock::now();
    // Sleep returns false when stop or the session's wake fires. When already behind schedule, a
    // zero-timeout poll checks the same two descriptors without waiting.
    if (next > now) {
      int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count());
      if (!net::Sleep(stopWake, s->wake.fd(), std::max(1, waitMs))) return;
    } else if (net::WaitFor(stopWake, POLLIN, s->wake.fd(), -1, 0) != net::Wait::kTimeout) {
      return;
    }
    next += std::chrono::microseconds(1000000 / rate);
    // More than one second behind, the schedule restarts from now instead of sending a run of
    // catch-up frames.
    if (next < std::chrono::steady_clock::now() - std::chrono::seconds(1)) next = std::chrono::steady_clock::now();
    // Ends the session a fixed time after playedMs regardless of activity, marking it expired and
    // waking waiters on changed.
    if (f.forgetSessionAfterMs > 0 && NowMs() - s->playedMs.load() > f.forgetSessionAfterMs) {
      Log("session " + s->id + " forgotten");
      std::lock_guard<std::mutex> lock(mu);
      s->expired = true;
      s->playing = false;
      changed.notify_all();
      return;
    }
    // touchedMs older than the timeout, e.g. 60 s with --session-timeout 60, ends the session the
    // same way.
    if (f.sessionTimeoutSec > 0 && NowMs() - s->touchedMs.load() > f.sessionTimeoutSec * 1000LL) {
      // Nobody kept the session alive: it ends here, as a server's clean-up
      // would end it.
      Log("session " + s->id + " timed out");
      std::lock_guard<std::mutex> lock(mu);
      s->expired = true;
      s->playing = false;
      changed.notify_all();
      return;
    }

    ++frameNo;
    // A restart draws a new random SSRC, sequence and timestamp; ownSsrc keeps the new SSRC for
    // all later frames.
    if (Every(f.encoderRestartEvery, frameNo)) {
      std::lock_guard<std::mutex> lock(mu);
      s->ownSsrc = true;
      s->ssrc = currentSsrc = restartSeed();
      s->seq = static_cast<uint16_t>(restartSeed());
      s->timestamp = restartSeed();
    }
    // Silent or with nothing to send, the timestamp still advances by one frame, so the next stamp
    // reflects the time that passed.
    if (f.videoSilent || !list || list->empty()) {
      s->timestamp += 90000u / static_cast<uint32_t>(rate);
      continue;
    }
    // Frames loop: frameNo 1 takes index 0, and with 50 frames frameNo 51 takes index 0 again.
    const std::vector<uint8_t>* frame = &(*list)[(frameNo - 1) % list->size()];
    // The oversize frame replaces this frame only; the loop position still advances.
    if (Every(f.oversizeFrameEvery, frameNo) && big) frame = big.get();

    // The header of this frame's packets: the fixed part, the contributing
    // sources and the extension; the payload and padding follow.
    const size_t csrcs = static_cast<size_t>(std::clamp(f.rtpCsrcCount, 0, 15));
    const size_t extWords = static_cast<size_t>(std::clamp(f.rtpExtensionWords, 0, 1000));
    const size_t padding = static_cast<size_t>(std::clamp(f.rtpPaddingBytes, 0, 255));
    std::vector<uint8_t> header(12 + 4 * csrcs + (extWords > 0 ? 4 + 4 * extWords : 0), 0);
    // Byte 0 carries version 2, the padding bit 0x20, the extension bit 0x10 and the CSRC count in
    // the low bits.
    header[0] = static_cast<uint8_t>(0x80 | (padding > 0 ? 0x20 : 0) | (extWords > 0 ? 0x10 : 0) | csrcs);
    PutBE32(header.data() + 4, s->timestamp + StampOffset(f, frameNo, rate, jitter));
    PutBE32(header.data() + 8, currentSsrc);
    for (size_t i = 0; i < csrcs; ++i) PutBE32(header.data() + 12 + 4 * i, 0xC5C00000u + static_cast<uint32_t>(i));
    if (extWords > 0) {
      uint8_t* ext = header.data() + 12 + 4 * csrcs;
      // The extension's 16-bit profile value, then its length counted in 32-bit words excluding
      // this 4-byte head.
      PutBE16(ext, 0xBEDE);
      PutBE16(ext + 2, static_cast<uint16_t>(extWords));
      for (size_t i = 0; i < 4 * extWords; ++i) ext[4 + i] = static_cast<uint8_t>(0xE0 + i);
    }
    auto build = [&](const uint8_t* payload, size_t n) {
      packet.assign(header.begin(), header.end());
      packet.insert(packet.end(), payload, payload + n);
      if (padding > 0) {
        // The last padding byte holds the padding length including itself, so 4 bytes of padding
        // are three zeros followed by 4.
        packet.insert(packet.end(), padding - 1, 0);
        packet.push_back(static_cast<uint8_t>(padding));
      }
    };

    // Sent before the frame with a plain 12-byte header and no marker; it uses up a sequence
    // number like any other packet.
    if (Every(f.oversizePacketEvery, frameNo)) {
      if (oversize.empty()) oversize.assign(kOversizeDatagram - 12, 0x5A);
      uint8_t plain[12];
      std::memcpy(plain, header.data(), 12);
      plain[0] = 0x80;
      plain[1] = kPayloadType;
      PutBE16(plain + 2, s->seq++);
      sendv(plain, 12, oversize.data(), oversize.size());
    }

    if (f.alternateSourcePorts > 0 && secondPortFd < 0) {
      secondPortFd = net::BindUdp(cfg.videoAddress.empty() ? cfg.address : cfg.videoAddress, 0, nullptr);
    }
    // Mode 2 changes the source port once per frame; mode 1 changes it for every packet in the
    // loop below.
    if (f.alternateSourcePorts == 2) fromSecondPort = !fromSecondPort;
    size_t size = frame->size();
    // A 2500-byte frame with payloadMax 1400 goes out as 1400 and 1100 bytes, with the marker only
    // on the second packet. An empty frame still sends one packet with no payload, and at=1 then
    // ends the loop.
    for (size_t at = 0; at < size || (size == 0 && at == 0);) {
      size_t n = std::min(payloadMax, size - at);
      bool last = at + n >= size;
      ++packetNo;
      if (f.alternateSourcePorts == 1) fromSecondPort = !fromSecondPort;
      header[1] = static_cast<uint8_t>((last ? 0x80 : 0) | kPayloadType);
      PutBE16(header.data() + 2, s->seq++);
      build(frame->data() + at, n);
      at += n;
      if (size == 0) at = 1;

      if (Every(f.junkEvery, packetNo)) {
        RandomBytes(junk, &junkBytes);
        send(junkBytes);
      }
      // A dropped packet has already used its sequence number, so the receiver sees a gap.
      if (Every(f.dropEvery, packetNo)) continue;
      // Only one packet is held at a time; it goes out right after the next packet that is
      // actually sent, which may belong to the next frame.
      if (Every(f.reorderEvery, packetNo) && !haveHeld) {
        held = packet;
        haveHeld = true;
        continue;
      }
      send(packet);
      if (Every(f.duplicateEvery, packetNo)) send(packet);
      if (haveHeld) {
        send(held);
        haveHeld = false;
      }
      // Copies carry the inverted SSRC and their own sequence counter, and there is at least one
      // copy per match.
      if (Every(f.foreignSsrcEvery, packetNo)) {
        foreign = packet;
        PutBE32(foreign.data() + 8, ~currentSsrc);
        for (int i = 0; i < std::max(1, f.foreignSsrcCount); ++i) {
          PutBE16(foreign.data() + 2, foreignSeq++);
          send(foreign);
        }
      }
      if (Every(f.emptyDatagramEvery, packetNo)) sendv(nullptr, 0, nullptr, 0);
      // Only the 12-byte header, with the marker set and no payload.
      if (Every(f.shortDatagramEvery, packetNo)) {
        foreign.assign(packet.begin(), packet.begin() + 12);
        foreign[0] = 0x80;
        foreign[1] = static_cast<uint8_t>(0x80 | kPayloadType);
        send(foreign);
      }
      if (!f.foreignSender.empty() && Every(f.foreignSenderEvery, packetNo)) {
        if (strangerFd < 0) strangerFd = BindStranger(f.foreignSender, f.foreignSenderPort);
        uint8_t stranger[20];
        StrangerPacket(cameraSsrc, s->strangerSeq++, stranger);
        // Stranger packets count toward packetsSent but not toward bytesSent.
        if (strangerFd >= 0 && net::SendDatagram(strangerFd, s->dest, stranger, sizeof stranger) > 0) ++packetsSent;
      }
    }
    // The timestamp advances one frame period after each frame; at 25 fps that is 3600 ticks.
    s->timestamp += 90000u / static_cast<uint32_t>(rate);
    ++framesSent;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Wakes waiters such as WaitForFramesSent so that they can check framesSent again.
      changed.notify_all();
    }
  }
}

// ---------------------------------------------------------------- public

void FakeCamera::SetFrames(std::vector<std::vector<uint8_t>> frames) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Send loops keep using the list they last copied until their next frame picks up the new one.
  impl_->frames = std::make_shared<const FrameList>(std::move(frames));
}

std::vector<std::vector<uint8_t>> FakeCamera::Frames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->frames ? *impl_->frames : FrameList{};
}

void FakeCamera::SetFrameRate(int framesPerSecond) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->frameRate = std::max(1, framesPerSecond);
  // A rate change also rebuilds the session description while mu is held.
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
  // lifeMu is taken before mu; only playing sessions receive the bytes, and only sends that do not
  // fail are counted.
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
